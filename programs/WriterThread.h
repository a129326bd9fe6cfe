// Writes the output files on a thread of its own, so that decoding a member's
// next bytes overlaps with writing (and checking) the bytes before them.
//
// The decoding thread fills one of bufferCount buffers of bufferBytes at a time
// and queues it; the writer's thread writes the queued buffers in order, one
// system call each (more only where the system takes part of one), and keeps
// the member check (count and CRC-16) of what it wrote. Decoding runs at most
// the queue ahead of the file, and memory is the buffers, whatever the sizes
// of the members. The buffers go round in a fixed order, so a queued buffer is
// never touched by the decoding thread until the writer's thread is done with it.
//
// Seen from outside, it is as if one thread decoded and wrote in turn:
// - write() returns, or stops the program, only once every byte produced
//   before is in the file;
// - the first failure in the order of the bytes is the one that stops the
//   program. A failed write stops the decoding at its next buffer, and is
//   reported even if the decoding met a fault of its own meanwhile: the
//   write came first. Once a write has failed nothing more is written.
//
// The thread starts with the first file and ends with the object. Where the
// platform cannot start it, the files are written on the calling thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "FileSystem.h"
#include "decode/Archive.h"
#include "common/Error.h"

class WriterThread {
public:
    static constexpr size_t bufferBytes = size_t{1} << 17;
    static constexpr size_t bufferCount = 3;

    // Puts the next bytes at the front of its span and returns how many; 0
    // once there are no more.
    using Producer = std::function<size_t(std::span<uint8_t>)>;

    WriterThread() = default;
    ~WriterThread();
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    // Says, once `produce` has made bytes, whether their decoding keeps their
    // CRC-16 itself (MemberSequence::decodingKeepsCrc): then they are only counted.
    using CrcKept = std::function<bool()>;

    // Writes all that `produce` makes to `file` and returns the check of it.
    lhx::DataCheck write(FileSystem::OutputFile& file, const Producer& produce, const CrcKept& crcKept = {});

private:
    struct Slot {
        std::unique_ptr<uint8_t[]> bytes;
        size_t used = 0;
        bool countOnly = false;
    };

    void start();
    uint8_t* nextBuffer();  // waits until the buffer is free; stops the program if a write failed
    void queue(size_t used, bool countOnly);
    void waitUntilWritten();
    void waitForWritten(std::unique_lock<std::mutex>& lock, uint64_t count);  // until `count` buffers are written
    void throwWriteFailure();
    void run();
    void writeSlot(std::unique_lock<std::mutex>& lock);  // writes the oldest queued buffer

    std::mutex mutex_;
    std::condition_variable queuedOne_;    // the writer's thread waits on it
    std::condition_variable wroteEnough_;  // the decoding thread waits on it, for wakeAtWritten_
    std::thread thread_;
    bool started_ = false;
    bool stopping_ = false;
    std::array<Slot, bufferCount> slots_;
    // Buffers queued and written, counted since the start; buffer n is slots_[n % bufferCount].
    uint64_t queued_ = 0;
    uint64_t written_ = 0;
    uint64_t wakeAtWritten_ = 0;  // while the decoding thread waits: the count of written buffers it waits for
    // The current file's. The writer's thread uses them outside the lock, only
    // while it writes a queued buffer; the decoding thread sets and reads them
    // only when no buffer is queued.
    FileSystem::OutputFile* file_ = nullptr;
    lhx::DataCheck check_;
    std::optional<lhx::Error> failure_;  // the first write that failed
};
