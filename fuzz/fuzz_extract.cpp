// libFuzzer target: the whole extraction pipeline over an in-memory archive,
// without the file system, and the fast decoder held to the careful one.
//
// 1. Extraction: each member's kind, path and time are derived from its
//    header; a file member's bytes are decoded and thrown away, and the member
//    check runs on them.
// 2. Both ways: every member of a method with a fast path is decoded again by
//    the careful path alone, its body cut from the archive as the walker cuts it
//    and handed out in pieces of other sizes: static Huffman token by token with
//    no fast fill, "-lh1-" bit by bit, "-lz5-" and "-lzs-" item by item,
//    "-pm1-" and "-pm2-" command by command, bit by bit. The
//    program's decoder must hand out the same bytes and stop with the same
//    failure.
// 3. Executables: an input that begins like a program is opened as the
//    program opens it, searched for its archive, and extracted from where the
//    search points.
// 4. Names in both forms: every member's path decoded as on Linux (raw bytes as
//    stored) and as on Windows (raw bytes carried as escapes), under every
//    --names mode. Taking the escapes back must give the Linux path, and the
//    member kinds must agree. The Windows file name made of the escaped path
//    holds no character Windows refuses and no component ending in a dot or a
//    space; taken back component by component, and its escapes too, it is the
//    Linux path again (unless the name held a private-use image itself, which
//    is written unchanged).
// 5. Decoders: the input's first bytes as a name field through every byte
//    decoder and stated code page, held to the invariants of checkDecoders.
// 6. Recorded fields: every member's Amiga, comment, OS-9, OS/2 and Windows
//    fields in each form the program shows them (touchRecordedFields).
//
// Names are decoded as the program decodes them by default, CP932 and other
// code pages through iconv.
//
// lhx::Error is the normal end of damaged input and ends a pass quietly; a
// difference between the two decoders aborts, and so does anything else (a
// crash, a sanitizer report, a leak, another exception).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/Archive.h"
#include "decode/OpenArchive.h"
#include "common/Error.h"
#include "format/Header.h"
#include "common/InputBuffer.h"
#include "common/MemoryInput.h"
#include "decode/Lh1.h"
#include "decode/Lz.h"
#include "format/MacBinary.h"
#include "format/Meta.h"
#include "format/names/NameCodec.h"
#include "decode/Pmarc.h"
#include "format/Sfx.h"
#include "TestSupport.h"
#include "FuzzSupport.h"
#include "platform/TextConversion.h"
#include "WindowsNames.h"

namespace {

using Bytes = std::span<const uint8_t>;
using fuzzsupport::breach;

// A few hundred bytes can legitimately describe gigabytes of output (a block
// of zero-bit copy tokens, a large original size). Past this much decoded data
// an input has nothing new to show, only time to burn.
constexpr uint64_t decodedBytesLimit = uint64_t{64} << 20;
// The decoders are compared on each member's first bytes up to this many.
constexpr int64_t comparedBytesLimit = int64_t{256} << 10;

// iconv's converters, the one for CP932 opened once for the whole run.
lhx::TextConversion::CodePageConverter& converter() {
    static lhx::TextConversion::CodePageConverter converter;
    return converter;
}

lhx::NameDecoder nameDecoder(bool escapeRaw, lhx::NameMode mode = lhx::NameMode::Auto) {
    lhx::NameDecoder decoder = lhx::TextConversion::nameDecoder(mode, converter());
    decoder.escapeRaw = escapeRaw;
    return decoder;
}

void extractAll(lhx::InputStream& stream, bool embedded) {
    lhx::MemberSequence members(stream, embedded, nameDecoder(false));
    uint64_t decoded = 0;
    while (members.next()) {
        const lhx::Header& header = members.header();
        const lhx::MemberKind kind = lhx::memberKind(header);
        const std::string path = lhx::dirPart('\\', header) + lhx::fileNamePart(header);
        if (kind != lhx::MemberKind::File) continue;  // nothing to decode
        for (;;) {
            const std::span<const uint8_t> piece = members.readData();
            if (piece.empty()) break;
            decoded += piece.size();
            if (decoded > decodedBytesLimit) return;
        }
        members.verifyData(path);
        static_cast<void>(lhx::memberTime(header));  // derived as extraction would, applied nowhere
    }
}

// What one decoder made of a member: its first bytes and the failure it met on
// the way, "" for none.
struct Decoded {
    std::string bytes;
    std::string failure;
};

// The program's decoder: every member in turn, until the first failure. A
// failure of the walk itself (a header) belongs to no member.
std::vector<Decoded> decodeByProgram(Bytes archive) {
    lhx::MemoryInput stream(archive);
    lhx::MemberSequence members(stream);
    std::vector<Decoded> decoded;
    for (;;) {
        try {
            if (!members.next()) break;
        } catch (const lhx::Error&) {
            break;
        }
        Decoded& d = decoded.emplace_back();
        try {
            const int64_t wanted = std::min(lhx::origSize(members.header()), comparedBytesLimit);
            while (static_cast<int64_t>(d.bytes.size()) < wanted) {
                const std::span<const uint8_t> piece = members.readData();
                if (piece.empty()) break;
                d.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            }
            if (static_cast<int64_t>(d.bytes.size()) > wanted) d.bytes.resize(static_cast<size_t>(wanted));
            // A whole member is asked once more, as extraction does: a failure right after its last byte counts.
            if (wanted == lhx::origSize(members.header()) && static_cast<int64_t>(d.bytes.size()) == wanted) {
                members.readData();
            }
        } catch (const lhx::Error& e) {
            d.failure = e.message();
            break;
        }
    }
    return decoded;
}

// A ring method's first `wanted` bytes by its careful path alone, and the
// failure met on the way (only PMarc's methods have any).
template <class Decoding>
Decoded decodeRingCarefully(const std::vector<uint8_t>& body, int64_t origSize, int64_t wanted, size_t pieceSize) {
    lhatest::ChunkedSource source(body, {pieceSize});
    Decoded d;
    if (origSize <= 0) return d;  // nothing is read
    Decoding decoding(origSize);
    try {
        while (static_cast<int64_t>(d.bytes.size()) < wanted) {
            const std::span<const uint8_t> piece = lhx::nextPieceCarefully(decoding, source);
            if (piece.empty()) break;
            d.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
    } catch (const lhx::Error& e) {
        d.failure = e.message();
    }
    if (static_cast<int64_t>(d.bytes.size()) > wanted) d.bytes.resize(static_cast<size_t>(wanted));
    return d;
}

// What a MacBinary candidate hands out of the decoded bytes `d`, as the
// program's walk does: through the same fork, the bytes pulled in pieces and
// the decoding's failure, if any, raised after them.
Decoded throughMacBinaryFork(const Decoded& d, const lhx::Entry& entry) {
    lhx::MacBinaryFork fork(lhx::macBinaryFileName(entry), entry.origSize);
    size_t pulled = 0;
    const auto pull = [&]() -> std::span<const uint8_t> {
        if (pulled == d.bytes.size() && !d.failure.empty()) lhx::fail(d.failure);
        const size_t n = std::min<size_t>(4096, d.bytes.size() - pulled);
        pulled += n;
        return {reinterpret_cast<const uint8_t*>(d.bytes.data()) + pulled - n, n};
    };
    Decoded out;
    try {
        for (std::span<const uint8_t> piece = fork.next(pull); !piece.empty(); piece = fork.next(pull)) {
            out.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
    } catch (const lhx::Error& e) {
        out.failure = e.message();
    }
    return out;
}

// What else the header records, in every form the program shows it: never a
// failure, and Amiga protection never beside MS-DOS attributes.
void touchRecordedFields(const lhx::Entry& entry) {
    if (entry.amigaProtection) {
        if (lhx::amigaFlags(*entry.amigaProtection).size() != 8) breach("Amiga flags of another length than 8");
        if (entry.dosAttributes.ok() && entry.dosAttributes.get()) breach("Amiga protection beside MS-DOS attributes");
    }
    if (entry.os9Attributes && lhx::os9Flags(*entry.os9Attributes).size() != 8) breach("OS-9 flags of another length");
    if (entry.comment && (entry.comment->bytes.empty() || entry.comment->bytes.find('\0') != std::string::npos)) {
        breach("a comment empty or holding a NUL");
    }
    if (entry.windowsTimes) {
        for (const std::optional<uint64_t>& t :
             {entry.windowsTimes->created, entry.windowsTimes->modified, entry.windowsTimes->accessed}) {
            if (t) static_cast<void>(lhx::windowsIsoTime(*t));
        }
    }
    static_cast<void>(lhx::hexBytes(entry.comment ? entry.comment->bytes : std::string()));
}

// The careful paths over the members of methods that have a fast one (nothing
// for the others), each body cut by its header's compSize; until the first
// failure of the walk.
std::vector<std::optional<Decoded>> decodeCarefully(Bytes archive, size_t pieceSize) {
    lhx::MemoryInput stream(archive);
    lhx::InputBuffer in(stream);
    std::vector<std::optional<Decoded>> decoded;
    try {
        while (!in.atEnd() && !(in.peek(2).size() == 1 && in.peek(1)[0] == 0)) {
            const lhx::ParsedHeader parsed = lhx::readHeader(in);
            parsed.restKnown.get();
            const int64_t compSize = lhx::compSize(parsed.header);
            if (compSize < 0) break;  // the walker's own rule; nothing to compare behind it
            std::vector<uint8_t> body;
            while (body.size() < static_cast<uint64_t>(compSize)) {
                const std::span<const uint8_t> piece = in.take(static_cast<uint64_t>(compSize) - body.size());
                if (piece.empty()) break;
                body.insert(body.end(), piece.begin(), piece.end());
            }
            const lhx::CompType type = lhx::compType(parsed.header);
            const int64_t origSize = lhx::origSize(parsed.header);
            const lhx::Entry entry = lhx::makeEntry(parsed.header, {false, origSize % 2 == 0});
            touchRecordedFields(entry);
            const bool macBinary = lhx::isMacBinaryCandidate(entry);
            // A candidate's fork may end only after all of its bytes are decoded: too
            // large a one is left out, and the walk goes on as the program's does.
            if (macBinary && origSize > comparedBytesLimit) {
                decoded.emplace_back();
                continue;
            }
            const int64_t wanted = std::min(origSize, comparedBytesLimit);
            std::optional<Decoded> d;
            switch (lhx::methodOf(type).decoder) {
            case lhx::MethodDecoder::AdaptiveHuffman:
                d = decodeRingCarefully<lhx::Lh1Decoding>(body, origSize, wanted, pieceSize);
                break;
            case lhx::MethodDecoder::Lz5:
                d = decodeRingCarefully<lhx::Lz5Decoding>(body, origSize, wanted, pieceSize);
                break;
            case lhx::MethodDecoder::Lzs:
                d = decodeRingCarefully<lhx::LzsDecoding>(body, origSize, wanted, pieceSize);
                break;
            case lhx::MethodDecoder::Pm1:
                d = decodeRingCarefully<lhx::Pm1Decoding>(body, origSize, wanted, pieceSize);
                break;
            case lhx::MethodDecoder::Pm2:
                d = decodeRingCarefully<lhx::Pm2Decoding>(body, origSize, wanted, pieceSize);
                break;
            case lhx::MethodDecoder::StaticHuffman: {
                const lhatest::CarefulDecode careful = lhatest::decodeCarefully(
                    body, *lhx::staticHuffmanParams(parsed.header), wanted, pieceSize, wanted == origSize);
                d = Decoded{careful.bytes, careful.failure};
                break;
            }
            default:
                break;
            }
            if (d && macBinary) d = throughMacBinaryFork(*d, entry);
            decoded.push_back(d);
            if (d && !d->failure.empty()) break;
        }
    } catch (const lhx::Error&) {
        // A header the walk cannot read: the program stops there too.
    }
    return decoded;
}

void compareDecoders(Bytes archive) {
    const std::vector<Decoded> program = decodeByProgram(archive);
    // Piece sizes other than the program's move the chunk ends the careful path sees.
    const size_t pieceSize = 8192 / (1 + (archive.empty() ? 0 : archive[archive.size() / 2] % 8));
    const std::vector<std::optional<Decoded>> careful = decodeCarefully(archive, pieceSize);
    for (size_t i = 0; i < program.size() && i < careful.size(); ++i) {
        if (!careful[i]) continue;
        const Decoded& p = program[i];
        const Decoded& c = *careful[i];
        if (p.bytes != c.bytes || p.failure != c.failure) {
            breach("member " + std::to_string(i) + ": the decoders differ: " + std::to_string(p.bytes.size()) +
                   " bytes, failure \"" + p.failure + "\" against " + std::to_string(c.bytes.size()) + " bytes, \"" +
                   c.failure + "\"");
        }
        if (!p.failure.empty()) return;
    }
}

// A file that begins like a program, as the driver takes it: searched for the
// archive's first header, which must be a candidate, and extracted from there.
void extractFromExecutable(Bytes file) {
    lhx::MemoryInput input(file);
    const lhx::ArchiveOpening opening = lhx::openArchive(input, "archive");
    if (!opening.embedded || opening.failure) return;
    if (opening.start >= lhx::archiveSearchLimit || !lhx::isCandidate(input, opening.start)) {
        breach("the search chose offset " + std::to_string(opening.start) + ", which holds no candidate");
    }
    try {
        extractAll(input, true);
    } catch (const lhx::Error&) {
    }
}

// A member's path and kind, or the failure that deriving them met.
struct NamedMember {
    std::string path;
    lhx::MemberKind kind = lhx::MemberKind::File;
    std::string failure;
};

NamedMember nameOf(const lhx::Header& header) {
    NamedMember m;
    m.kind = lhx::memberKind(header);
    try {
        m.path = lhx::dirPart('\\', header) + lhx::fileNamePart(header);
    } catch (const lhx::Error& e) {
        m.failure = e.message();
    }
    return m;
}

bool refusedByWindows(std::string_view component) {
    const bool forbidden = std::any_of(component.begin(), component.end(), [](char c) {
        return (c >= 0x01 && c <= 0x1F) || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|';
    });
    const bool trimmed = component != "." && component != ".." && !component.empty() &&
                         (component.back() == '.' || component.back() == ' ');
    return forbidden || trimmed;
}

void checkWindowsForm(size_t member, const std::string& escapedPath, const std::string& linuxPath) {
    const std::string mapped = WindowsNames::windowsPath(escapedPath);
    std::string back;
    for (size_t start = 0;;) {
        const size_t end = mapped.find_first_of("\\/", start);
        const std::string_view component =
            std::string_view(mapped).substr(start, (end == std::string::npos ? mapped.size() : end) - start);
        if (refusedByWindows(component)) {
            breach("member " + std::to_string(member) + ": Windows would refuse \"" + std::string(component) +
                   "\" of \"" + mapped + "\"");
        }
        back += WindowsNames::unwindowsComponent(component);
        if (end == std::string::npos) break;
        back += mapped[end];
        start = end + 1;
    }
    // U+F000 to U+F07F in UTF-8: EF 80 or EF 81 first, which an escape never is.
    const bool heldAnImage =
        escapedPath.find("\xEF\x80") != std::string::npos || escapedPath.find("\xEF\x81") != std::string::npos;
    if (!heldAnImage && lhx::unescapeRawBytes(back) != linuxPath) {
        breach("member " + std::to_string(member) + ": the Windows name \"" + mapped + "\" does not give back \"" +
               linuxPath + "\"");
    }
}

void compareNameForms(Bytes archive, lhx::NameMode mode) {
    lhx::MemoryInput plainStream(archive);
    lhx::MemoryInput escapedStream(archive);
    lhx::MemberSequence plain(plainStream, false, nameDecoder(false, mode));
    lhx::MemberSequence escaped(escapedStream, false, nameDecoder(true, mode));
    for (size_t i = 0;; ++i) {
        try {
            if (!plain.next() || !escaped.next()) return;
        } catch (const lhx::Error&) {
            return;
        }
        const NamedMember p = nameOf(plain.header());
        const NamedMember e = nameOf(escaped.header());
        if (lhx::unescapeRawBytes(e.path) != p.path || e.kind != p.kind || e.failure != p.failure) {
            breach("member " + std::to_string(i) + ": the name forms differ: \"" + p.path + "\" against \"" + e.path +
                   "\"");
        }
        if (e.failure.empty()) checkWindowsForm(i, e.path, p.path);
    }
}

constexpr std::array nameModes{lhx::NameMode::Auto,     lhx::NameMode::Utf8,   lhx::NameMode::Cp932,
                               lhx::NameMode::EucJp,    lhx::NameMode::Latin1, lhx::NameMode::Cp437,
                               lhx::NameMode::MacRoman, lhx::NameMode::Raw};

void breach(const char* what, Bytes bytes) {
    breach(std::string(what) + ", on " + std::to_string(bytes.size()) + " bytes");
}

size_t characters(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// The byte decoders on the input's first bytes, taken as one name field, held
// to what holds for every input: every accepted name is UTF-8 without a raw
// escape; the single-byte decoders accept everything, one character per byte;
// ASCII stays ASCII; EUC-JP gives, pair by pair, what CP932 gives for the
// Shift-JIS pair of the same character, but for six characters.
void checkDecoders(Bytes input) {
    const std::string bytes(reinterpret_cast<const char*>(input.data()), std::min<size_t>(input.size(), 256));
    const lhx::CodePageToUtf8 convert = nameDecoder(false).convert;
    for (const lhx::Decoder d : {lhx::Decoder::Ascii, lhx::Decoder::Utf8, lhx::Decoder::Cp932, lhx::Decoder::EucJp,
                                 lhx::Decoder::Latin1, lhx::Decoder::Cp437, lhx::Decoder::MacRoman}) {
        const std::optional<std::string> text = lhx::decodeWith(d, bytes, convert);
        const bool singleByte = d == lhx::Decoder::Latin1 || d == lhx::Decoder::Cp437 || d == lhx::Decoder::MacRoman;
        if (singleByte && (!text || characters(*text) != bytes.size())) breach("a single-byte decoder refused", input);
        if (text && (!lhx::isUtf8(*text) || lhx::hasRawEscape(*text))) breach("a decoder gave no UTF-8", input);
        if (text && lhx::isAscii(bytes) && *text != bytes) breach("a decoder changed ASCII", input);
    }
    for (const uint32_t codePage : {932u, 950u, 1252u, 65001u, 28591u, 20932u, 12345u}) {
        const std::optional<std::string> text = lhx::decodeCodePage(codePage, bytes, convert);
        if (text && !lhx::isUtf8(*text)) breach("a code page gave no UTF-8", input);
    }
    // EUC-JP pairs against CP932 (the fuzzer's two bytes at a time).
    if (bytes.size() >= 2) {
        const auto b1 = static_cast<uint8_t>(bytes[0]);
        const auto b2 = static_cast<uint8_t>(bytes[1]);
        const std::optional<std::string> euc = lhx::decodeWith(lhx::Decoder::EucJp, bytes.substr(0, 2), convert);
        const unsigned row = b1 - 0xA0u;
        const bool jisPair =
            b1 >= 0xA1 && b1 <= 0xFE && b2 >= 0xA1 && b2 <= 0xFE && (row <= 8 || (row >= 16 && row <= 84));
        const bool special = (b1 == 0xA1 && (b2 == 0xC1 || b2 == 0xC2 || b2 == 0xDD || b2 == 0xF1 || b2 == 0xF2)) ||
                             (b1 == 0xA2 && b2 == 0xCC);
        if (jisPair && !special) {
            const unsigned cell = b2 - 0xA0u;
            const unsigned s1 = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
            const unsigned s2 = row % 2 == 0 ? cell + 0x9E : cell + 0x3F + (cell + 0x3F >= 0x7F ? 1 : 0);
            const std::string sjis{static_cast<char>(s1), static_cast<char>(s2)};
            if (euc != lhx::decodeWith(lhx::Decoder::Cp932, sjis, convert)) breach("EUC-JP differs from CP932", input);
        } else if (b1 >= 0x80 && b1 != 0x8E && !special && euc) {
            breach("EUC-JP took a pair outside JIS X 0208", input);
        }
    }
    // A directory name keeps one separator per 0xFF in every decoding.
    const auto separators = [](std::string_view text) { return std::count(text.begin(), text.end(), '\xFF'); };
    for (const lhx::NameMode mode : nameModes) {
        const lhx::DecodedName dir = lhx::decodeDirName(bytes, nameDecoder(false, mode), {});
        if (separators(dir.text) != separators(bytes)) breach("a directory lost a separator", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes archive(data, size);
    try {
        lhx::MemoryInput input(archive);
        extractAll(input, false);
    } catch (const lhx::Error&) {
        // A fatal failure is what the program does with a damaged archive.
    }
    compareDecoders(archive);
    extractFromExecutable(archive);
    for (const lhx::NameMode mode : nameModes) compareNameForms(archive, mode);
    checkDecoders(archive);
    return 0;
}
