// The JSON Lines of --json, for -l and -t: one object per member as the walk
// reaches it, then one object of totals, or an error object where the walk
// stops. For -c: one object per member written, then the totals. Front-ends read standard output alone: with --json every failure is
// an object there, and nothing goes to standard error but what stops the
// program outside an archive (the command line, standard output itself).
//
// Every object is one line of valid UTF-8: names are the members' decoded
// text, and bytes that are no UTF-8 (a raw name) become U+FFFD, while
// raw_name keeps the stored bytes in hex. A header field whose bytes the
// archive spoiled is null, never a failure here; the object's status says
// whether the member failed, code the kind of failure (as lhx_error_name()
// names the C API's codes) and message why, as the failure line would say it
// without "lhx: ". Paths take '/' between levels, as the C API's. The schema
// is in the manual page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decode/Archive.h"
#include "format/Entry.h"
#include "format/Methods.h"

namespace JsonListing {

struct Totals {
    uint64_t members = 0;
    uint64_t originalBytes = 0;    // of members whose sizes can be read
    uint64_t compressedBytes = 0;  // likewise
    uint64_t failed = 0;
};

// The member's object and its line feed; failure: why the member failed, or
// null; mac: a MacBinary member's Finder facts, once its bytes are decoded.
std::string memberObject(const lhx::Entry& entry, const lhx::Error* failure,
                         const std::optional<lhx::MacInfo>& mac = std::nullopt);
Totals addMember(Totals totals, const lhx::Entry& entry, bool failed);
// {"skipped": {...}}: the walk searched past damaged bytes (-k) after `why`.
std::string skippedObject(const lhx::SkippedBytes& skipped, const lhx::Error& why);
std::string totalsObject(const std::string& archive, const Totals& totals);
// {"error": "<message>", "code": "<code>"}: the walk stopped.
std::string errorObject(const lhx::Error& failure);
// {"not_found": "<name>"}: a name that is no archive file.
std::string notFoundObject(const std::string& name);

// A member as -c wrote it, in the words of a member's object.
struct WrittenMember {
    std::string path;  // as printed ('\\' between levels); a link's own path
    lhx::MemberKind kind = lhx::MemberKind::File;
    std::optional<std::string> linkTarget;
    lhx::CompType method = lhx::CompType::LH0;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    uint16_t crc16 = 0;
};
// {"path", "kind", "link_target", "method", "size", "compressed_size", "crc16"}.
std::string writtenObject(const WrittenMember& member);

// "2010-01-01T00:00:00Z".
std::string utcIsoTime(int64_t seconds);

}  // namespace JsonListing
