#include "format/Header.h"

#include <algorithm>

#include "common/BitField.h"
#include "common/InputBuffer.h"
#include "format/Time.h"
#include "format/names/NameSources.h"

namespace lhx {
namespace {

// Reads a header from the stream while counting its offset from the header's first byte.
class HeaderBytes {
public:
    explicit HeaderBytes(InputBuffer& in) : in_(in) {}

    int64_t offset() const { return offset_; }

    int byte() {
        const int b = in_.getByte();
        if (b >= 0) ++offset_;
        return b;
    }

    // The unsigned little-endian value of the next n bytes, or nothing when they run out.
    std::optional<uint64_t> le(int n) {
        uint64_t value = 0;
        for (int i = 0; i < n; ++i) {
            const int b = byte();
            if (b < 0) return std::nullopt;
            value |= static_cast<uint64_t>(b) << (8 * i);
        }
        return value;
    }

    // Up to n bytes (fewer at the end of the archive).
    Bytes take(int64_t n) {
        Bytes bytes;
        while (static_cast<int64_t>(bytes.size()) < n) {
            const std::span<const uint8_t> piece = in_.take(static_cast<uint64_t>(n) - bytes.size());
            if (piece.empty()) break;
            bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
        offset_ += static_cast<int64_t>(bytes.size());
        return bytes;
    }

    void skip(int64_t n) {
        if (n > 0) offset_ += static_cast<int64_t>(in_.skip(static_cast<uint64_t>(n)));
    }
    void skipTo(int64_t target) { skip(target - offset_); }

    InputBuffer& input() { return in_; }

private:
    InputBuffer& in_;
    int64_t offset_ = 0;
};

Bytes cutAtNul(const Bytes& name) { return name.substr(0, name.find('\0')); }

std::string exhausted(std::string_view what, int64_t offset) {
    return "readHeader: archive ends inside the " + std::string(what) + " at header offset " + std::to_string(offset);
}

std::string missingByte(std::string_view what, int64_t offset) {
    return "readHeader: missing " + std::string(what) + " at header offset " + std::to_string(offset);
}

template <class T>
Deferred<T> numberField(std::optional<uint64_t> value, std::string_view what, int64_t offset) {
    if (!value) return Deferred<T>::failed(exhausted(what, offset));
    return static_cast<T>(*value);
}

Deferred<CompType> compTypeField(std::string_view identifier) {
    try {
        return toCompType(identifier);
    } catch (const Error& e) {
        return Deferred<CompType>::failed(e.message());
    }
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A name field of the chain in its own characters; absent and failed stay so.
Deferred<std::optional<Bytes>> decodedEntry(Deferred<std::optional<Bytes>> entry, const NameDecoder& names,
                                            const NameOrigin& origin,
                                            DecodedName (*decode)(std::string_view, const NameDecoder&,
                                                                  const NameOrigin&)) {
    if (!entry.ok() || !entry.get()) return entry;
    return std::optional<Bytes>(decode(*entry.get(), names, origin).text);
}

// The text is the decoding of the names; a decoding that leaves the stored
// bytes, and names kept raw, give none.
MemberComment memberComment(const Bytes& bytes, const NameDecoder& names, const NameOrigin& origin) {
    DecodedName decoded = decodeName(bytes, names, origin);
    if (names.mode == NameMode::Raw || decoded.encoding == NameEncoding::Raw) return {bytes, std::nullopt};
    return {bytes, std::move(decoded.text)};
}

// Entries found before a break in the chain are kept; what it hid stays absent.
std::optional<Bytes> foundEntry(uint8_t type, const ExtHeaders& chain) {
    const Deferred<std::optional<Bytes>> entry = lookupExt(type, chain);
    return entry.ok() ? entry.get() : std::nullopt;
}

// What the header says of its byte names' encoding: the writer's system and
// the code page of 0x46, which only the automatic choice uses.
NameOrigin nameOrigin(SystemClass system, const ExtHeaders& chain, const NameDecoder& names) {
    NameOrigin origin{system, std::nullopt};
    const std::optional<Bytes> codePage = foundEntry(0x46, chain);
    if (codePage && names.mode == NameMode::Auto) origin.codePage = statedCodePage(*codePage);
    return origin;
}

// A UTF-16 name replaces its byte counterpart wherever they stand in the chain;
// only a run that keeps every name as stored ignores it.
std::optional<Bytes> utf16Name(uint8_t type, const ExtHeaders& chain, const NameDecoder& names) {
    if (names.mode == NameMode::Raw) return std::nullopt;
    const std::optional<Bytes> entry = foundEntry(type, chain);
    if (!entry) return std::nullopt;
    return type == 0x44 ? utf16FileName(*entry) : utf16DirName(*entry);
}

SystemClass systemOf(const Deferred<char>& osType) {
    return osType.ok() ? systemClassOf(osType.get()) : SystemClass::Dos;
}

ExtendedFields extendedFields(const ExtHeaders& chain, const NameDecoder& names, SystemClass system) {
    ExtendedFields f;
    const Deferred<std::optional<Bytes>> attrEntry = lookupExt(0x40, chain);
    if (!attrEntry.ok()) {
        f.extAttr = Deferred<std::optional<DosFileAttr>>::failed(attrEntry.failure());
    } else if (!attrEntry.get()) {
        f.extAttr = std::optional<DosFileAttr>();
    } else if (attrEntry.get()->empty()) {
        f.extAttr =
            Deferred<std::optional<DosFileAttr>>::failed("readHeader: missing attribute byte in extended header 0x40");
    } else {
        f.extAttributeByte = static_cast<uint8_t>((*attrEntry.get())[0]);
        f.extAttr = std::optional<DosFileAttr>(makeDosFileAttr(*f.extAttributeByte));
    }
    const NameOrigin origin = nameOrigin(system, chain, names);
    const std::optional<Bytes> utf16File = utf16Name(0x44, chain, names);
    const std::optional<Bytes> utf16Dir = utf16Name(0x45, chain, names);
    f.fileName = utf16File ? utf16File : decodedEntry(lookupExt(0x01, chain), names, origin, decodeName);
    f.dirName = utf16Dir ? utf16Dir : decodedEntry(lookupExt(0x02, chain), names, origin, decodeDirName);
    f.rawFileName = foundEntry(0x01, chain);
    f.rawDirName = foundEntry(0x02, chain);
    f.unixMode = foundEntry(0x50, chain);
    f.unixOwner = foundEntry(0x51, chain);
    f.unixTime = lookupExt(0x54, chain);
    const auto decoded = [&](uint8_t type) -> std::optional<Bytes> {
        const std::optional<Bytes> entry = foundEntry(type, chain);
        if (!entry) return std::nullopt;
        return decodeName(*entry, names, origin).text;
    };
    f.unixUser = decoded(0x53);
    f.unixGroup = decoded(0x52);
    f.windowsTimes = foundEntry(0x41, chain);
    f.os2Info = foundEntry(0x7F, chain);
    f.os9Info = foundEntry(0xCC, chain);
    if (chain.comment) f.comment = memberComment(*chain.comment, names, origin);
    return f;
}

// The attribute of extended header 0x40 replaces the fixed part's.
Deferred<DosFileAttr> effectiveAttr(const ExtendedFields& ext, uint8_t fixedAttr) {
    if (!ext.extAttr.ok()) return Deferred<DosFileAttr>::failed(ext.extAttr.failure());
    return ext.extAttr.get().value_or(makeDosFileAttr(fixedAttr));
}

ExtHeaders brokenChain(const std::string& why) {
    ExtHeaders chain;
    chain.complete = Deferred<>::failed(why);
    chain.totalSize = Deferred<int64_t>::failed(why);
    return chain;
}

// Reads the size of the first extended header and the chain behind it.
ExtHeaders chainAt(HeaderBytes& h, int sizeWidth) {
    const int64_t at = h.offset();
    const std::optional<uint64_t> firstSize = h.le(sizeWidth);
    if (!firstSize) return brokenChain(exhausted("size of the first extended header", at));
    return readExtHeaders(sizeWidth, *firstSize, h.input());
}

// Whether a level-0 extension area is the one written on a Unix-like system
// ("U") or OS-9 ("K"). PMarc keeps a member's comment there, so its text must
// never be read as such an area.
bool hasUnixArea(const Lv0Header& h) {
    namespace at = HeaderLayout;
    const Bytes& area = h.extData;
    if (h.compType.ok() && isPmarc(h.compType.get())) return false;
    return static_cast<int64_t>(area.size()) >= at::unixAreaMinSize && (area[0] == 'U' || area[0] == 'K') &&
           area[1] == '\0';
}

// Level 0: an extension area that names its system by its first bytes.
bool hasArea(const Lv0Header& header, std::string_view mark, size_t minSize) {
    const Bytes& area = header.extData;
    return area.size() >= minSize && std::string_view(area).substr(0, mark.size()) == mark;
}

// The level-0 marks of a system other than AmigaOS.
bool markedAsNotAmiga(const Lv0Header& header) {
    using namespace std::string_view_literals;
    const std::string_view method(header.method);
    if (method == "-pm0-" || method == "-pm1-" || method == "-pm2-") return true;
    const auto unixArea = static_cast<size_t>(HeaderLayout::unixAreaMinSize);
    return hasArea(header, "U\0"sv, unixArea) || hasArea(header, "K\0"sv, unixArea) || hasOs9Area(header);
}

bool isAmigaLevel0(const Lv0Header& header, const ArchiveContext& context) {
    return (context.amigaProgram || context.amigaDeclared) && !markedAsNotAmiga(header);
}

// Extended header 0x42 gives both sizes in 64 bits; a larger value than the
// program can count is taken as the largest it can.
void applyLargeSizes(const ExtHeaders& chain, Lv2Header& v) {
    const Deferred<std::optional<Bytes>> entry = lookupExt(0x42, chain);
    if (!entry.ok() || !entry.get() || entry.get()->size() < 16) return;
    const auto le64 = [](const char* p) {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(p[i]);
        return static_cast<int64_t>(std::min<uint64_t>(value, INT64_MAX));
    };
    v.compSize = le64(entry.get()->data());
    v.origSize = le64(entry.get()->data() + 8);
}

}  // namespace

DosFileAttr makeDosFileAttr(uint8_t a) {
    return {(a & 0x01) != 0, (a & 0x02) != 0, (a & 0x04) != 0, (a & 0x08) != 0, (a & 0x10) != 0, (a & 0x20) != 0};
}

ExtHeaders readExtHeaders(int sizeWidth, uint64_t firstSize, InputBuffer& in) {
    HeaderBytes h(in);
    ExtHeaders chain;
    int64_t total = 0;
    for (uint64_t size = firstSize; size != 0;) {
        total += static_cast<int64_t>(size);
        const int type = h.byte();
        if (type < 0) {
            chain.complete = Deferred<>::failed(exhausted("type of an extended header", h.offset()));
            break;
        }
        const auto entryOverhead = static_cast<uint64_t>(sizeWidth) + 1;
        const int64_t dataSize = size > entryOverhead ? static_cast<int64_t>(size - entryOverhead) : 0;
        const auto kept = std::find(ExtHeaders::keptTypes.begin(), ExtHeaders::keptTypes.end(), type);
        const auto index = static_cast<size_t>(kept - ExtHeaders::keptTypes.begin());
        const bool wantedComment = (type == 0x3F || type == 0x71) && !chain.comment;
        const bool keep = kept != ExtHeaders::keptTypes.end() && !chain.first[index];
        if (wantedComment || keep) {
            if (dataSize > ExtHeaders::maxKeptSize) {
                chain.complete = Deferred<>::failed("readHeader: extended header of type " + std::to_string(type) +
                                                    " holds " + std::to_string(dataSize) + " bytes, more than " +
                                                    std::to_string(ExtHeaders::maxKeptSize));
                break;
            }
            Bytes data = h.take(dataSize);
            if (Bytes comment = cutAtNul(data); wantedComment && !comment.empty()) chain.comment = std::move(comment);
            if (keep) chain.first[index] = std::move(data);
        } else {
            h.skip(dataSize);
        }
        const int64_t at = h.offset();
        const std::optional<uint64_t> next = h.le(sizeWidth);
        if (!next) {
            chain.complete = Deferred<>::failed(exhausted("size of an extended header", at));
            break;
        }
        size = *next;
    }
    if (!chain.complete.ok()) {
        chain.totalSize = Deferred<int64_t>::failed(chain.complete.failure());
    } else {
        chain.totalSize = total;
    }
    return chain;
}

Deferred<std::optional<Bytes>> lookupExt(uint8_t type, const ExtHeaders& chain) {
    const auto kept = std::find(ExtHeaders::keptTypes.begin(), ExtHeaders::keptTypes.end(), type);
    if (kept != ExtHeaders::keptTypes.end()) {
        const std::optional<Bytes>& entry = chain.first[static_cast<size_t>(kept - ExtHeaders::keptTypes.begin())];
        if (entry) return entry;
    }
    if (!chain.complete.ok()) return Deferred<std::optional<Bytes>>::failed(chain.complete.failure());
    return std::optional<Bytes>();
}

int headerLevel(const Header& h) { return static_cast<int>(h.index()); }

CompType compType(const Header& h) {
    return std::visit([](const auto& v) { return v.compType.get(); }, h);
}

int64_t compSize(const Header& h) {
    return std::visit(
        [](const auto& v) -> int64_t {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv1Header>) {
                return v.compSize.get();
            } else {
                return v.compSize;
            }
        },
        h);
}

int64_t origSize(const Header& h) {
    return std::visit([](const auto& v) { return v.origSize; }, h);
}

uint16_t crc16(const Header& h) {
    return std::visit([](const auto& v) { return static_cast<uint16_t>(v.crc16.get()); }, h);
}

namespace {

size_t lastSeparator(const Bytes& path) { return path.find_last_of("\\/"); }

const ExtendedFields& extendedOf(const Header& h) {
    if (const auto* v1 = std::get_if<Lv1Header>(&h)) return v1->ext;
    if (const auto* v3 = std::get_if<Lv3Header>(&h)) return v3->ext;
    return std::get<Lv2Header>(h).ext;
}

// The file name, or nothing when the header has none; a level-0 name is what
// follows its last separator.
std::optional<Bytes> fileNameIfAny(const Header& h) {
    if (const auto* v0 = std::get_if<Lv0Header>(&h)) {
        const Bytes& path = v0->pathName.get();
        const size_t last = lastSeparator(path);
        return last == Bytes::npos ? path : path.substr(last + 1);
    }
    if (const auto* v1 = std::get_if<Lv1Header>(&h)) {
        if (!v1->pathName.get().empty()) return v1->pathName.get();
    }
    return extendedOf(h).fileName.get();
}

// The Unix seconds of a level-0 extension area written on a Unix-like system or OS-9.
std::optional<uint32_t> unixAreaTime(const Lv0Header& h) {
    if (!hasUnixArea(h)) return std::nullopt;
    return le32(reinterpret_cast<const uint8_t*>(h.extData.data()) + HeaderLayout::unixAreaTime);
}

// An MS-DOS date and time read as civil time in this machine's zone; nothing
// when a field holds a value no clock shows (month 0, February 30, second 60).
std::optional<int64_t> dosTimeToSeconds(uint32_t t) {
    if (t == 0) return std::nullopt;
    const auto field = [t](int first, int width) { return static_cast<int32_t>(bitField(first, width, t)); };
    const int32_t year = field(25, 7) + 1980;
    const int32_t month = field(21, 4);
    const int32_t day = field(16, 5);
    const int32_t hour = field(11, 5);
    const int32_t minute = field(5, 6);
    const int32_t second = field(0, 5) * 2;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 58) {
        return std::nullopt;
    }
    return localCivilToUtc(year, month, day, hour, minute, second);
}

Bytes replaceAll(Bytes text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

}  // namespace

Bytes dirPart(char sep, const Header& h) {
    if (const auto* v0 = std::get_if<Lv0Header>(&h)) {
        const Bytes& path = v0->pathName.get();
        const size_t last = lastSeparator(path);
        if (last == Bytes::npos) return {};
        return replaceAll(replaceAll(path.substr(0, last + 1), '/', sep), '\\', sep);
    }
    Bytes dir = replaceAll(extendedOf(h).dirName.get().value_or(Bytes()), '\xFF', sep);
    // Some archivers leave out the final 0xFF; the name is still a directory.
    if (!dir.empty() && dir.back() != sep) dir += sep;
    return dir;
}

Bytes fileNamePart(const Header& h) {
    std::optional<Bytes> name = fileNameIfAny(h);
    if (name) return std::move(*name);
    // A directory member may be all directory: "-lhd-", or a stored member of no bytes.
    const bool directoryForm = std::visit([](const auto& v) { return v.compType.ok(); }, h) &&
                               (compType(h) == CompType::LHD || (compType(h) == CompType::LH0 && origSize(h) == 0));
    if (!directoryForm) fail("fileNamePart: the header holds no file name");
    return {};
}

MemberKind memberKind(const Header& h) {
    // A header too damaged to tell is a file: its fault then surfaces where a
    // file member's would.
    try {
        if (!std::visit([](const auto& v) { return v.compType.ok(); }, h)) return MemberKind::File;
        const CompType type = compType(h);
        if (type == CompType::LHD) {
            const Bytes path = dirPart('\\', h) + fileNamePart(h);
            return path.find('|') == Bytes::npos ? MemberKind::Directory : MemberKind::Link;
        }
        if (type == CompType::LH0 && origSize(h) == 0) {
            const std::optional<Bytes> name = fileNameIfAny(h);
            if (!name || name->empty()) return MemberKind::Directory;
        }
    } catch (const Error&) {
    }
    return MemberKind::File;
}

std::optional<int64_t> memberTime(const Header& h) {
    // Which source wins: extended header 0x54, then a level-0 Unix area, then
    // the fixed part's stamp (MS-DOS time at levels 0 and 1, Unix seconds above).
    // A field the archive cut short leaves the time unknown.
    try {
        std::optional<int64_t> seconds;
        if (const auto* v0 = std::get_if<Lv0Header>(&h)) {
            const std::optional<uint32_t> unix = unixAreaTime(*v0);
            if (unix) {
                seconds = *unix;
            } else {
                seconds = dosTimeToSeconds(v0->stamp);
            }
        } else {
            const std::optional<Bytes>& unixEntry = extendedOf(h).unixTime.get();
            if (unixEntry && unixEntry->size() >= 4) {
                seconds = le32(reinterpret_cast<const uint8_t*>(unixEntry->data()));
            } else if (const auto* v1 = std::get_if<Lv1Header>(&h)) {
                seconds = dosTimeToSeconds(v1->stamp);
            } else {
                seconds = std::visit([](const auto& v) -> int64_t { return v.stamp; }, h);
            }
        }
        if (seconds && *seconds != 0) return seconds;
    } catch (const Error&) {
    }
    return std::nullopt;
}

bool hasOs9Area(const Lv0Header& h) {
    using namespace std::string_view_literals;
    constexpr size_t areaSize = 22;
    const std::string_view area(h.extData);
    return area.size() >= areaSize && area[0] == '9' && area.substr(7, 3) == "\x0F\0\xCC"sv;
}

bool timeIsDosStamp(const Header& h) {
    if (const auto* v0 = std::get_if<Lv0Header>(&h)) return !unixAreaTime(*v0);
    const auto* v1 = std::get_if<Lv1Header>(&h);
    if (v1 == nullptr) return false;
    const Deferred<std::optional<Bytes>>& unixEntry = v1->ext.unixTime;
    return !(unixEntry.ok() && unixEntry.get() && unixEntry.get()->size() >= 4);
}

bool isAmigaMember(const Header& header, const ArchiveContext& context) {
    return std::visit(
        [&context](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Lv0Header>) {
                return isAmigaLevel0(v, context);
            } else {
                return v.osType.get() == 'A';
            }
        },
        header);
}

ParsedHeader readHeader(InputBuffer& in, const NameDecoder& names, const ArchiveContext& context) {
    HeaderBytes h(in);
    namespace at = HeaderLayout;
    std::array<uint8_t, at::fixedPartSize> fixed{};
    for (size_t i = 0; i < fixed.size(); ++i) {
        const int b = h.byte();
        if (b < 0) fail(exhausted("header level", at::level));
        fixed[i] = static_cast<uint8_t>(b);
    }
    const int level = fixed[at::level];
    if (level > 3) fail("readHeader: unknown header level " + std::to_string(level));

    const Deferred<CompType> method =
        compTypeField(std::string_view(reinterpret_cast<const char*>(&fixed[at::method]), at::methodLength));
    const int64_t sizeAt7 = le32(&fixed[at::sizeAt7]);
    const int64_t original = le32(&fixed[at::origSize]);
    const uint32_t time = le32(&fixed[at::time]);
    const uint8_t attr = fixed[at::attribute];
    const Bytes methodBytes(reinterpret_cast<const char*>(&fixed[at::method]), at::methodLength);

    if (level >= 2) {
        // Level 3 is level 2 with 4-byte sizes: the header's own and every extended header's.
        const bool wide = level == 3;
        Lv3Header v;
        int64_t headerSize = 0;  // the bytes of the whole header
        if (wide) {
            const int wordSize = fixed[at::sizeByte] | fixed[at::sizeByte + 1] << 8;
            if (wordSize != at::level3WordSize) {
                fail("readHeader: unsupported word size " + std::to_string(wordSize) + " in a level-3 header");
            }
        } else {
            headerSize = fixed[at::sizeByte] | fixed[at::sizeByte + 1] << 8;
        }
        v.compType = method;
        v.method = methodBytes;
        v.compSize = sizeAt7;
        v.origSize = original;
        v.stamp = time;
        v.attributeByte = attr;
        v.crc16 = numberField<int32_t>(h.le(2), "CRC-16", at::level2Crc16);
        const int os = h.byte();
        v.osType = os < 0 ? Deferred<char>::failed(missingByte("operating-system byte", at::level2OsType))
                          : Deferred<char>(static_cast<char>(os));
        ExtHeaders chain;
        if (wide) {
            const std::optional<uint64_t> size = h.le(4);
            if (size) headerSize = static_cast<int64_t>(*size);
            chain = size ? chainAt(h, 4) : brokenChain(exhausted("header size", at::level3HeaderSize));
        } else {
            chain = chainAt(h, 2);
        }
        v.ext = extendedFields(chain, names, systemOf(v.osType));
        v.fileAttr = effectiveAttr(v.ext, attr);
        applyLargeSizes(chain, v);
        const int64_t fixedSize = wide ? at::level3FixedSize : at::level2FixedSize;
        if (chain.complete.ok()) h.skip(headerSize - (fixedSize + chain.totalSize.get()));
        if (wide) return {v, chain.complete};
        return {static_cast<Lv2Header>(v), chain.complete};
    }

    // Levels 0 and 1 share the name and the CRC; without a name length nothing after it is known.
    const int32_t s = fixed[at::sizeByte];
    const int nameLength = h.byte();
    const std::string noNameLength = exhausted("name length", at::nameLength);
    const int64_t n = nameLength;
    const Bytes nameField = nameLength < 0 ? Bytes() : h.take(n);
    const Bytes rawName = cutAtNul(nameField);
    // Some archivers keep a comment after the name's NUL.
    const Bytes commentField =
        rawName.size() < nameField.size() ? cutAtNul(nameField.substr(rawName.size() + 1)) : Bytes();
    // Decoded once the header has told what wrote it.
    const auto name = [&](const NameOrigin& origin) {
        return nameLength < 0 ? Deferred<Bytes>::failed(noNameLength)
                              : Deferred<Bytes>(decodeName(rawName, names, origin).text);
    };
    const Deferred<int32_t> crc = nameLength < 0 ? Deferred<int32_t>::failed(noNameLength)
                                                 : numberField<int32_t>(h.le(2), "CRC-16", at::crc16AfterName(n));

    const auto setShared = [&](auto& v) {
        v.compType = method;
        v.method = methodBytes;
        v.origSize = original;
        v.stamp = time;
        v.rawPathName = rawName;
        v.crc16 = crc;
        v.attributeByte = attr;
    };

    if (level == 0) {
        Lv0Header v;
        setShared(v);
        v.compSize = sizeAt7;
        v.fileAttr = makeDosFileAttr(attr);
        if (nameLength < 0) {
            v.pathName = name({});
            return {v, Deferred<>::failed(noNameLength)};
        }
        // S counts the bytes after the first two.
        v.extData = h.take(s + 2 - at::level0ExtensionAfterName(n));
        h.skipTo(std::max<int64_t>(s + 2, at::level0ExtensionAfterName(n)));
        const bool unix = hasUnixArea(v) && v.extData[0] == 'U';
        const NameOrigin origin{unix                        ? SystemClass::Unix
                                : isAmigaLevel0(v, context) ? SystemClass::Amiga
                                                            : SystemClass::Dos,
                                std::nullopt};
        v.pathName = name(origin);
        // A PMarc member's extension area is its comment.
        const Bytes comment = !commentField.empty() || !v.compType.ok() || !isPmarc(v.compType.get())
                                  ? commentField
                                  : cutAtNul(v.extData);
        if (!comment.empty()) v.comment = memberComment(comment, names, origin);
        return {v, {}};
    }

    Lv1Header v;
    setShared(v);
    ExtHeaders chain;
    if (nameLength < 0) {
        v.osType = Deferred<char>::failed(noNameLength);
        chain = brokenChain(noNameLength);
    } else {
        const int os = h.byte();
        v.osType = os < 0 ? Deferred<char>::failed(missingByte("operating-system byte", at::level1OsTypeAfterName(n)))
                          : Deferred<char>(static_cast<char>(os));
        v.extData = h.take(s - at::level1ExtensionAfterName(n));
        h.skipTo(std::max<int64_t>(at::level1ExtensionAfterName(n), s));
        chain = chainAt(h, 2);
    }
    v.ext = extendedFields(chain, names, systemOf(v.osType));
    // The UTF-16 file name stands for the path name too, which then gives no directories.
    const std::optional<Bytes> utf16File = utf16Name(0x44, chain, names);
    const NameOrigin origin = nameOrigin(systemOf(v.osType), chain, names);
    v.pathName = utf16File ? Deferred<Bytes>(*utf16File) : name(origin);
    if (!commentField.empty()) v.nameComment = memberComment(commentField, names, origin);
    v.fileAttr = effectiveAttr(v.ext, attr);
    v.compSize = chain.totalSize.ok() ? Deferred<int64_t>(sizeAt7 - chain.totalSize.get())
                                      : Deferred<int64_t>::failed(chain.totalSize.failure());
    return {v, chain.complete};
}

}  // namespace lhx
