// Decodes later members of an archive on other threads while the walk deals
// with the current one (--threads above 1), so that every core has a member.
//
// The walk stays the one that decides: it reads every header, prints every
// line, and commits members strictly in archive order. This is only a second
// reader (its own file handle and input buffer) that walks the headers ahead,
// as a listing does, and hands members to worker threads, each with its own
// decoding state: extracting, into a temporary file with a hidden name directly
// below the output root (TemporaryFiles.h); testing, into nothing but the
// member check; printing, into a bounded queue of pieces that the walk copies
// to standard output in order. The walk then takes the member's outcome in place of decoding it.
//
// Invariants, so that every line, message, status and failure point is the
// sequential program's:
// - Only what is plainly a file member that the walk will decode is taken:
//   not a directory or link, a member the patterns leave, one whose path
//   cannot be made or leaves the root, a MacBinary candidate, a method without
//   a decoding, one of no bytes. The rest is the walk's, as without threads.
// - A decoding that failed counts as never made: the walk decodes the member
//   again itself, so the partial file and the message are what they always
//   were. Under -p the bytes before the failure are printed already, so the
//   failure is rethrown instead: the same bytes and header give the same one.
// - A member not yet started when the walk reaches it is the walk's too.
// - Once the look-ahead meets anything it cannot read (a damaged header, a
//   body of unknown size) it stops, and the rest is decoded in sequence.
// - Extracting, nothing is decoded ahead before the output root exists, so a
//   run that fails before its first file leaves no root behind.
// - A decoding that failed removes its file at once, and a failed write of
//   the walk's removes every file ahead (reclaimSpace), so that no member
//   decoded ahead takes space from one the walk writes: a full disk stops the
//   program at the same byte as without threads.
// - When the walk stops, however it stops, this object's end cancels every
//   decoding, joins the threads and removes every temporary file left. When
//   the program is interrupted instead (Interruption.h), the record of
//   Plan::temporaries removes them.
//
// Memory: at most `threads - 1` decodings run, each an input buffer, a
// method's state and one write buffer or a bounded queue (printBytesAhead);
// at most twice as many members wait, each a copy of its header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "FileSystem.h"
#include "platform/ArchiveFile.h"
#include "decode/Archive.h"
#include "MemberFilter.h"
#include "TemporaryFiles.h"

class MembersAhead {
public:
    static constexpr size_t printBytesAhead = size_t{1} << 18;  // of one member printed ahead

    // Where the members decoded ahead go.
    enum class Output {
        Files,           // temporary files below the output root, moved into place by the walk
        CheckOnly,       // nowhere: decoded for the member check alone
        StandardOutput,  // a bounded queue of pieces that the walk prints
    };

    struct Plan {
        std::string archive;  // the name, opened again by the look-ahead and every decoding
        uint64_t start = 0;   // where the archive starts in the file
        bool embedded = false;
        lhx::NameDecoder names;
        MemberFilter::Patterns select;
        Output output = Output::Files;
        std::string root;      // the output root (Files)
        unsigned threads = 2;  // the walk's own and the workers'
        // Files: where the temporary files are recorded for their removal on an
        // interruption (Interruption.h); none, when nothing interrupts the run.
        TemporaryFiles::Record* temporaries = nullptr;
    };

    // One member decoded ahead, as the walk takes it.
    class Decoded {
    public:
        // Files and CheckOnly: waits until the decoding is done; false when it
        // failed. Meanwhile `advance`, when given, takes the bytes decoded
        // since its last call (for the progress line), on the calling thread.
        bool succeeded(const std::function<void(uint64_t)>& advance = {});
        // The count and CRC-16 of the bytes decoded (once done).
        const lhx::DataCheck& check() const { return check_; }
        // A MacBinary member's Finder facts (once done).
        const std::optional<lhx::MacInfo>& macInfo() const { return macInfo_; }
        // StandardOutput: the next decoded bytes, waiting for them; empty when
        // they are complete. A failure of the decoding is thrown here, after
        // the bytes before it.
        std::span<const uint8_t> nextPiece();

    private:
        friend class MembersAhead;
        enum class State { Waiting, Running, Done };

        Decoded(MembersAhead& owner, uint64_t offset) : owner_(owner), offset_(offset) {}

        MembersAhead& owner_;
        uint64_t offset_;         // of the header, in the stream
        uint64_t bodyStart_ = 0;  // in the file
        uint64_t bodySize_ = 0;
        std::optional<lhx::Header> header_;
        std::optional<lhx::Entry> entry_;
        std::string temporary_;  // Files: below the root
        bool moved_ = false;     // the temporary file is in place
        std::atomic<bool> cancelled_ = false;
        std::atomic<uint64_t> decodedBytes_ = 0;
        uint64_t reportedBytes_ = 0;  // of decodedBytes_, handed to succeeded()'s `advance`
        // Under the owner's mutex:
        State state_ = State::Waiting;
        std::exception_ptr failure_;
        lhx::DataCheck check_;
        std::optional<lhx::MacInfo> macInfo_;
        std::deque<std::vector<uint8_t>> pieces_;  // StandardOutput
        size_t queuedBytes_ = 0;
        std::vector<uint8_t> handedOut_;  // StandardOutput: the piece nextPiece() returned last
    };

    explicit MembersAhead(Plan plan);
    ~MembersAhead();
    MembersAhead(const MembersAhead&) = delete;
    MembersAhead& operator=(const MembersAhead&) = delete;

    // For the member the walk is at (its header at `offset` of the stream):
    // first reads further headers and starts the decoding of those after it,
    // then gives this member's decoding, if one was started; none means the
    // walk decodes it itself. Valid until the next call.
    Decoded* take(uint64_t offset);
    // For the member the walk decodes itself, once its parents are made:
    // starts the decoding of those after it, which waited for the output root.
    void startAfter(uint64_t offset) { lookAhead(offset); }
    // Whether a member after `offset` whose body holds at least `bodyBytes`
    // is being decoded or waits for a worker: then the walk's member leaves
    // the other cores to it rather than decoding in pieces.
    bool decodesLargeAfter(uint64_t offset, uint64_t bodyBytes);
    // When a write of the walk's own fails (on any thread): the files of the
    // members decoded ahead may hold the space it needed, which the sequential
    // program would still have had. Cancels and removes every decoding ahead,
    // and from then on the walk decodes every member itself; true when there
    // was any to remove, and the write is worth trying again.
    bool reclaimSpace();
    // Files: renames the member's temporary file to `target`, whose place is
    // free; false when that cannot be done (the walk then decodes in place).
    bool moveInto(Decoded& decoded, const std::string& target);

private:
    void lookAhead(uint64_t current);
    std::unique_ptr<Decoded> planned(uint64_t offset);
    void work();
    void decode(Decoded& decoded);
    void push(Decoded& decoded, std::span<const uint8_t> piece);
    void drop(std::unique_lock<std::mutex>& lock, Decoded& decoded);  // cancels, waits, removes its file
    void removeTemporary(const Decoded& decoded) const;

    Plan plan_;
    std::string temporaryPrefix_;
    uint64_t made_ = 0;  // decodings planned, for the temporary names
    // The look-ahead, on the walk's thread; none once it stopped.
    std::optional<lhx::ArchiveFile> file_;
    std::optional<lhx::MemberSequence> headers_;
    bool rootExists_ = false;
    std::atomic<bool> reclaimed_ = false;  // nothing is decoded ahead any more

    std::mutex mutex_;
    std::condition_variable work_;                  // the workers wait on it for a member
    std::condition_variable progress_;              // a decoding ended, or a printed piece was taken
    std::deque<std::unique_ptr<Decoded>> members_;  // in archive order
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
