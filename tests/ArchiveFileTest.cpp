// The archive file of the driver: its first bytes peeked and read again, reads
// at offsets, and skips that seek yet count exactly what was there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ArchiveFile.h"
#include "common/InputBuffer.h"

namespace {

namespace fs = std::filesystem;

// Every test starts from a fresh 100000-byte file whose bytes are also held in content_, so
// whatever the archive file delivers can be compared with a substring of it. A test first moves
// the file by peeking, reading, skipping or seeking, then usually lets readAll drain the rest,
// which checks position and contents together.
class ArchiveFileTest : public testing::Test {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("lhx-archive-file-" + std::to_string(::getpid()));
        // The period of 251 divides no power of two, so data misplaced by a block shows: 4096 %
        // 251 is 80, not 0.
        for (size_t i = 0; i < 100000; ++i) content_ += static_cast<char>(i % 251);
        // The temporary stream closes at the end of this statement, so the bytes are flushed
        // before a test opens the path.
        std::ofstream(path_, std::ios::binary) << content_;
    }
    void TearDown() override { fs::remove(path_); }

    std::string readAll(lhx::InputStream& stream, size_t piece = 4096) {
        std::string out;
        std::vector<uint8_t> buffer(piece);
        // Only a count of 0 ends the loop; a short read is simply appended.
        for (size_t n; (n = stream.read(buffer.data(), buffer.size())) > 0;) {
            out.append(reinterpret_cast<const char*>(buffer.data()), n);
        }
        return out;
    }

    fs::path path_;
    std::string content_;
};

TEST_F(ArchiveFileTest, PeekedBytesAreReadAgain) {
    // Pieces of 1 and 3 need several reads to use up the seven peeked bytes, while 4096 reaches
    // past them in one request.
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
        lhx::ArchiveFile file(path_.string());
        std::array<uint8_t, 7> first{};
        ASSERT_EQ(file.peekStart(first), first.size());
        EXPECT_EQ(std::string(first.begin(), first.end()), content_.substr(0, 7));
        EXPECT_EQ(readAll(file, piece), content_) << "pieces of " << piece;
    }
}

TEST_F(ArchiveFileTest, SkipsSeekUpToTheEnd) {
    struct Case {
        size_t read;  // bytes read first, the first seven of them peeked
        uint64_t n;
        uint64_t skipped;
    };
    // After 2 bytes, a skip of 3 stays inside the peeked seven. From 100, a skip of 200000 is cut
    // to the 99900 left. In the last row 3 + UINT64_MAX would wrap to 2, yet 99997 must come back.
    const Case cases[] = {{0, 3, 3},
                          {2, 3, 3},
                          {7, 50000, 50000},
                          {100, 99900, 99900},
                          {100, 200000, 99900},
                          {100000, 5, 0},
                          {3, UINT64_MAX, 99997}};
    for (const Case& c : cases) {
        lhx::ArchiveFile file(path_.string());
        std::array<uint8_t, 7> first{};
        file.peekStart(first);
        std::vector<uint8_t> head(c.read);
        size_t got = 0;
        while (got < c.read) got += file.read(head.data() + got, c.read - got);
        EXPECT_EQ(file.skip(c.n), c.skipped) << c.read << " then " << c.n;
        EXPECT_EQ(readAll(file), content_.substr(c.read + c.skipped)) << c.read << " then " << c.n;
    }
}

TEST_F(ArchiveFileTest, ReadsAtOffsetsThenStreamsFromASeek) {
    lhx::ArchiveFile file(path_.string());
    std::array<uint8_t, 7> first{};
    file.peekStart(first);
    EXPECT_EQ(file.size(), content_.size());
    std::array<uint8_t, 10> bytes{};
    // Ten bytes from 99995 would pass the end at 100000, so five are given.
    EXPECT_EQ(file.readAt(99995, bytes.data(), bytes.size()), 5u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), content_.substr(99995));
    EXPECT_EQ(file.readAt(100, bytes.data(), bytes.size()), 10u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content_.substr(100, 10));
    EXPECT_EQ(file.readAt(200000, bytes.data(), bytes.size()), 0u);
    file.seek(60000);
    EXPECT_EQ(readAll(file), content_.substr(60000));

    // An InputBuffer over the file skips a body without reading it and lands exactly.
    file.seek(3);
    lhx::InputBuffer in(file);
    EXPECT_EQ(in.skip(70000), 70000u);
    // The position is 3 + 70000. Byte 70003 is 225, negative where char is signed, hence the cast.
    EXPECT_EQ(in.getByte(), static_cast<uint8_t>(content_[70003]));
}

}  // namespace
