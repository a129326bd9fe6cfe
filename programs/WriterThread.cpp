/*
 * Overlaps producing a file's bytes with writing them, through a ring of buffers shared by the
 * calling thread and one writer's thread. write() fills the next free buffer and queues it, run()
 * takes the queued ones in order, and two running counts, queued and written, say which buffers
 * are whose. The mutex guards the counts and the stored failure, but is released during the write
 * itself. write() serves one file at a time and leaves only when the queue is empty.
 */
#include "WriterThread.h"

#include <exception>
#include <system_error>

WriterThread::~WriterThread() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        // Set under the lock, so that the writer's thread cannot miss it between testing its
        // condition and going to sleep.
        stopping_ = true;
    }
    queuedOne_.notify_one();
    thread_.join();
}

lhx::DataCheck WriterThread::write(FileSystem::OutputFile& file, const Producer& produce, const CrcKept& crcKept) {
    if (!started_) start();
    // No buffer is queued between two calls: the last one waited for all.
    file_ = &file;
    check_ = {};
    // A failure belongs to one file; left in place, it would stop the next one.
    failure_.reset();
    try {
        for (;;) {
            uint8_t* const buffer = nextBuffer();
            size_t used = 0;
            size_t got = 0;
            try {
                while (used < bufferBytes && (got = produce({buffer + used, bufferBytes - used})) > 0) used += got;
            } catch (...) {
                // The check is not returned after a fault, so the flag makes no difference here.
                queue(used, false);  // what was decoded before the fault goes to the file
                throw;
            }
            // Asked after the bytes are made, since the answer is about them. The last buffer may
            // be empty: 262144 bytes fill two, and the third is queued with 0 used.
            queue(used, crcKept && crcKept());
            if (got == 0) break;
        }
        waitUntilWritten();
    } catch (...) {
        // The writer's thread may still be using the caller's file, so even a fault must not leave
        // before the queue is empty.
        waitUntilWritten();
        throwWriteFailure();  // it came before the fault in hand
        throw;
    }
    throwWriteFailure();
    return check_;
}

void WriterThread::start() {
    // Set before the attempt, so that a thread that could not be started is not tried again for
    // every file.
    started_ = true;
    for (Slot& slot : slots_) slot.bytes = std::make_unique_for_overwrite<uint8_t[]>(bufferBytes);
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: queue() writes each buffer itself.
    }
}

uint8_t* WriterThread::nextBuffer() {
    std::unique_lock lock(mutex_);
    // With every buffer queued, wait for two to be written, not one: the
    // writer's thread then wakes this one half as often.
    if (queued_ - written_ == bufferCount) waitForWritten(lock, queued_ - bufferCount + 2);
    if (failure_) throw *failure_;
    return slots_[queued_ % bufferCount].bytes.get();
}

void WriterThread::queue(size_t used, bool countOnly) {
    std::unique_lock lock(mutex_);
    slots_[queued_ % bufferCount].used = used;
    slots_[queued_ % bufferCount].countOnly = countOnly;
    // Only this hands the slot over, so its fields must be set before.
    ++queued_;
    if (thread_.joinable()) {
        lock.unlock();
        queuedOne_.notify_one();
    } else {
        // Without a thread the buffer is written before returning, so the later waits find nothing
        // outstanding.
        writeSlot(lock);
    }
}

void WriterThread::waitUntilWritten() {
    std::unique_lock lock(mutex_);
    waitForWritten(lock, queued_);
}

void WriterThread::waitForWritten(std::unique_lock<std::mutex>& lock, uint64_t count) {
    wakeAtWritten_ = count;
    wroteEnough_.wait(lock, [this, count] { return written_ >= count; });
    wakeAtWritten_ = 0;
}

void WriterThread::throwWriteFailure() {
    const std::lock_guard lock(mutex_);
    if (failure_) throw *failure_;
}

void WriterThread::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queuedOne_.wait(lock, [this] { return stopping_ || written_ < queued_; });
        if (written_ == queued_) return;  // stopping, with nothing left to write
        writeSlot(lock);
        // Tested under the same lock under which the waiting thread set its count, so the wake-up
        // cannot be lost.
        if (wakeAtWritten_ != 0 && written_ >= wakeAtWritten_) wroteEnough_.notify_one();
    }
}

// Called with the lock held and returns with it held. The slot stays valid in between because
// written_ has not moved past it yet.
void WriterThread::writeSlot(std::unique_lock<std::mutex>& lock) {
    const Slot& slot = slots_[written_ % bufferCount];
    const bool failedBefore = failure_.has_value();
    lock.unlock();
    std::optional<lhx::Error> failure;
    // After a failure the buffers are skipped but still counted as written; otherwise the decoding
    // thread would wait for them forever.
    if (!failedBefore && slot.used > 0) {
        const std::span<const uint8_t> bytes(slot.bytes.get(), slot.used);
        try {
            file_->write(bytes);
            if (slot.countOnly) {
                check_.count(bytes);
            } else {
                check_.add(bytes);
            }
        } catch (const lhx::Error& e) {
            // Kept for the decoding thread to throw: an exception that left run() would end the
            // program.
            failure = e;
        } catch (const std::exception& e) {
            failure = lhx::Error(e.what());
        }
    }
    lock.lock();
    if (failure) failure_ = std::move(failure);
    // Counted only after the failure is stored, so whoever sees the new count sees the failure
    // too.
    ++written_;
}
