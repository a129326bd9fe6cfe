// The progress line: while a member's bytes are decoded, one line on the
// terminal of standard error names the member (its path line), the bytes done
// of its original size, the rate and, for an archive file, the share of its
// bytes read so far, so that a long member shows that work goes on and how
// much of the archive is left.
//
// When: only for a member larger than largeMemberBytes, or for any member once
// its archive has taken slowArchive; at most once per redrawInterval, counted
// over the whole run, so that a stream of small members costs no more than a
// large one. The clock is read once per decoded piece, never per byte.
//
// Where: the line is drawn only while a member is being decoded, that is after
// the member's path line went out and before the next line can; it is drawn
// over itself with a carriage return and erased (carriage return, blanks,
// carriage return) when the member ends, however it ends (MemberProgress is a
// scope). So when standard output is the same terminal, a path line never
// meets a visible progress line, and once lhx is done nothing of it is left.
// Only carriage returns and blanks are written: they work on every terminal and
// on the Windows console, without escape sequences.
//
// Fit: the line takes at most one column less than the terminal's width, the
// member's path cut at its front when needed, because a line that wraps can no
// longer be drawn over with a carriage return. Control characters in the path
// are shown as \xNN, bytes that are not UTF-8 as '?', and every character
// beyond ASCII counts two columns, as wide ones take on a terminal.
//
// No input or output here: the driver hands the meter a Terminal that writes
// to standard error, and the meter is the driver's object, passed to where the
// bytes are counted (OutputTree::Destination).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "format/Entry.h"

namespace Progress {

using Clock = std::chrono::steady_clock;

inline constexpr uint64_t largeMemberBytes = uint64_t{64} << 20;
inline constexpr Clock::duration slowArchive = std::chrono::seconds(2);
inline constexpr Clock::duration redrawInterval = std::chrono::milliseconds(100);
inline constexpr size_t defaultColumns = 80;  // when the terminal does not say

// A byte count as the line shows it: "512 B", "12.0 KiB", "65.0 MiB", "300 MiB"
// (one decimal below 100 of a unit).
std::string byteCount(double bytes);

// The line's text (no carriage return), at most columns - 1 columns wide;
// columns 0 means unknown (defaultColumns). The rate is left out when there is
// none, the archive's percentage ("42%", before the counts) when it is not known.
std::string line(std::string_view path, uint64_t done, uint64_t total, std::optional<double> bytesPerSecond,
                 size_t columns, std::optional<unsigned> archivePercent = std::nullopt);

// Where a member's bytes lie in its archive file, for the archive's percentage.
struct ArchivePlace {
    uint64_t headerOffset = 0;     // of the member's header in the file
    uint64_t compressedBytes = 0;  // of its body
};

// The share of the archive file's bytes read once `done` of the member's
// `total` decoded bytes are out, in whole percent (never above 100), counting
// the member's compressed bytes as read in step with its decoded ones.
unsigned archivePercent(uint64_t archiveBytes, ArchivePlace place, uint64_t done, uint64_t total);

// The columns the terminal gives text that line() made (characters beyond ASCII count two).
size_t columnsOf(std::string_view text);

// Whether the line is drawn now: for a large member or once the archive is
// slow, and not within redrawInterval of the last drawing (none yet: drawn).
bool drawDue(uint64_t memberTotal, Clock::duration sinceArchiveStart, std::optional<Clock::duration> sinceLastDrawn);

// Where the line goes.
struct Terminal {
    std::function<void(std::string_view)> write;  // never fails
    std::function<size_t()> columns;              // the width; 0 when unknown
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

class Meter {
public:
    explicit Meter(Terminal terminal);
    ~Meter();  // erases a line still shown
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    // archiveBytes: the archive file's size, where known (not for a pipe).
    void startArchive(std::optional<uint64_t> archiveBytes = std::nullopt);
    void startMember(std::string path, uint64_t total, std::optional<ArchivePlace> place = std::nullopt);
    void advance(uint64_t bytes);  // the member's next decoded bytes
    void endMember();              // erases the line, if it is shown

private:
    void draw(Clock::time_point now);
    void erase();

    Terminal terminal_;
    Clock::time_point archiveStart_;
    Clock::time_point memberStart_;
    std::optional<Clock::time_point> lastDrawn_;
    std::optional<uint64_t> archiveBytes_;
    std::optional<ArchivePlace> place_;
    std::string path_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    size_t shownColumns_ = 0;  // of the line on the terminal; 0 when none is shown
};

// One member's progress on `meter` (none: nothing at all), ended when the scope
// is left, by a failure too, so that the failure line starts on a clean line.
class MemberProgress {
public:
    // headerOffset: where the member's header lies in the archive file, when known.
    MemberProgress(Meter* meter, const lhx::Entry& entry, std::optional<uint64_t> headerOffset = std::nullopt);
    ~MemberProgress();
    MemberProgress(const MemberProgress&) = delete;
    MemberProgress& operator=(const MemberProgress&) = delete;

    void advance(uint64_t bytes) {
        if (meter_ != nullptr) meter_->advance(bytes);
    }

private:
    Meter* meter_;
};

}  // namespace Progress
