/*
 * Writes an archive member by member into a sink: a provisional header, then the body, then the
 * header again in place with the final sizes, method and CRC. A member passes through start,
 * takeBytes and end, whether the caller drives it with begin and write or add pulls it from a
 * source. The first 64 KiB wait in buffer_, so that a small member can still be stored when
 * compressing gains nothing. addInOrder compresses small files on other threads but writes to the
 * sink from the calling thread alone. Exceptions inside breaking() leave the writer unusable;
 * those thrown before it do not.
 */
#include "encode/ArchiveWriter.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <numeric>

#include "common/Crc16.h"
#include "common/Error.h"
#include "encode/ParallelEncoder.h"
#include "encode/StaticHuffmanEncoder.h"

namespace lhx {

namespace {

// How much of a file is held back in buffer_. A member that fits can be compressed and, if that
// does not pay, stored without reading its source again.
constexpr size_t headSize = 64 * 1024;

std::string shown(const MemberDescription& member) {
    std::string out = "\"";
    for (size_t k = 0; k < member.path.size(); ++k) {
        if (k > 0) out += '/';
        out += member.path[k];
    }
    out += '"';
    return escapeControlBytes(out);
}

// With too many bytes the count so far says nothing about the true size, so it is left out: "more
// than the 100 bytes announced", but "60 bytes, not the 100 bytes announced".
[[noreturn]] void changedSize(const MemberDescription& member, uint64_t got, uint64_t announced) {
    const std::string what = got > announced ? "more than the " + std::to_string(announced)
                                             : std::to_string(got) + " bytes, not the " + std::to_string(announced);
    fail("cannot archive " + shown(member) + ": its source gave " + what + " bytes announced", ErrorCode::Io);
}

// The stored path as the writer's set of paths holds it.
std::vector<std::string> pathKey(const StoredPath& path) {
    // An empty name adds no component, so directories {a, b} without a name and directory {a} with
    // the name b have the same key and count as duplicates.
    std::vector<std::string> key = path.directories;
    if (!path.name.empty()) key.push_back(path.name);
    return key;
}

}  // namespace

void MemoryArchiveSink::rewrite(uint64_t offset, std::span<const uint8_t> bytes) {
    // Rewriting replaces bytes already put and never lengthens the archive.
    if (offset + bytes.size() > bytes_.size()) fail("rewrite past the end of the archive", ErrorCode::Usage);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

size_t MemorySource::read(std::span<uint8_t> into) {
    const size_t n = std::min(into.size(), bytes_.size() - at_);
    // At the end n is 0 and the copy is left out, since an empty span may have a null pointer,
    // which memcpy does not allow. The 0 returned is what tells the reader that the source has
    // ended.
    if (n > 0) std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
}

// Returns indices into members, which stay where they are. Keys compare component by component:
// {a} comes before {a, b}, and {a, b} before {a-b}, though as plain text "a-b" would precede
// "a/b". The sort is stable, so of members with equal keys the first given stays first, and it is
// the one the writer keeps.
std::vector<size_t> memberOrder(const std::vector<MemberDescription>& members) {
    std::vector<std::vector<std::string>> keys;
    keys.reserve(members.size());
    for (const MemberDescription& m : members) keys.push_back(normalisedPath(m.path));
    std::vector<size_t> order(members.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    return order;
}

namespace {

// The level must be in range even for LH0, which makes no use of it here.
void checkCompression(CompType method, int level) {
    if (method != CompType::LH0 && !isEncodedMethod(method)) {
        fail("the method " + std::string(methodIdentifier(method)) + " is not written", ErrorCode::Usage);
    }
    if (level < minLevel || level > maxLevel) fail("the compression level must be 1 to 9", ErrorCode::Usage);
}

}  // namespace

ArchiveWriter::ArchiveWriter(ArchiveSink& sink, WriterOptions options) : sink_(sink), options_(std::move(options)) {
    checkCompression(options_.method, options_.level);
    if (options_.header.level < 0 || options_.header.level > 2) {
        fail("header level " + std::to_string(options_.header.level) + " is not written", ErrorCode::Usage);
    }
}

void ArchiveWriter::setCompression(CompType method, int level) {
    // startBody and completeBody read the method and level from options_ while a member is under
    // way, so a change in between would give it a body of one method and a header of another.
    if (entry_) fail("a member is begun and not ended", ErrorCode::Usage);
    checkCompression(method, level);
    options_.method = method;
    options_.level = level;
}

// The member being written: what its header needs and how far its body is.
struct ArchiveWriter::Entry {
    MemberDescription member;
    StoredPath path;
    std::vector<std::string> key;  // the stored path as paths_ holds it
    // Provisional from start() on; completeBody() fills in what the body turned out to be.
    BodyFacts body;
    AddResult result;
    // Where dropMember() cuts the archive off and end() rewrites the header.
    uint64_t headerStart = 0;
    uint64_t bodyStart = 0;
    size_t headerSize = 0;
    MemberSource* again = nullptr;  // a source that can start again, for the store
    size_t filled = 0;              // bytes of the first 64 KiB in buffer_
    uint64_t total = 0;
    // Covers the bytes up to a stop; storeAgain() computes a CRC of its own.
    uint16_t crc = 0;
    bool started = false;  // past the first 64 KiB: the body is going out
    bool stopped = false;  // the body reached the member's size: stored once its bytes are read again
    std::unique_ptr<ParallelEncoder> encoder;
};

// Defined here, where Entry is complete, because std::unique_ptr cannot delete an incomplete type.
ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::usable(const char* call) const {
    if (broken_) fail(std::string(call) + ": the archive is incomplete after a failure", ErrorCode::Usage);
    if (finished_) fail("the archive is finished", ErrorCode::Usage);
}

// Runs work that changes the sink or the open member. An exception may leave a header without its
// body, so the writer is marked broken and the member dropped before the exception goes on to the
// caller.
template <class Work>
auto ArchiveWriter::breaking(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        broken_ = true;
        entry_.reset();
        throw;
    }
}

// A source that cannot rewind is not remembered: its member is never stopped early, and past 64
// KiB it keeps its compressed body even if that is larger.
AddResult ArchiveWriter::add(const MemberDescription& member, MemberSource* source) {
    start(member, source != nullptr && source->rewindable() ? source : nullptr);
    std::exception_ptr sourceFailure;
    AddResult result = breaking([&] {
        if (entry_->result.written && member.type == MemberType::File && source != nullptr) {
            // The first 64 KiB are read in place; the piece past them comes in
            // a small buffer of its own, so that a member that ends exactly
            // there is known to end before its body starts.
            std::array<uint8_t, 4096> past{};
            while (!entry_->stopped) {
                const size_t filled = entry_->filled;
                // Until the head is full, the source reads to the very place where takeBytes()
                // would copy the bytes. Once the body has started the head has gone out, and the
                // whole buffer serves for reading.
                const std::span<uint8_t> into = entry_->started     ? std::span<uint8_t>(buffer_)
                                                : filled < headSize ? std::span<uint8_t>(buffer_).subspan(filled)
                                                                    : std::span<uint8_t>(past);
                size_t n = 0;
                try {
                    n = source->read(into);
                } catch (...) {
                    // Caught inside breaking(), so that a failed read does not break the writer:
                    // the member is cut off below and others can follow. A source that gives more
                    // or fewer bytes than announced does break it.
                    sourceFailure = std::current_exception();
                    return AddResult{};
                }
                if (n == 0) break;
                takeBytes(into.first(n));
            }
        }
        return end();
    });
    if (sourceFailure) {
        dropMember();
        std::rethrow_exception(sourceFailure);
    }
    return result;
}

// A small member compressed on a worker thread, by a writer of its own, into memory.
struct ArchiveWriter::Aside {
    std::unique_ptr<MemberSource> source;
    MemoryArchiveSink bytes;  // its header and body, as this writer would write them
    AddResult result;
    // Carried here instead of thrown through the future, so that the source still reaches the
    // report along with the failure.
    std::exception_ptr failure;
};

// Members queue in the order given. Small files are compressed on threads of their own while they
// wait; this thread takes the front entry, waits for it if need be, writes and reports it. The
// archive's order therefore does not depend on which thread is done first.
void ArchiveWriter::addInOrder(const std::vector<MemberDescription>& members, std::span<const size_t> order,
                               const SourceOpener& open, const OutcomeReport& report) {
    const unsigned threads = std::clamp(options_.threads, 1u, ParallelEncoder::maxThreads);
    // Twice the threads members ahead, so that a slow one holds up only the writing.
    const size_t aheadLimit = 2 * size_t{threads};
    // An encoder per thread that compresses aside, kept from member to member
    // (its tables are not made and faulted in again for each); a member waits
    // for a free one.
    std::vector<KeptEncoder> encoders(threads);
    // Points into encoders, which has its full size from the start and is not resized, so the
    // pointers stay valid.
    std::vector<KeptEncoder*> freeEncoders;
    for (KeptEncoder& kept : encoders) freeEncoders.push_back(&kept);
    std::mutex encodersLock;
    std::condition_variable encoderFreed;
    WriterOptions asideOptions = options_;
    // The threads are already shared out among members, so each of these writers gets one.
    asideOptions.threads = 1;
    // A file of unknown size is written in turn, as it could turn out to be of any length.
    const auto goesAside = [&](const MemberDescription& member) {
        return threads > 1 && member.type == MemberType::File && member.size &&
               *member.size <= ParallelEncoder::stretchBytes;
    };
    const auto compressAside = [&](size_t index) {
        auto aside = std::make_unique<Aside>();
        KeptEncoder* kept = nullptr;
        {
            std::unique_lock lock(encodersLock);
            // More members can be under way than there are encoders: with 4 threads, 8 may be
            // queued, of which 4 compress and 4 wait here. The source is opened after the wait,
            // not before.
            encoderFreed.wait(lock, [&] { return !freeEncoders.empty(); });
            kept = freeEncoders.back();
            freeEncoders.pop_back();
        }
        try {
            aside->source = open(index, true);
            ArchiveWriter writer(aside->bytes, asideOptions);
            writer.callerEncoder_ = kept;
            aside->result = writer.add(members[index], aside->source.get());
        } catch (...) {
            // Nothing may escape before the encoder is given back, or a thread waiting for one
            // could wait for ever.
            aside->failure = std::current_exception();
        }
        {
            const std::lock_guard lock(encodersLock);
            freeEncoders.push_back(kept);
        }
        encoderFreed.notify_one();
        return aside;
    };
    struct Ahead {
        size_t index;
        std::future<std::unique_ptr<Aside>> aside;  // none: written in turn on this thread
    };
    // Declared after everything the workers use, so that an early exit waits for them first.
    std::deque<Ahead> ahead;
    size_t next = 0;
    while (next < order.size() || !ahead.empty()) {
        while (next < order.size() && ahead.size() < aheadLimit) {
            const size_t index = order[next++];
            Ahead entry{index, {}};
            // The async policy is named because the default one may put the work off until get(),
            // on this thread.
            if (goesAside(members[index])) entry.aside = std::async(std::launch::async, compressAside, index);
            ahead.push_back(std::move(entry));
        }
        Ahead entry = std::move(ahead.front());
        ahead.pop_front();
        const MemberDescription& member = members[entry.index];
        MemberOutcome outcome;
        outcome.index = entry.index;
        // Both owners live outside the branches, since outcome.source points into one of them
        // until report() returns. It is null if opening failed.
        std::unique_ptr<Aside> aside;
        std::unique_ptr<MemberSource> source;
        if (entry.aside.valid()) {
            aside = entry.aside.get();
            outcome.source = aside->source.get();
            // The failed member never reached this writer's sink, so the archive goes on without
            // it.
            if (aside->failure) {
                outcome.failure = aside->failure;
            } else {
                outcome.result = std::move(aside->result);
                writeAside(member, *aside, outcome.result);
            }
        } else {
            try {
                if (member.type == MemberType::File) source = open(entry.index, false);
                outcome.source = source.get();
                outcome.result = add(member, source.get());
            } catch (...) {
                // With the writer still whole, the failure belongs to this member alone, such as a
                // source that did not open, and is reported. A broken writer cannot take the
                // members after it, so the loop ends.
                if (broken_) throw;
                outcome.failure = std::current_exception();
            }
        }
        report(outcome);
    }
}

void ArchiveWriter::writeAside(const MemberDescription& member, Aside& aside, AddResult& result) {
    usable("add");
    std::vector<std::string> key = pathKey(storedPath(member, options_.header.names, options_.header.toCp932));
    // The writer that made these bytes had a path set of its own and could not know of duplicates
    // in this archive.
    if (paths_.contains(key)) {
        // Skipped as add() skips it, with the same warnings.
        start(member, nullptr);
        result = end();
        return;
    }
    // The bytes are one header and its body with no end mark, because compressAside never calls
    // finish(). They can be appended as they are.
    breaking([&] { sink_.put(aside.bytes.bytes()); });
    paths_.insert(std::move(key));
}

// Needs a member whose header was written; add() gets here only after reading from its source,
// which it does not do for a skipped one. Erasing the path lets a later member use it.
void ArchiveWriter::dropMember() {
    breaking([&] { sink_.truncate(entry_->headerStart); });
    paths_.erase(entry_->key);
    entry_.reset();
}

void ArchiveWriter::begin(const MemberDescription& member) { start(member, nullptr); }

void ArchiveWriter::start(const MemberDescription& member, MemberSource* again) {
    usable("begin");
    if (entry_) fail("begin: a member is begun and not ended", ErrorCode::Usage);
    auto entry = std::make_unique<Entry>();
    entry->member = member;
    entry->again = again;
    entry->path = storedPath(member, options_.header.names, options_.header.toCp932);
    const StoredPath& path = entry->path;
    AddResult& result = entry->result;
    if (!path.warning.empty()) result.warnings.push_back(path.warning);
    if (options_.header.level == 0 && path.codePage != 0) {
        result.warnings.push_back(shown(member) + ": level 0 cannot name the code page of a non-ASCII path");
    }
    std::vector<std::string> key = pathKey(path);
    if (paths_.contains(key)) {
        result.warnings.push_back(shown(member) + ": a member of the same path is already in the archive; skipped");
        // A skipped member is still open, with result.written false: write() and end() work as
        // usual, but nothing reaches the sink.
        entry_ = std::move(entry);
        return;
    }
    BodyFacts& body = entry->body;
    if (member.type != MemberType::File) {
        body.method = CompType::LHD;
    } else {
        body.method = options_.method;
        // An unknown size stands as 0 until end() rewrites the header.
        body.origSize = member.size.value_or(0);
        // 4294967295 still fits 32 bits; from 4294967296 on the member is large. This has to be
        // settled now, since the header must keep its length when it is rewritten.
        body.large = member.size && *member.size > 0xFFFFFFFF;
    }
    // Built before anything is written: a member that does not fit leaves the archive as it was.
    const std::vector<uint8_t> header = buildHeader(member, path, body, options_.header);
    breaking([&] {
        entry->headerStart = sink_.position();
        entry->headerSize = header.size();
        sink_.put(header);
        entry->bodyStart = sink_.position();
    });
    entry->key = key;
    paths_.insert(std::move(key));
    result.written = true;
    buffer_.resize(headSize);
    entry_ = std::move(entry);
}

void ArchiveWriter::write(std::span<const uint8_t> bytes) {
    usable("write");
    if (!entry_) fail("write: no member is begun", ErrorCode::Usage);
    if (bytes.empty()) return;
    // Checked outside breaking(), so that this misuse leaves both the member and the archive
    // usable.
    if (entry_->member.type != MemberType::File) {
        fail("write: " + shown(entry_->member) + " is not a file and takes no bytes", ErrorCode::Usage);
    }
    breaking([&] { takeBytes(bytes); });
}

void ArchiveWriter::takeBytes(std::span<const uint8_t> bytes) {
    Entry& e = *entry_;
    if (!e.result.written) return;  // skipped: the bytes go nowhere
    e.total += bytes.size();
    // Tested before the bytes are used, so nothing beyond the announced size goes out.
    if (e.member.size && e.total > *e.member.size) changedSize(e.member, e.total, *e.member.size);
    if (e.stopped) return;  // to be read again from the source: only counted
    e.crc = crc16Update(e.crc, bytes);
    if (!e.started) {
        // With 60000 bytes held and 8000 coming, 5536 fill the head; startBody() sends it off and
        // the other 2464 follow below.
        const size_t into = std::min(bytes.size(), headSize - e.filled);
        // add() has already read the bytes into place. For others memmove is used, which allows
        // the ranges to overlap.
        if (bytes.data() != buffer_.data() + e.filled) std::memmove(buffer_.data() + e.filled, bytes.data(), into);
        e.filled += into;
        bytes = bytes.subspan(into);
        // A head that is exactly full does not start the body: that takes one byte more, and a
        // member of 64 KiB stays wholly in memory.
        if (bytes.empty()) return;
        startBody();
    }
    // Without an encoder the body is being stored, and the bytes go out as they came.
    if (!e.encoder) {
        sink_.put(bytes);
        return;
    }
    e.encoder->write(bytes, sink_);
    // Compressing stops once the body is no smaller than the member can be stored.
    e.stopped = e.again != nullptr && e.member.size && e.encoder->bytesOut() >= *e.member.size;
}

// The member goes past its first 64 KiB: they go out, and the rest follows them.
void ArchiveWriter::startBody() {
    Entry& e = *entry_;
    e.started = true;
    const std::span<const uint8_t> head(buffer_.data(), e.filled);
    if (!e.member.size) e.body.large = false;
    if (options_.method == CompType::LH0) {
        sink_.put(head);
        return;
    }
    e.encoder =
        std::make_unique<ParallelEncoder>(options_.method, options_.level, options_.threads, &pool_, callerEncoder_);
    e.encoder->write(head, sink_);
    e.stopped = e.again != nullptr && e.member.size && e.encoder->bytesOut() >= *e.member.size;
}

AddResult ArchiveWriter::end() {
    usable("end");
    if (!entry_) fail("end: no member is begun", ErrorCode::Usage);
    return breaking([&] {
        Entry& e = *entry_;
        if (e.result.written && e.member.type == MemberType::File) {
            completeBody();
            // Built again from the final facts and written over the first one. The body follows
            // directly, so a header of another length would overwrite it or leave a gap.
            const std::vector<uint8_t> header = buildHeader(e.member, e.path, e.body, options_.header);
            if (header.size() != e.headerSize) fail("a header changed its size", ErrorCode::Usage);
            sink_.rewrite(e.headerStart, header);
        }
        AddResult result = std::move(e.result);
        result.method = e.body.method;
        result.origSize = e.body.origSize;
        result.compSize = e.body.compSize;
        entry_.reset();
        return result;
    });
}

// Finishes the body and settles method, sizes and CRC for the final header. Compressed data stays
// if it is smaller than the original; otherwise the member is stored, from buffer_ or by reading
// the source again.
void ArchiveWriter::completeBody() {
    Entry& e = *entry_;
    BodyFacts& body = e.body;
    // The total is not compared here, as reading ended early; storeAgain() checks the size itself.
    if (e.stopped) {
        e.encoder.reset();
        sink_.truncate(e.bodyStart);
        body.method = CompType::LH0;
        storeAgain(*e.again);
        return;
    }
    if (e.member.size && e.total != *e.member.size) changedSize(e.member, e.total, *e.member.size);
    body.origSize = e.total;
    body.crc = e.crc;
    const std::span<const uint8_t> head(buffer_.data(), e.filled);
    // A body takes at least 7 bytes: up to 7 bytes are always stored.
    if (!e.started && (options_.method == CompType::LH0 || e.filled <= 7)) {
        sink_.put(head);
        body.method = CompType::LH0;
        body.compSize = e.total;
        return;
    }
    // The whole member is still in buffer_ and is compressed in one go.
    if (!e.started) {
        e.encoder = std::make_unique<ParallelEncoder>(options_.method, options_.level, options_.threads, &pool_,
                                                      callerEncoder_);
        e.encoder->write(head, sink_);
    }
    if (e.encoder) {
        e.encoder->finish(sink_);
        e.encoder.reset();
    }
    body.compSize = sink_.position() - e.bodyStart;
    body.method = options_.method;
    // Equal size is not enough: 1000 bytes that compress to 1000 are stored.
    if (options_.method == CompType::LH0 || body.compSize < e.total) return;
    if (!e.started) {
        sink_.truncate(e.bodyStart);
        sink_.put(head);
    } else if (e.again != nullptr) {
        sink_.truncate(e.bodyStart);
        storeAgain(*e.again);
    } else {
        return;  // the bytes are gone: the body stays as it is
    }
    body.method = CompType::LH0;
    body.compSize = e.total;
}

// Size and CRC are taken anew from this reading, so that the header describes the bytes stored
// even if the source gives others than the first time. buffer_ can be overwritten, as the head
// went out long before.
void ArchiveWriter::storeAgain(MemberSource& source) {
    const MemberDescription& member = entry_->member;
    BodyFacts& body = entry_->body;
    source.rewind();
    uint16_t crc = 0;
    uint64_t total = 0;
    for (;;) {
        const size_t n = source.read(buffer_);
        if (n == 0) break;
        const std::span<const uint8_t> piece(buffer_.data(), n);
        sink_.put(piece);
        crc = crc16Update(crc, piece);
        total += n;
        if (member.size && total > *member.size) changedSize(member, total, *member.size);
    }
    if (member.size && total != *member.size) changedSize(member, total, *member.size);
    body.compSize = total;
    body.origSize = total;
    body.crc = crc;
}

void ArchiveWriter::finish() {
    usable("finish");
    if (entry_) fail("finish: a member is begun and not ended", ErrorCode::Usage);
    breaking([&] {
        // A zero byte where the next header would begin marks the end of the archive.
        const uint8_t end = 0;
        sink_.put(std::span(&end, 1));
    });
    // Set after the byte is out, so a failed write leaves the writer broken, not finished.
    finished_ = true;
}

}  // namespace lhx
