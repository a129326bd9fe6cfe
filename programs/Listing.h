// The listing of -l: one line per member, then one line of totals.
//
// The columns have fixed widths, so each line goes out as the walk reaches its
// member and the listing never holds more than one: original size, compressed
// size, the compressed size as a percentage of the original, the method
// identifier, the modification time in the local zone (ISO 8601 with the zone's
// offset), the header's CRC-16 and the member's path line. A value wider than
// its column pushes the rest of its line to the right; nothing is cut. Only
// header fields are read: a field the header cannot give raises its failure
// before any of the line is printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/Entry.h"
#include "format/Time.h"

namespace Listing {

struct Totals {
    uint64_t members = 0;
    uint64_t originalBytes = 0;    // of members whose size is not negative
    uint64_t compressedBytes = 0;  // likewise
};

// The member's line, without its line feed (Console::showLine ends it and shows
// its control characters escaped); its path column is the path line extraction prints.
std::string memberLine(const lhx::Entry& entry);
Totals addMember(Totals totals, const lhx::Entry& entry);
std::string totalsLine(const Totals& totals);

// -l -v: after the member's line, one line per fact its header records beyond
// the columns, each indented by four spaces and ending in a line feed:
// comment (as text, else its bytes in hex), Amiga protection, MS-DOS
// attributes other than 0x00 and 0x20, Unix mode and owner, OS-9 attributes,
// OS/2 and Windows creation and access times, and, once the member is
// decoded, its Mac type and creator. Without line feeds: Console::showLine
// ends them and shows their control characters escaped.
std::vector<std::string> detailLines(const lhx::Entry& entry, const std::optional<lhx::MacInfo>& mac = std::nullopt);

// The compressed size in percent of the original, to one decimal ("29.7%");
// "-" when the original size is 0 or either size is negative.
std::string ratio(int64_t originalBytes, int64_t compressedBytes);
// "2010-01-01T01:00:00+01:00": the instant utcSeconds shown at offsetSeconds from UTC.
std::string isoTime(int64_t utcSeconds, int32_t offsetSeconds);
using lhx::localOffset;

}  // namespace Listing
