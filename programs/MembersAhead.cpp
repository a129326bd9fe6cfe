/*
 * Runs two roles over one shared list, members_. On the walk's thread, take() and startAfter()
 * read headers ahead and append a Decoded for each suitable member; worker threads pick these up
 * in order and run them through decode(). The walk then waits in succeeded() or nextPiece(), and
 * moveInto() puts a finished file in place. mutex_ guards the list and each member's state; work_
 * wakes workers when there is something to start, and progress_ wakes whoever waits for a state
 * change, a queued piece or room in the queue.
 */
#include "MembersAhead.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "common/Error.h"
#include "format/MacBinary.h"
#include "OutputPaths.h"
#include "TemporaryFiles.h"
#include "WriterThread.h"

namespace {

// Thrown inside a decoding that the walk no longer needs.
struct Cancelled {};

}  // namespace

// A failure to open or position the file leaves headers_ empty, which makes lookAhead() return at
// once, so the walk decodes every member itself. The body reads plan_, since the parameter has
// been moved from.
MembersAhead::MembersAhead(Plan plan) : plan_(std::move(plan)) {
    if (plan_.output == Output::Files) temporaryPrefix_ = TemporaryFiles::namePrefix(plan_.root);
    try {
        file_.emplace(plan_.archive);
        file_->seek(plan_.start);
        headers_.emplace(*file_, plan_.embedded, plan_.names);
    } catch (const lhx::Error&) {
        headers_.reset();
    }
}

// The flags are set under the mutex so that no worker can test its condition, miss them and then
// sleep through the notification. Both conditions are notified: idle workers wait on work_, while
// one with a full print queue waits on progress_. Files go after the joins, when no worker can
// still be writing one; a Waiting member never had a file.
MembersAhead::~MembersAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const std::unique_ptr<Decoded>& decoded : members_) decoded->cancelled_ = true;
    }
    work_.notify_all();
    progress_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (const std::unique_ptr<Decoded>& decoded : members_) {
        if (decoded->moved_ || decoded->state_ == Decoded::State::Waiting) continue;
        removeTemporary(*decoded);
    }
}

// Can run twice for one member: in work() when its decoding fails, then again when it is dropped.
// The name is empty unless the output is Files.
void MembersAhead::removeTemporary(const Decoded& decoded) const {
    if (decoded.temporary_.empty()) return;
    try {
        FileSystem::deleteFile(decoded.temporary_, plan_.root.size());
    } catch (const lhx::Error&) {
        // Never made, or removed already: nothing of it is left either way.
    }
    if (plan_.temporaries != nullptr) plan_.temporaries->forget(decoded.temporary_);
}

bool MembersAhead::decodesLargeAfter(uint64_t offset, uint64_t bodyBytes) {
    const std::lock_guard lock(mutex_);
    return std::any_of(members_.begin(), members_.end(), [&](const std::unique_ptr<Decoded>& d) {
        return d->offset_ > offset && d->state_ != Decoded::State::Done && !d->cancelled_ && d->bodySize_ >= bodyBytes;
    });
}

// The member handed out stays at the front of the list, and the next call, with a higher offset,
// drops it in the loop below. The mutex is released around lookAhead(), which locks it itself.
MembersAhead::Decoded* MembersAhead::take(uint64_t offset) {
    std::unique_lock lock(mutex_);
    // Those before it were passed by the walk (after damage, with -k): not needed.
    while (!members_.empty() && members_.front()->offset_ < offset) {
        drop(lock, *members_.front());
        members_.pop_front();
    }
    lock.unlock();
    lookAhead(offset);
    lock.lock();
    if (members_.empty() || members_.front()->offset_ != offset) return nullptr;
    Decoded& decoded = *members_.front();
    if (decoded.state_ != Decoded::State::Waiting) return &decoded;
    // No worker has it yet: the walk's own thread is free for it.
    members_.pop_front();
    return nullptr;
}

// Call this after succeeded() has returned true, when the file is closed. On false, moved_ stays
// unset, so the temporary file is still removed when the member is dropped.
bool MembersAhead::moveInto(Decoded& decoded, const std::string& target) {
    if (!FileSystem::moveFile(decoded.temporary_, target, plan_.root.size())) return false;
    decoded.moved_ = true;
    if (plan_.temporaries != nullptr) plan_.temporaries->forget(decoded.temporary_);
    return true;
}

// The caller holds the lock; the wait releases it so that the worker can record Done. A Waiting
// member passes straight through, without a file to remove.
void MembersAhead::drop(std::unique_lock<std::mutex>& lock, Decoded& decoded) {
    decoded.cancelled_ = true;
    progress_.notify_all();
    progress_.wait(lock, [&decoded] { return decoded.state_ != Decoded::State::Running; });
    if (decoded.state_ == Decoded::State::Done && !decoded.moved_) removeTemporary(decoded);
}

bool MembersAhead::reclaimSpace() {
    std::unique_lock lock(mutex_);
    reclaimed_ = true;
    const bool any = !members_.empty();
    // Workers take the first Waiting member, so the started ones stand before the waiting ones. A
    // worker may start a later member while this loop waits for an earlier one; its own turn then
    // cancels it and waits for it too.
    for (const std::unique_ptr<Decoded>& decoded : members_) drop(lock, *decoded);
    members_.clear();
    return any;
}

// Keeps a window of members later than `current`: with 4 threads there are 3 workers, and reading
// stops once 6 such members are listed. With 1 thread the limit is 0 and no header is read.
void MembersAhead::lookAhead(uint64_t current) {
    if (!headers_ || reclaimed_) return;
    if (plan_.output == Output::Files && !rootExists_) {
        rootExists_ = FileSystem::existingAt(plan_.root + "\\", plan_.root.size()).has_value();
        if (!rootExists_) return;
    }
    const size_t workers = plan_.threads - 1;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            const size_t ahead = static_cast<size_t>(
                std::count_if(members_.begin(), members_.end(),
                              [current](const std::unique_ptr<Decoded>& d) { return d->offset_ > current; }));
            // Enough for every worker to find the next one waiting.
            if (ahead >= 2 * workers) return;
        }
        std::unique_ptr<Decoded> decoded;
        try {
            if (!headers_->next()) {
                headers_.reset();
                return;
            }
            // The look-ahead starts at the archive's first header, so it may have to catch up with
            // the walk.
            if (headers_->headerOffset() <= current) continue;
            // Its end unknown, the look-ahead cannot go on.
            if (headers_->nextHeaderUnknown()) {
                headers_.reset();
                return;
            }
            decoded = planned(headers_->headerOffset());
        } catch (const lhx::Error&) {
            headers_.reset();
            return;
        }
        if (!decoded) continue;
        {
            std::lock_guard lock(mutex_);
            members_.push_back(std::move(decoded));
            try {
                // One thread is started per listed member until there are enough, so an archive
                // with a single suitable member ahead starts just one.
                if (workers_.size() < workers) workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The system gives no more threads: those there are do the work,
                // and without any the walk does it all, as with one thread.
                if (workers_.empty()) {
                    members_.pop_back();
                    headers_.reset();
                    return;
                }
            }
        }
        work_.notify_one();
    }
}

// The decoding of the look-ahead's member, or none when the walk is to deal with it.
std::unique_ptr<MembersAhead::Decoded> MembersAhead::planned(uint64_t offset) {
    const lhx::Entry& entry = headers_->entry();
    const lhx::Header& header = headers_->header();
    try {
        if (entry.kind != lhx::MemberKind::File || lhx::isMacBinaryCandidate(entry)) return nullptr;
        if (!lhx::isDecoded(lhx::compType(header)) || lhx::origSize(header) <= 0 || lhx::compSize(header) < 0) {
            return nullptr;
        }
        const std::string name = entry.directory.get() + entry.fileName.get();
        if (OutputPaths::leavesOutputRoot(name)) return nullptr;
        if (!plan_.select.empty()) {
            // Scratch marks, thrown away: whether an include pattern was used is not recorded from
            // here.
            std::vector<bool> used(plan_.select.include.size(), false);
            if (!MemberFilter::selects(plan_.select, entry.ownPath(), used)) return nullptr;
        }
    } catch (const lhx::Error&) {
        return nullptr;  // a spoiled field: the walk reports it where it always did
    }
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Decoded> decoded(new Decoded(*this, offset));
    // Turns a position in the stream into one in the file: with the archive at 128 and the body at
    // 40 in the stream, a worker seeks to 168.
    decoded->bodyStart_ = plan_.start + headers_->position();
    decoded->bodySize_ = static_cast<uint64_t>(lhx::compSize(header));
    // Copies, because headers_ moves on to later members while a worker still needs these.
    decoded->header_ = header;
    decoded->entry_ = entry;
    if (plan_.output == Output::Files) decoded->temporary_ = temporaryPrefix_ + std::to_string(made_++);
    return decoded;
}

// The member is marked Running before the lock is released, so no second worker picks it. `next`
// stays valid during the decoding because drop() waits for the end of Running before its callers
// erase the member.
void MembersAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        Decoded* next = nullptr;
        work_.wait(lock, [this, &next] {
            if (stopping_) return true;
            for (const std::unique_ptr<Decoded>& decoded : members_) {
                if (decoded->state_ == Decoded::State::Waiting) {
                    next = decoded.get();
                    return true;
                }
            }
            return false;
        });
        if (stopping_) return;
        next->state_ = Decoded::State::Running;
        lock.unlock();
        std::exception_ptr failure;
        try {
            decode(*next);
        } catch (...) {
            failure = std::current_exception();
            // The walk decodes the member again in place: its partial file
            // would only take space (and the output file is closed by now).
            removeTemporary(*next);
        }
        lock.lock();
        // Published together with Done under the lock, after any partial file is gone: whoever
        // sees Done sees the final outcome.
        next->failure_ = failure;
        next->state_ = Decoded::State::Done;
        progress_.notify_all();
    }
}

// Runs without the mutex, on a file handle of its own. Cancellation is noticed between pieces, and
// the exception closes the output on its way to work(), which then deletes the file.
void MembersAhead::decode(Decoded& decoded) {
    lhx::ArchiveFile file(plan_.archive);
    file.seek(decoded.bodyStart_);
    lhx::InputBuffer in(file);
    lhx::MemberBody body(in, decoded.bodySize_);
    lhx::MemberDecoder decoder(lhx::startDecoding(*decoded.header_), *decoded.header_, *decoded.entry_, body);
    std::optional<FileSystem::OutputFile> output;
    std::vector<uint8_t> buffer;
    if (plan_.output == Output::Files) {
        if (plan_.temporaries != nullptr) {
            plan_.temporaries->create(output, decoded.temporary_, plan_.root.size());
        } else {
            output.emplace(decoded.temporary_, plan_.root.size());
        }
        buffer.reserve(WriterThread::bufferBytes);
    }
    lhx::DataCheck check;
    for (;;) {
        if (decoded.cancelled_) throw Cancelled();
        const std::span<const uint8_t> piece = decoder.next();
        if (piece.empty()) break;
        check.add(piece);
        decoded.decodedBytes_.fetch_add(piece.size(), std::memory_order_relaxed);
        if (plan_.output == Output::StandardOutput) {
            push(decoded, piece);
        } else if (output) {
            // Whole buffers, so that small pieces cost no system call each.
            if (buffer.size() + piece.size() > WriterThread::bufferBytes && !buffer.empty()) {
                output->write(buffer);
                buffer.clear();
            }
            // The bytes stay in order: a piece this large has made the test above flush whatever
            // was buffered.
            if (piece.size() >= WriterThread::bufferBytes) {
                output->write(piece);
            } else {
                buffer.insert(buffer.end(), piece.begin(), piece.end());
            }
        }
    }
    if (output) {
        output->write(buffer);
        // Closed before the member becomes Done, as the walk may rename the file right after.
        output->close();
    }
    std::lock_guard lock(mutex_);
    decoded.check_ = check;
    if (const lhx::MacInfo* mac = decoder.macInfo()) decoded.macInfo_ = *mac;
}

// The limit is tested before the piece is added, so the queue can pass it by up to one piece: with
// 262143 bytes queued, a piece of 65536 still goes in and makes 327679. This also lets a piece
// larger than the limit through.
void MembersAhead::push(Decoded& decoded, std::span<const uint8_t> piece) {
    std::unique_lock lock(mutex_);
    progress_.wait(lock, [&decoded] { return decoded.queuedBytes_ < printBytesAhead || decoded.cancelled_; });
    if (decoded.cancelled_) throw Cancelled();
    decoded.pieces_.emplace_back(piece.begin(), piece.end());
    decoded.queuedBytes_ += piece.size();
    progress_.notify_all();
}

bool MembersAhead::Decoded::succeeded(const std::function<void(uint64_t)>& advance) {
    // Often enough for the progress line, which is drawn at most every 100 ms.
    constexpr std::chrono::milliseconds poll(25);
    std::unique_lock lock(owner_.mutex_);
    for (;;) {
        // `done` is taken before the byte count is read, so once it is true the count is final and
        // the last bytes are reported before returning. The lock is released while `advance` runs,
        // so that it holds up no worker.
        const bool done = owner_.progress_.wait_for(lock, poll, [this] { return state_ == State::Done; });
        if (advance) {
            const uint64_t decoded = decodedBytes_.load(std::memory_order_relaxed);
            if (decoded > reportedBytes_) {
                const uint64_t bytes = decoded - reportedBytes_;
                reportedBytes_ = decoded;
                lock.unlock();
                // In the steps of a member written here, so that the line
                // shows what it would: its first drawing comes after one buffer.
                for (uint64_t left = bytes; left > 0;) {
                    const uint64_t step = std::min<uint64_t>(left, WriterThread::bufferBytes);
                    advance(step);
                    left -= step;
                }
                lock.lock();
            }
        }
        if (done) return !failure_;
    }
}

// The span points into handedOut_, which the next call overwrites. Queued pieces go out before the
// failure is looked at, and decode() never queues an empty piece, so an empty span can only mean
// the end.
std::span<const uint8_t> MembersAhead::Decoded::nextPiece() {
    std::unique_lock lock(owner_.mutex_);
    owner_.progress_.wait(lock, [this] { return !pieces_.empty() || state_ == State::Done; });
    if (!pieces_.empty()) {
        handedOut_ = std::move(pieces_.front());
        pieces_.pop_front();
        queuedBytes_ -= handedOut_.size();
        owner_.progress_.notify_all();
        return handedOut_;
    }
    if (failure_) std::rethrow_exception(failure_);
    return {};
}
