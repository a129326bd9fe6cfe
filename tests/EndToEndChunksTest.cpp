// Large static-Huffman members decoded in pieces on several threads, with the
// pieces forced small through LHX_CHUNKS so that the fixtures split: the same
// lines, files, messages and statuses as the sequential run, also when the
// failure lies in a later piece.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "TestSupport.h"

namespace e2e {
namespace {

class Chunks : public EndToEnd {
protected:
    // Runs the program on a.lzh in a directory of its own, sequentially or with
    // LHX_CHUNKS set: its result, and the directory's tree and files after it.
    struct Run {
        RunResult result;
        std::map<std::string, std::intmax_t> tree;
        std::vector<std::string> files;
    };
    Run runIn(const std::string& name, const std::string& archive, const std::vector<std::string>& args,
              const char* chunks) const {
        const std::filesystem::path dir = scratch() / name;
        writeFile(dir / "a.lzh", archive);
        if (chunks != nullptr) ::setenv("LHX_CHUNKS", chunks, 1);
        Run run{runLhx(dir, args), {}, {}};
        ::unsetenv("LHX_CHUNKS");
        run.tree = treeSnapshot(dir);
        for (const auto& [path, size] : run.tree) {
            if (size >= 0) run.files.push_back(readFile(dir / path));
        }
        return run;
    }

    void expectSameAsSequential(const std::string& archive, const std::vector<std::string>& args) const {
        const Run sequential = runIn("sequential", archive, args, nullptr);
        for (const char* chunks : {"2,16384", "4,5000"}) {
            SCOPED_TRACE(chunks);
            const Run chunked = runIn(std::string("chunks-") + chunks[0], archive, args, chunks);
            EXPECT_EQ(chunked.result.out, sequential.result.out);
            EXPECT_EQ(chunked.result.err, sequential.result.err);
            EXPECT_EQ(chunked.result.status, sequential.result.status);
            EXPECT_EQ(chunked.tree, sequential.tree);
            EXPECT_TRUE(chunked.files == sequential.files);
        }
    }
};

TEST_F(Chunks, LargeMembersGiveTheSameFiles) {
    for (const char* fixture : {"lh5-level0.lzh", "lh6-level2.lzh", "lh7-level1.lzh", "lh4-level0.lzh"}) {
        SCOPED_TRACE(fixture);
        expectSameAsSequential(readFile(fixturePath(fixture)), {"a.lzh"});
    }
}

// Damage in the body's last quarter, or a body cut there: the bytes written
// before the failure and the failure line are the sequential ones.
TEST_F(Chunks, AFailureInALaterPieceIsTheSequentialOne) {
    const StoredMember packed = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "text.txt");
    const size_t late = packed.body.size() * 3 / 4;
    std::string flipped = packed.body;
    for (size_t k = 0; k < 8; ++k) flipped[late + k] = static_cast<char>(~flipped[late + k]);
    for (const std::string& body : {flipped, packed.body.substr(0, late)}) {
        const std::string archive = level0Member(packed.method, "m.bin", body, packed.origSize, packed.crc16);
        expectSameAsSequential(archive, {"a.lzh"});
        expectSameAsSequential(archive, {"-t", "a.lzh"});
    }
}

}  // namespace
}  // namespace e2e
