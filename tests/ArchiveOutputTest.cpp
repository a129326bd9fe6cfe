// The new archive file as the writer's sink: appends, rewrites and cuts back
// on both sides of its buffer's edge give the bytes a sink in memory gives;
// the rename replaces an old file with the bits asked; a name in use is never
// taken over; a file dropped before its commit leaves nothing behind; a
// scratch file reads back what was put, across the buffer's edge.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/Error.h"
#include "platform/ArchiveOutput.h"

namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, removed afterwards, and judges the output file by
// what the file system then shows: contents, permissions, identities and the number of entries.
// Inner scopes end the life of an output file before the final checks, so these also cover what
// its destructor leaves. The randomized tests apply the same operations to a copy in memory and
// compare the two.
class ArchiveOutputTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lhx-archive-output-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that can't be opened reads as an empty string, just like an empty file.
    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

TEST_F(ArchiveOutputTest, GivesTheBytesASinkInMemoryGives) {
    // With a fixed seed the same sequence of operations comes on each run, so a failing step can
    // be reproduced.
    std::mt19937 random(5);
    lhx::MemoryArchiveSink expected;
    const fs::path target = dir_ / "a.lzh";
    {
        lhx::ArchiveOutputFile file((dir_ / "new").string());
        // Pieces of every size about the 128 KiB buffer; rewrites and cuts
        // reaching into what is already written and what is still buffered.
        for (int step = 0; step < 400; ++step) {
            // About one piece in four may reach 299999 bytes, more than two buffers of 131072; the
            // others stay below 300 and gather in the buffer. A size of 0 is possible too.
            const size_t size = random() % 4 == 0 ? random() % 300000 : random() % 300;
            std::vector<uint8_t> piece(size);
            for (uint8_t& b : piece) b = static_cast<uint8_t>(random());
            file.put(piece);
            expected.put(piece);
            const uint64_t end = expected.position();
            // An end of 0 would make the modulo below a division by zero.
            if (step % 7 == 3 && end > 0) {
                const uint64_t at = random() % end;
                // The patch is limited to end - at, so a rewrite never lengthens the file: with
                // end 100 and at 90 it has at most 10 bytes. It may be empty.
                const std::vector<uint8_t> patch(std::min<uint64_t>(end - at, random() % 40), uint8_t(step));
                file.rewrite(at, patch);
                expected.rewrite(at, patch);
            }
            if (step % 11 == 5 && end > 0) {
                // The cut removes from 0 to 199999 bytes, but always fewer than there are, so at
                // least one byte stays. The larger cuts go back further than a whole buffer.
                const uint64_t at = end - random() % std::min<uint64_t>(end, 200000);
                file.truncate(at);
                expected.truncate(at);
            }
            // Checked at each step, so a difference stops the test near the operation that caused
            // it.
            ASSERT_EQ(file.position(), expected.position());
        }
        file.commitAs(target.string(), 0640);
    }
    const std::vector<uint8_t>& bytes = expected.bytes();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(read(target) == std::string(bytes.begin(), bytes.end()));
    EXPECT_FALSE(fs::exists(dir_ / "new"));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0640));
}

TEST_F(ArchiveOutputTest, ReplacesAnOldFileOnlyWhenCommitted) {
    const fs::path target = dir_ / "a.lzh";
    std::ofstream(target, std::ios::binary) << "old";
    {
        lhx::ArchiveOutputFile file((dir_ / "new").string());
        const uint8_t bytes[] = {1, 2, 3};
        file.put(bytes);
        EXPECT_EQ(read(target), "old");
        // Until the commit, the target and the new file exist side by side as two different files;
        // the open file's identity matches the one looked up by its path.
        EXPECT_TRUE(lhx::identityOf(target.string()) != file.identity());
        EXPECT_TRUE(lhx::identityOf((dir_ / "new").string()) == file.identity());
        file.commitAs(target.string(), std::nullopt);
    }
    EXPECT_EQ(read(target), std::string("\1\2\3"));
}

TEST_F(ArchiveOutputTest, NeverTakesOverANameInUse) {
    const fs::path taken = dir_ / "taken";
    std::ofstream(taken, std::ios::binary) << "mine";
    try {
        lhx::ArchiveOutputFile file(taken.string());
        ADD_FAILURE() << "a file in use was opened";
    } catch (const lhx::Error& e) {
        // The message is made of the path, the failed step and the system's text for an existing
        // file.
        EXPECT_EQ(e.message(), taken.string() + ": create: File exists");
    }
    EXPECT_EQ(read(taken), "mine");
    lhx::removeFileNamed(taken.string());
    EXPECT_FALSE(fs::exists(taken));
    lhx::removeFileNamed(taken.string());  // gone already: quietly nothing
}

TEST_F(ArchiveOutputTest, ADroppedFileLeavesNothingAndTheTargetAsItWas) {
    const fs::path target = dir_ / "a.lzh";
    std::ofstream(target, std::ios::binary) << "old";
    {
        lhx::ArchiveOutputFile named((dir_ / "new").string());
        // Only the target's path is given, and the file made from it has to appear in the same
        // directory.
        lhx::ArchiveOutputFile beside = lhx::ArchiveOutputFile::beside(target.string());
        const uint8_t bytes[] = {1, 2, 3};
        named.put(bytes);
        beside.put(bytes);
        // The three entries are the old target, the named file and the one beside it; after the
        // scope only the target is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(read(target), "old");
}

TEST_F(ArchiveOutputTest, AScratchFileReadsBackWhatWasPut) {
    std::mt19937 random(9);
    std::vector<uint8_t> expected(300000);
    for (uint8_t& b : expected) b = static_cast<uint8_t>(random());
    lhx::ArchiveOutputFile scratch = lhx::ArchiveOutputFile::scratch();
    scratch.put(std::span(expected).first(200000));  // partly written, partly buffered
    scratch.put(std::span(expected).subspan(200000));
    // The cut drops 49999 bytes, which makes 250000 the last valid offset.
    scratch.truncate(250001);
    expected.resize(250001);
    // 131071 is the last byte before the 128 KiB edge, so that read crosses it. At 250000 just one
    // byte of the 70000 asked for remains.
    for (const uint64_t at : {uint64_t{0}, uint64_t{131071}, uint64_t{250000}}) {
        std::vector<uint8_t> piece(70000);
        const size_t got = scratch.readAt(at, piece);
        ASSERT_EQ(got, std::min<uint64_t>(piece.size(), expected.size() - at));
        EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got),
                               expected.begin() + static_cast<std::ptrdiff_t>(at)));
    }
    uint8_t past[4];
    EXPECT_EQ(scratch.readAt(expected.size(), past), 0u);
    // A scratch file can't be given a name: its commit has to throw.
    EXPECT_THROW(scratch.commitAs((dir_ / "x").string(), std::nullopt), lhx::Error);
}

}  // namespace
