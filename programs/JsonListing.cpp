/*
 * Builds each JSON record as an ordered object, so that keys appear in the order they are assigned
 * here, and returns it as one finished line. Names and messages pass through text(), and every
 * record leaves through line(), which settles encoding and line breaks. Header fields that may
 * raise when read go through orNull(), so a damaged header still gives a full set of keys. Nothing
 * is printed or kept between calls: the caller holds the running totals, passes them through
 * addMember() for each member and hands them to totalsObject().
 */
#include "JsonListing.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "Listing.h"
#include "platform/TextConversion.h"

namespace JsonListing {
namespace {

using Json = nlohmann::ordered_json;

// Text of the program as bytes (on Windows a raw name is kept escaped inside
// the program); dump() turns whatever is no UTF-8 into U+FFFD.
Json text(const std::string& programText) { return lhx::TextConversion::outputBytes(programText); }

// An indent of -1 keeps the object on one line, and line feeds inside strings are escaped, so the
// one appended here is the only raw one. The replace handler matters: the default handler throws
// on bytes that are not UTF-8.
std::string line(const Json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The value of a field, or null where its bytes were spoiled.
template <class F>
Json orNull(F field) {
    // The field has to be read inside the callable; read beforehand, it would raise outside this
    // try. Other exceptions, such as a failed allocation, pass through.
    try {
        return field();
    } catch (const lhx::Error&) {
        return nullptr;
    }
}

using lhx::hexBytes;

const char* kindName(lhx::MemberKind kind) {
    switch (kind) {
    case lhx::MemberKind::Directory:
        return "directory";
    case lhx::MemberKind::Link:
        return "link";
    case lhx::MemberKind::File:
        break;
    }
    // Reached for File. With no default label above, compilers can warn when a new kind is left
    // out of the switch.
    return "file";
}

// The failure's code as lhx_error_name() names it.
const char* codeName(const lhx::Error& failure) { return lhx::errorCodeName(static_cast<int>(failure.code())); }

// Always four digits, in lower case: 0x1F gives "001f". The text listing prints its CRCs in upper
// case.
std::string crcHex(uint16_t crc) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(crc));
    return hex;
}

// Null stands for absence alone: a recorded 0 is written as 0.
template <class T>
Json optionalNumber(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The formatter runs only on a value that is there, so it needs no case for an absent one.
template <class T, class F>
Json optionalText(const std::optional<T>& value, F form) {
    return value ? Json(form(*value)) : Json(nullptr);
}

// What the header records beyond names, sizes and time; each key null where it records nothing.
void addRecordedFields(Json& o, const lhx::Entry& entry, const std::optional<lhx::MacInfo>& mac) {
    // Number and flag text come from the same optional, so the two keys are null together or set
    // together. The same holds for the OS-9 pair below.
    o["amiga_protection"] = optionalNumber(entry.amigaProtection);
    o["amiga_flags"] = optionalText(entry.amigaProtection, lhx::amigaFlags);
    const auto name = [](const std::string& value) { return text(value); };
    o["unix_user"] = optionalText(entry.unixUser, name);
    o["unix_group"] = optionalText(entry.unixGroup, name);
    o["os9_attributes"] = optionalNumber(entry.os9Attributes);
    o["os9_flags"] = optionalText(entry.os9Attributes, lhx::os9Flags);
    const std::optional<lhx::MemberComment>& comment = entry.comment;
    // The bytes are given even when the comment has no decoded text, so this key can hold hex
    // while comment_text is null.
    o["comment"] = comment ? Json(hexBytes(comment->bytes)) : Json(nullptr);
    o["comment_text"] = comment ? optionalText(comment->text, name) : Json(nullptr);
    const std::optional<lhx::WindowsTimes>& windows = entry.windowsTimes;
    // The member pointer selects one of the three times. A missing record and a single missing
    // time both end as null.
    const auto windowsTime = [&](auto field) {
        return windows ? optionalText((*windows).*field, lhx::windowsIsoTime) : Json(nullptr);
    };
    o["windows_created"] = windowsTime(&lhx::WindowsTimes::created);
    o["windows_modified"] = windowsTime(&lhx::WindowsTimes::modified);
    o["windows_accessed"] = windowsTime(&lhx::WindowsTimes::accessed);
    const std::optional<lhx::Os2Info>& os2 = entry.os2;
    o["os2_attributes"] = os2 ? Json(os2->attributes) : Json(nullptr);
    o["os2_created"] = os2 ? optionalText(os2->created, utcIsoTime) : Json(nullptr);
    o["os2_accessed"] = os2 ? optionalText(os2->accessed, utcIsoTime) : Json(nullptr);
    // Converted before text(), because raw bytes above 0x7F that form no UTF-8 would come out as
    // U+FFFD.
    const auto macRoman = [](const std::string& bytes) { return text(lhx::macRomanText(bytes)); };
    o["mac_type"] = mac ? macRoman(mac->type) : Json(nullptr);
    o["mac_creator"] = mac ? macRoman(mac->creator) : Json(nullptr);
    o["mac_finder_flags"] = mac ? Json(mac->finderFlags) : Json(nullptr);
    o["mac_created"] = mac ? Json(lhx::macIsoTime(mac->created)) : Json(nullptr);
    o["mac_modified"] = mac ? Json(lhx::macIsoTime(mac->modified)) : Json(nullptr);
}

}  // namespace

std::string utcIsoTime(int64_t seconds) {
    // An offset of 0 makes the text end in the six characters "+00:00". The cut is counted from
    // the end because the year may have more than four digits: 0 gives
    // "1970-01-01T00:00:00+00:00", then "1970-01-01T00:00:00Z".
    std::string iso = Listing::isoTime(seconds, 0);
    return iso.substr(0, iso.size() - 6) + "Z";  // "+00:00"
}

std::string memberObject(const lhx::Entry& entry, const lhx::Error* failure, const std::optional<lhx::MacInfo>& mac) {
    Json o;
    o["path"] = orNull([&] { return text(lhx::withSlashes(entry.ownPath())); });
    o["raw_name"] = hexBytes(entry.rawName);
    o["kind"] = kindName(entry.kind);
    // Null has two causes here: the member has no link target, or reading it raised.
    o["link_target"] =
        orNull([&] { return entry.linkTarget() ? text(lhx::withSlashes(*entry.linkTarget())) : Json(nullptr); });
    o["method"] = text(entry.methodId);
    o["size"] = entry.origSize;
    o["compressed_size"] = orNull([&] { return Json(entry.compSize.get()); });
    o["crc16"] = orNull([&] { return Json(crcHex(entry.crc16.get())); });
    o["mtime"] = optionalNumber(entry.time);
    o["mtime_iso"] = entry.time ? Json(utcIsoTime(*entry.time)) : Json(nullptr);
    o["header_level"] = entry.level;
    // Level 0 has no system byte; one that is no printable character is no known system.
    o["os"] = orNull([&] {
        // At level 0 the field is not read at all, so it cannot raise there; the 0 put in its
        // place fails the range test below and becomes null.
        const int os = entry.level == 0 ? 0 : entry.osType.get();
        // The range admits printable ASCII only, so the one-character string is valid UTF-8 by
        // itself: 0x4D gives "M".
        return os >= 0x20 && os < 0x7F ? Json(std::string(1, static_cast<char>(os))) : Json(nullptr);
    });
    // get() may raise, and what it returns may itself be empty; both give null.
    o["dos_attributes"] = orNull([&] { return optionalNumber(entry.dosAttributes.get()); });
    o["unix_mode"] = optionalNumber(entry.unixMode);
    o["unix_uid"] = optionalNumber(entry.unixUid);
    o["unix_gid"] = optionalNumber(entry.unixGid);
    addRecordedFields(o, entry, mac);
    // The three keys hang on the same pointer, so code and message are null exactly when status is
    // "ok".
    o["status"] = failure ? "error" : "ok";
    o["code"] = failure ? Json(codeName(*failure)) : Json(nullptr);
    o["message"] = failure ? text(lhx::escapeControlBytes(failure->message())) : Json(nullptr);
    return line(o);
}

// A member counts even when its sizes do not. ok() is tested before get(), so a spoiled compressed
// size is left out instead of raising, and negative sizes are skipped because the cast would turn
// -1 into 18446744073709551615.
Totals addMember(Totals totals, const lhx::Entry& entry, bool failed) {
    ++totals.members;
    if (failed) ++totals.failed;
    if (entry.origSize >= 0) totals.originalBytes += static_cast<uint64_t>(entry.origSize);
    if (entry.compSize.ok() && entry.compSize.get() >= 0)
        totals.compressedBytes += static_cast<uint64_t>(entry.compSize.get());
    return totals;
}

std::string skippedObject(const lhx::SkippedBytes& skipped, const lhx::Error& why) {
    Json o;
    // The library reads a braced list as an object only while each element is a pair that starts
    // with a string; one element of another shape would make the whole value an array.
    o["skipped"] = {{"offset", skipped.offset},
                    {"bytes", skipped.bytes},
                    {"code", codeName(why)},
                    {"message", text(lhx::escapeControlBytes(why.message()))}};
    return line(o);
}

std::string totalsObject(const std::string& archive, const Totals& totals) {
    Json o;
    o["totals"] = {{"archive", text(archive)},
                   {"members", totals.members},
                   {"size", totals.originalBytes},
                   {"compressed_size", totals.compressedBytes},
                   {"failed", totals.failed}};
    return line(o);
}

std::string errorObject(const lhx::Error& failure) {
    Json o;
    o["error"] = text(lhx::escapeControlBytes(failure.message()));
    o["code"] = codeName(failure);
    return line(o);
}

std::string notFoundObject(const std::string& name) {
    Json o;
    o["not_found"] = text(name);
    return line(o);
}

// No orNull() is needed: these are plain values the caller has filled in, not header fields
// decoded on reading.
std::string writtenObject(const WrittenMember& member) {
    Json o;
    o["path"] = text(lhx::withSlashes(member.path));
    o["kind"] = kindName(member.kind);
    o["link_target"] = member.linkTarget ? text(lhx::withSlashes(*member.linkTarget)) : Json(nullptr);
    o["method"] = std::string(lhx::methodIdentifier(member.method));
    o["size"] = member.size;
    o["compressed_size"] = member.compressedSize;
    o["crc16"] = crcHex(member.crc16);
    return line(o);
}

}  // namespace JsonListing
