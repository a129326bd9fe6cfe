// The archive writer: members one after another over an ArchiveSink, then
// the end marker. A pure transformation: the caller walks the disk, opens the
// files and hands each over as a description and a MemberSource.
//
// Job: for each member, a header (encode/MemberHeader.h), then its body: the
// bytes compressed with the chosen method, or stored ("-lh0-") when the
// compressed body would not be smaller; directories and links ("-lhd-") and
// empty files have none. finish() writes the end marker 0x00.
//
// How a body is written in bounded memory: the header goes out first with
// the fields the body decides (method, sizes, CRC-16) provisional, the body
// follows straight from the encoder, and the header is rewritten in place
// once the body is complete (its size never changes). When the body reaches
// the member's size, compressing stops: the sink is cut back to the body's
// start and the bytes are stored instead, read again from the start. That
// needs:
//   - a sink that can rewrite and cut back what it holds (ArchiveSink; a file
//     opened for reading and writing, or MemoryArchiveSink);
//   - a source that can start again (MemberSource::rewind), unless the whole
//     member fits in the first 64 KiB, which are kept in memory.
// A member whose source cannot start again and is longer than 64 KiB keeps
// its compressed body even when that is not smaller (every reader reads
// such a body; the store is a matter of size only).
//
// A member of unknown size (no MemberDescription::size) is read to the end of
// its source; it must stay below 4 GiB. A member of known size must give
// exactly that many bytes.
//
// Two ways to hand a member over, with one body path behind them: add() pulls
// the bytes from a MemberSource; begin(), write() and end() take them pushed
// in pieces of any size, as from a caller that produces them (such a member
// cannot start again: it is stored only while it fits the first 64 KiB).
//
// A member's body is compressed in stretches of 1 MiB on options.threads
// threads (encode/ParallelEncoder.h), a pool the members share. add() writes
// members one after another; addInOrder() compresses the next members of
// 1 MiB or less side by side on those threads, each by a writer of its own
// into memory, while the caller's thread writes them out in order: a member
// of one stretch compresses to the same bytes on any thread, so the archive
// is the same as add()'s one after another.
//
// Memory: the encoder's (per thread, a stretch's bytes and bits and about
// 2.5 MiB, with the optimal parse 8 MiB more, encode/ParallelEncoder.h), a
// 64 KiB buffer, one header, and the stored paths written so far (to find a
// second member of the same path). addInOrder() adds, per thread, a small
// member's encoder, and up to twice the threads small members held in memory
// (their bytes, then their header and body).
//
// A begin() or add() that fails on the member's description (a path
// refused, a member that does not fit the header level) writes nothing and
// leaves the writer as it was; so does an add() whose source fails to read
// (the sink is cut back to where the member began, and the failure raised).
// Any other failure breaks the writer: the sink holds an incomplete archive
// that the caller must discard, and every later call fails.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "encode/ByteSink.h"
#include "encode/MemberHeader.h"
#include "encode/ParallelEncoder.h"
#include "format/Methods.h"

namespace lhx {

// Where an archive goes: bytes appended in order, with a way back to rewrite
// a header and to drop a body that is stored instead.
class ArchiveSink : public ByteSink {
public:
    // The number of bytes the sink holds: where the next put() lands.
    virtual uint64_t position() const = 0;
    // Overwrites bytes already put, from offset; offset + size must not pass position().
    virtual void rewrite(uint64_t offset, std::span<const uint8_t> bytes) = 0;
    // Drops every byte from offset on (offset at most position()).
    virtual void truncate(uint64_t offset) = 0;

protected:
    ~ArchiveSink() = default;
};

// An ArchiveSink in memory, for tests and small archives.
class MemoryArchiveSink final : public ArchiveSink {
public:
    void put(std::span<const uint8_t> bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    uint64_t position() const override { return bytes_.size(); }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override;
    void truncate(uint64_t offset) override { bytes_.resize(static_cast<size_t>(offset)); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A file's bytes, pulled in pieces.
class MemberSource {
public:
    // Copies the next bytes into `into`, as many as it holds or fewer; 0 at the end.
    virtual size_t read(std::span<uint8_t> into) = 0;
    // Whether rewind() works (a file: yes; a pipe: no). Asked before the body is written.
    virtual bool rewindable() const { return false; }
    // Starts again from the first byte; called only when rewindable().
    virtual void rewind() {}

    virtual ~MemberSource() = default;  // owned through this class where a worker opens it
};

// Bytes in memory as a MemberSource (they must outlive it).
class MemorySource final : public MemberSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t read(std::span<uint8_t> into) override;
    bool rewindable() const override { return true; }
    void rewind() override { at_ = 0; }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

struct WriterOptions {
    CompType method = CompType::LH5;  // LH0, LH5, LH6 or LH7
    int level = 6;                    // the encoder's effort, 1 to 9
    HeaderOptions header;             // header level, names, attributes, times
    // Threads a member's body is compressed on (1: the caller's alone); the
    // archive's bytes are the same whatever their number.
    unsigned threads = 1;
};

// What add() did with a member.
struct AddResult {
    bool written = false;             // false: a member of the same stored path came before; nothing written
    CompType method = CompType::LH0;  // as written: "-lh0-" when stored, "-lhd-" for directories and links
    uint64_t origSize = 0;
    uint64_t compSize = 0;
    std::vector<std::string> warnings;  // stored, but with something the caller should be told
};

// The members' order in the archive: a depth-first walk of the tree their
// paths form, a directory before what it holds, the entries of a directory
// sorted by the bytes of their names. Gives the indices of `members` in that order.
std::vector<size_t> memberOrder(const std::vector<MemberDescription>& members);

// How a member handed to addInOrder() ended, told in order.
struct MemberOutcome {
    size_t index = 0;                // in the members given
    AddResult result;                // when no failure
    std::exception_ptr failure;      // nothing of the member was written; the writer goes on
    MemberSource* source = nullptr;  // the one opened for it, if any (alive until the report returns)
};

// Opens a file member's source; on a worker thread when `aside`, otherwise
// on the caller's. May fail (the member is then reported with the failure).
using SourceOpener = std::function<std::unique_ptr<MemberSource>(size_t index, bool aside)>;
using OutcomeReport = std::function<void(MemberOutcome& outcome)>;

class ArchiveWriter {
public:
    // Fails (lhx::Error, Usage) for a method other than LH0, LH5, LH6, LH7, an
    // effort outside 1 to 9, a header level other than 0, 1, 2.
    ArchiveWriter(ArchiveSink& sink, WriterOptions options);

    // Writes one member. Directories and links take no source (nullptr). A
    // file's bytes come from `source` (nullptr: no bytes). Fails (lhx::Error)
    // for a path refused (storedPath), a member that does not fit the header
    // level, a source that gives a number of bytes other than the size
    // announced, and for whatever the sink or the source raise.
    AddResult add(const MemberDescription& member, MemberSource* source);

    // Writes members[order[0]], members[order[1]], ... as add() would, and the
    // same bytes, reporting each in that order once it is written or left out
    // (a failure of add() that leaves the writer as it was, or of `open`).
    // Files of known size up to ParallelEncoder::stretchBytes are opened and
    // compressed ahead on options.threads threads; the others in turn, on the
    // caller's thread. A failure that breaks the writer, and whatever
    // `report` raises, is raised here once the members ahead are done.
    void addInOrder(const std::vector<MemberDescription>& members, std::span<const size_t> order,
                    const SourceOpener& open, const OutcomeReport& report);

    // Starts a member whose bytes the caller pushes with write(), and which
    // end() completes; the failures of add(). Directories and links are
    // written whole here: end() only reports them. A member of the same
    // stored path as one before is written nowhere: its bytes are taken and
    // dropped, and end() says it was skipped.
    void begin(const MemberDescription& member);
    // More bytes of the member begun (none for a directory or a link). Fails
    // (Usage) outside a member, and as add() for bytes beyond the size announced.
    void write(std::span<const uint8_t> bytes);
    // Completes the member begun: its body, and its header rewritten with the
    // body's facts. Fails (Usage) outside a member, and as add() for fewer
    // bytes than announced.
    AddResult end();
    // Whether a member is begun and not ended.
    bool inMember() const { return entry_ != nullptr; }
    // Whether a failure has broken the writer (see above).
    bool broken() const { return broken_; }

    // The method and effort of the members added or begun from now on, checked
    // as the constructor checks them. Fails (Usage) inside a member.
    void setCompression(CompType method, int level);

    // Writes the end marker. Nothing may be added after it; fails (Usage)
    // inside a member.
    void finish();

    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

private:
    struct Entry;

    void start(const MemberDescription& member, MemberSource* again);
    struct Aside;
    void writeAside(const MemberDescription& member, Aside& aside, AddResult& result);
    void dropMember();  // the member begun, cut back out of the sink
    void takeBytes(std::span<const uint8_t> bytes);
    void startBody();
    void completeBody();
    void storeAgain(MemberSource& source);
    void usable(const char* call) const;
    template <class Work>
    auto breaking(Work work) -> decltype(work());

    ArchiveSink& sink_;
    WriterOptions options_;
    std::set<std::vector<std::string>> paths_;
    std::vector<uint8_t> buffer_;  // the first 64 KiB of a member's bytes, then pieces read for add()
    // The threads that compress the stretches of every member, made with the
    // first member of two stretches; before entry_, so that it outlives it.
    StretchPoolPtr pool_;
    // The encoder of this thread's stretches, kept from member to member; a
    // writer compressing a member aside uses its worker's instead.
    KeptEncoder ownCallerEncoder_;
    KeptEncoder* callerEncoder_ = &ownCallerEncoder_;
    std::unique_ptr<Entry> entry_;
    bool finished_ = false;
    bool broken_ = false;
};

}  // namespace lhx
