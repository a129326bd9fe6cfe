#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "common/Error.h"
#include "format/names/NameCodec.h"

namespace Progress {
namespace {

// One character of the path as the line shows it, and the columns it takes.
struct Glyph {
    std::string text;
    size_t columns;
};

// The UTF-8 sequence length a lead byte announces; 0 for a byte that leads none.
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Nothing in it can move the cursor but as counted: control characters (C0,
// DEL and the C1 range, which some terminals obey in UTF-8) are written out as
// every printed line shows them (lhx::escapeControlBytes), bytes outside UTF-8
// (raw names, their escapes) become '?'.
std::vector<Glyph> glyphsOf(std::string_view path) {
    const auto control = [](std::string_view character) {
        std::string shown = lhx::escapeControlBytes(character);
        const size_t columns = shown.size();
        return Glyph{std::move(shown), columns};
    };
    std::vector<Glyph> glyphs;
    for (size_t i = 0; i < path.size();) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                glyphs.push_back(control(path.substr(i, 1)));
            } else {
                glyphs.push_back({std::string(1, static_cast<char>(byte)), 1});
            }
            ++i;
            continue;
        }
        const size_t length = sequenceLength(byte);
        const std::string_view sequence = path.substr(i, length);
        const bool c1Control = byte == 0xC2 && sequence.size() == 2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
        if (length == 0 || sequence.size() < length || !lhx::isUtf8(sequence)) {
            glyphs.push_back({"?", 1});
            ++i;
            continue;
        }
        glyphs.push_back(c1Control ? control(sequence) : Glyph{std::string(sequence), 2});
        i += length;
    }
    return glyphs;
}

// The columns a line may take: one less than the width, so the cursor never
// reaches the last column, where some terminals wrap at once.
size_t roomIn(size_t columns) { return (columns == 0 ? defaultColumns : columns) - 1; }

}  // namespace

std::string byteCount(double bytes) {
    static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else {
        // 99.96 would round up to a fourth digit: shown as 100 then.
        std::snprintf(text, sizeof text, bytes < 99.95 ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    }
    return text;
}

size_t columnsOf(std::string_view text) {
    size_t columns = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A lead byte stands for the character's two columns, continuation bytes for none.
        if (byte < 0x80) {
            ++columns;
        } else if (byte >= 0xC0) {
            columns += 2;
        }
    }
    return columns;
}

std::string line(std::string_view path, uint64_t done, uint64_t total, std::optional<double> bytesPerSecond,
                 size_t columns, std::optional<unsigned> archivePercent) {
    const size_t room = roomIn(columns);
    // The percentage first: where even the counts must be cut, the rate goes first.
    std::string counts = archivePercent ? std::to_string(*archivePercent) + "%  " : std::string();
    counts += byteCount(static_cast<double>(done)) + " of " + byteCount(static_cast<double>(total));
    if (bytesPerSecond) counts += "  " + byteCount(*bytesPerSecond) + "/s";

    const std::vector<Glyph> glyphs = glyphsOf(path);
    size_t pathColumns = 0;
    for (const Glyph& g : glyphs) pathColumns += g.columns;
    const std::string separator = glyphs.empty() ? "" : "  ";
    if (pathColumns + separator.size() + counts.size() <= room) {
        std::string text;
        for (const Glyph& g : glyphs) text += g.text;
        return text + separator + counts;
    }
    // The path's end, which names the file, behind "...", if one character of it fits.
    static constexpr std::string_view cut = "...";
    const size_t fixed = cut.size() + separator.size() + counts.size();
    if (!glyphs.empty() && room > fixed) {
        size_t left = room - fixed;
        auto first = glyphs.end();
        while (first != glyphs.begin() && std::prev(first)->columns <= left) {
            --first;
            left -= first->columns;
        }
        if (first != glyphs.end()) {
            std::string text(cut);
            for (auto g = first; g != glyphs.end(); ++g) text += g->text;
            return text + separator + counts;
        }
    }
    return counts.substr(0, room);
}

unsigned archivePercent(uint64_t archiveBytes, ArchivePlace place, uint64_t done, uint64_t total) {
    if (archiveBytes == 0) return 100;
    // In floating point: the products of two 64-bit sizes need not fit in 64 bits.
    const double bodyRead = total == 0 ? 0.0
                                       : static_cast<double>(place.compressedBytes) *
                                             static_cast<double>(std::min(done, total)) / static_cast<double>(total);
    const double share = (static_cast<double>(place.headerOffset) + bodyRead) / static_cast<double>(archiveBytes);
    return static_cast<unsigned>(std::clamp(share * 100.0, 0.0, 100.0));
}

bool drawDue(uint64_t memberTotal, Clock::duration sinceArchiveStart, std::optional<Clock::duration> sinceLastDrawn) {
    if (memberTotal <= largeMemberBytes && sinceArchiveStart < slowArchive) return false;
    return !sinceLastDrawn || *sinceLastDrawn >= redrawInterval;
}

Meter::Meter(Terminal terminal) : terminal_(std::move(terminal)) { archiveStart_ = terminal_.now(); }

Meter::~Meter() { erase(); }

void Meter::startArchive(std::optional<uint64_t> archiveBytes) {
    archiveStart_ = terminal_.now();
    archiveBytes_ = archiveBytes;
}

void Meter::startMember(std::string path, uint64_t total, std::optional<ArchivePlace> place) {
    erase();
    place_ = place;
    path_ = std::move(path);
    total_ = total;
    done_ = 0;
    memberStart_ = terminal_.now();
}

void Meter::advance(uint64_t bytes) {
    done_ += bytes;
    const Clock::time_point now = terminal_.now();
    const std::optional<Clock::duration> sinceLastDrawn =
        lastDrawn_ ? std::optional<Clock::duration>(now - *lastDrawn_) : std::nullopt;
    if (drawDue(total_, now - archiveStart_, sinceLastDrawn)) draw(now);
}

void Meter::endMember() { erase(); }

void Meter::draw(Clock::time_point now) {
    const std::chrono::duration<double> elapsed = now - memberStart_;
    // Over less than one interval the rate says little: the first piece is
    // often read from the cache at many GiB/s.
    const std::optional<double> rate = now - memberStart_ >= redrawInterval
                                           ? std::optional<double>(static_cast<double>(done_) / elapsed.count())
                                           : std::nullopt;
    const size_t columns = terminal_.columns();
    const std::optional<unsigned> percent =
        archiveBytes_ && place_ ? std::optional<unsigned>(archivePercent(*archiveBytes_, *place_, done_, total_))
                                : std::nullopt;
    const std::string text = line(path_, done_, total_, rate, columns, percent);
    const size_t textColumns = columnsOf(text);
    // Blanks over what a longer line before left, within the width.
    const size_t covered = std::min(shownColumns_, roomIn(columns));
    const size_t blanks = covered > textColumns ? covered - textColumns : 0;
    std::string drawn = "\r";
    drawn += text;
    drawn.append(blanks, ' ');
    terminal_.write(drawn);
    shownColumns_ = std::max<size_t>(textColumns, 1);
    lastDrawn_ = now;
}

void Meter::erase() {
    if (shownColumns_ == 0) return;
    std::string blank(std::min(shownColumns_, roomIn(terminal_.columns())) + 2, ' ');
    blank.front() = blank.back() = '\r';
    terminal_.write(blank);
    shownColumns_ = 0;
}

MemberProgress::MemberProgress(Meter* meter, const lhx::Entry& entry, std::optional<uint64_t> headerOffset)
    : meter_(meter) {
    if (meter_ == nullptr) return;
    // A name that failed to decode fails later, where it always did; the line goes without it.
    const bool named = entry.directory.ok() && entry.fileName.ok();
    std::optional<ArchivePlace> place;
    if (headerOffset && entry.compSize.ok()) {
        place = ArchivePlace{*headerOffset, static_cast<uint64_t>(std::max<int64_t>(entry.compSize.get(), 0))};
    }
    meter_->startMember(named ? entry.path() : std::string(),
                        static_cast<uint64_t>(std::max<int64_t>(entry.origSize, 0)), place);
}

MemberProgress::~MemberProgress() {
    if (meter_ != nullptr) meter_->endMember();
}

}  // namespace Progress
