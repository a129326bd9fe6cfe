// The end-to-end harness itself: every test's files and runs stay in a
// directory of its own. The tests of the suite run side by side in one
// working directory, so a path relative to it is one path for all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A fixture whose SetUp and TearDown do not call those of EndToEnd.
class OwnSetUp : public EndToEnd {
protected:
    void SetUp() override { setUpRan_ = true; }
    void TearDown() override {}
    bool setUpRan_ = false;
};

TEST_F(OwnSetUp, StillHasAScratchDirectoryOfItsOwn) {
    ASSERT_TRUE(setUpRan_);
    EXPECT_TRUE(scratch().is_absolute()) << scratch();
    ASSERT_TRUE(fs::is_directory(scratch())) << scratch();
    EXPECT_TRUE(fs::is_empty(scratch())) << scratch();
    EXPECT_NE(fs::weakly_canonical(scratch()), fs::weakly_canonical(fs::current_path()));
    writeFile(scratch() / "a.lzh", storedMember("a.txt", "alpha"));
    const RunResult r = run({"a.lzh"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fileAt("testout/a.txt"), "alpha");
}

// Two tests at once have two directories, and each goes with its test.
TEST(Scratch, EveryFixtureHasItsOwnAndRemovesIt) {
    struct Probe : EndToEnd {
        void TestBody() override {}
        using EndToEnd::scratch;
    };
    fs::path first, second;
    {
        const Probe a;
        const Probe b;
        first = a.scratch();
        second = b.scratch();
        EXPECT_NE(first, second);
        EXPECT_TRUE(fs::is_directory(first));
        EXPECT_TRUE(fs::is_directory(second));
        writeFile(first / "sub/file", "x");
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

// The program is never run in a directory relative to the shared working directory.
TEST(Scratch, RunningInARelativeDirectoryIsRefused) {
    EXPECT_THROW(runLhx("clean", {"-l", "a.lzh"}), std::invalid_argument);
    EXPECT_THROW(runLhx("", {"-l", "a.lzh"}), std::invalid_argument);
}

}  // namespace
}  // namespace e2e
