// The writer's thread: every byte produced reaches the file in order and is
// checked, a fault of the producer comes out after the bytes before it are
// written, and a failed write stops the producer and wins over a later fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "FileSystem.h"
#include "common/Crc16.h"
#include "common/Error.h"
#include "WriterThread.h"

namespace {

namespace fs = std::filesystem;

uint8_t byteAt(uint64_t offset) { return static_cast<uint8_t>(offset * 7 % 253); }

// Produces `total` bytes in pieces of cycling sizes, then fails with faultMessage
// if one is given, instead of ending.
class Producer {
public:
    explicit Producer(uint64_t total, std::string faultMessage = "") : total_(total), fault_(std::move(faultMessage)) {}

    size_t operator()(std::span<uint8_t> dst) {
        ++calls;
        if (made == total_) {
            if (!fault_.empty()) lhx::fail(fault_);
            return 0;
        }
        static constexpr size_t sizes[] = {1, 4096, 65536, 300000, 77};
        const size_t n = std::min({dst.size(), sizes[calls % std::size(sizes)], static_cast<size_t>(total_ - made)});
        for (size_t i = 0; i < n; ++i) dst[i] = byteAt(made + i);
        made += n;
        return n;
    }

    uint64_t made = 0;
    uint64_t calls = 0;

private:
    uint64_t total_;
    std::string fault_;
};

std::string expectedBytes(uint64_t size) {
    std::string bytes(size, '\0');
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(byteAt(i));
    return bytes;
}

class WriterThreadTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / "lhx-writer-test" /
                testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string path(const std::string& name) const { return root_.string() + "\\" + name; }
    size_t rootLength() const { return root_.string().size(); }
    std::string contents(const std::string& name) const {
        std::ifstream in(root_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

private:
    fs::path root_;
};

TEST_F(WriterThreadTest, WritesAndChecksFilesInTurn) {
    WriterThread writer;
    // Empty, shorter than a buffer, exactly the queue, and many buffers and a part.
    const uint64_t sizes[] = {0, 1000, WriterThread::bufferCount * WriterThread::bufferBytes,
                              10 * WriterThread::bufferBytes + 12345};
    for (const uint64_t size : sizes) {
        const std::string name = std::to_string(size) + ".bin";
        FileSystem::OutputFile file(path(name), rootLength());
        Producer producer(size);
        const lhx::DataCheck check = writer.write(file, std::ref(producer));
        file.close();
        const std::string expected = expectedBytes(size);
        EXPECT_EQ(contents(name), expected) << size;
        EXPECT_EQ(check.bytes, size);
        EXPECT_EQ(check.crc, lhx::crc16Update(0, {reinterpret_cast<const uint8_t*>(expected.data()), expected.size()}));
    }
}

TEST_F(WriterThreadTest, FaultComesOutWithEveryByteBeforeItWritten) {
    WriterThread writer;
    for (const uint64_t size : {uint64_t{0}, uint64_t{5}, uint64_t{4 * WriterThread::bufferBytes + 3}}) {
        const std::string name = std::to_string(size) + ".bin";
        {
            FileSystem::OutputFile file(path(name), rootLength());
            Producer producer(size, "decoding failed");
            try {
                writer.write(file, std::ref(producer));
                ADD_FAILURE() << "no failure";
            } catch (const lhx::Error& e) {
                EXPECT_EQ(e.message(), "decoding failed");
            }
        }
        EXPECT_EQ(contents(name), expectedBytes(size)) << size;
    }
    // The writer goes on with the next file.
    FileSystem::OutputFile file(path("after"), rootLength());
    Producer producer(3);
    EXPECT_EQ(writer.write(file, std::ref(producer)).bytes, 3u);
}

// /dev/full takes no byte: the first write fails with a full disk.
TEST_F(WriterThreadTest, FailedWriteStopsTheProducerAndWinsOverItsFault) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const bool producerFails : {false, true}) {
        WriterThread writer;
        FileSystem::OutputFile file("/dev\\full", 4);
        // A fault in the third buffer, or a hundred buffers to make.
        const uint64_t size = producerFails ? 2 * WriterThread::bufferBytes + 5 : 100 * WriterThread::bufferBytes;
        Producer producer(size, producerFails ? "decoding failed" : "");
        try {
            writer.write(file, std::ref(producer));
            ADD_FAILURE() << "no failure";
        } catch (const lhx::Error& e) {
            EXPECT_EQ(e.message(), "/dev\\full: write: No space left on device");
        }
        // The decoding ran at most the queue ahead of the failed write.
        EXPECT_LE(producer.made, WriterThread::bufferCount * WriterThread::bufferBytes);
    }
}

}  // namespace
