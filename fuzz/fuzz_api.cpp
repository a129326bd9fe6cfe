// libFuzzer target: the C API of lhx.h driven by random call sequences.
//
// The input's last bytes are the script, the rest the archive. The script
// chooses how the archive is opened (memory, or callbacks that hand it out in
// pieces of a chosen size, with or without skip and seek, with or without the
// executable search) and then calls lhx_next, lhx_read with buffers of chosen
// sizes, lhx_check, lhx_skip and every accessor in a chosen order, calls out
// of order included.
//
// Beside it, a reference reader opened on the same bytes in memory reads every
// member whole, with one large buffer. The target aborts when:
// - a call breaks the contract of lhx.h: lhx_read returns more than asked, a
//   failure without a code or a message, a message with a control byte, a
//   member whose reads ended in 0 with another length than its entry's size,
//   a finished reader that answers anything but its failure or its end;
// - a member read to its end (0) under the script differs from the reference:
//   its bytes, or whether its check passed, or where the walk failed.
// Memory and time stay bounded by the input: at most 64 members and 16 MiB of
// decoded bytes per reader.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lhx.h"
#include "FuzzSupport.h"

namespace {

constexpr int memberLimit = 64;
constexpr uint64_t decodedLimit = uint64_t{16} << 20;

using fuzzsupport::breach;

void checkFailure(const lhx_reader* r, const char* call) {
    const std::string message = lhx_error(r);
    if (lhx_error_code(r) == LHX_OK || message.empty())
        breach(std::string(call) + ": a failure without a code or message");
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) breach(std::string(call) + ": a control byte in the message: " + message);
    }
}

// One member as the reference reads it: every byte, then the check's verdict.
struct ReferenceMember {
    std::string path;
    std::vector<uint8_t> bytes;
    bool complete = false;  // read to a verdict, within the limit
    bool passed = false;
};

// The archive read whole through memory; `walkFailed` when lhx_next failed
// after the members listed.
struct Reference {
    std::vector<ReferenceMember> members;
    bool walkFailed = false;
};

Reference readReference(const std::vector<uint8_t>& archive, const lhx_options& options) {
    Reference ref;
    lhx_reader* r = lhx_open_memory(archive.data(), archive.size(), &options);
    const lhx_entry* e = nullptr;
    int status;
    uint64_t decoded = 0;
    std::vector<uint8_t> buffer(1 << 16);
    while (static_cast<int>(ref.members.size()) < memberLimit && (status = lhx_next(r, &e)) == 1) {
        ReferenceMember m;
        m.path = lhx_entry_path(e);
        ptrdiff_t n;
        while (decoded < decodedLimit && (n = lhx_read(r, buffer.data(), buffer.size())) > 0) {
            m.bytes.insert(m.bytes.end(), buffer.begin(), buffer.begin() + n);
            decoded += static_cast<uint64_t>(n);
        }
        m.complete = decoded < decodedLimit;
        m.passed = m.complete && n == 0;
        ref.members.push_back(std::move(m));
    }
    if (static_cast<int>(ref.members.size()) < memberLimit && status < 0) ref.walkFailed = true;
    lhx_close(r);
    return ref;
}

// The archive handed out in pieces of a fixed size, as a pipe or a file would.
struct Pieces {
    const std::vector<uint8_t>* archive;
    size_t position = 0;
    size_t piece = 1;
};

ptrdiff_t readPiece(void* user, void* buffer, size_t size) {
    auto* p = static_cast<Pieces*>(user);
    const size_t n = std::min({size, p->piece, p->archive->size() - p->position});
    if (n > 0) std::memcpy(buffer, p->archive->data() + p->position, n);  // an empty archive's data() may be null
    p->position += n;
    return static_cast<ptrdiff_t>(n);
}

int64_t skipPiece(void* user, uint64_t count) {
    auto* p = static_cast<Pieces*>(user);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, p->archive->size() - p->position));
    p->position += n;
    return static_cast<int64_t>(n);
}

int seekPiece(void* user, uint64_t offset) {
    auto* p = static_cast<Pieces*>(user);
    if (offset > p->archive->size()) return -1;
    p->position = static_cast<size_t>(offset);
    return 0;
}

int64_t sizeOfPieces(void* user) { return static_cast<int64_t>(static_cast<Pieces*>(user)->archive->size()); }

// What else the header records, and the Finder facts once known: each present
// with its display form, in range, strings terminated.
void touchRecordedFields(const lhx_entry* e) {
    const auto flagsAgree = [](int value, const char* flags, const char* what) {
        if ((value >= 0) != (flags != nullptr) || value > 0xFF) breach(what);
        if (flags != nullptr && std::strlen(flags) != 8) breach(what);
    };
    flagsAgree(lhx_entry_amiga_protection(e), lhx_entry_amiga_flags(e), "Amiga protection and its flags disagree");
    flagsAgree(lhx_entry_os9_attributes(e), lhx_entry_os9_flags(e), "OS-9 attributes and their flags disagree");
    if (lhx_entry_amiga_protection(e) >= 0 && lhx_entry_dos_attributes(e) >= 0) breach("Amiga and MS-DOS bits at once");
    size_t commentSize = 0;
    const char* comment = lhx_entry_comment(e, &commentSize);
    if (comment != nullptr && (commentSize == 0 || comment[commentSize] != '\0')) breach("an empty or open comment");
    if (comment == nullptr && lhx_entry_comment_text(e) != nullptr) breach("a comment's text without the comment");
    if (comment != nullptr && std::memchr(comment, '\0', commentSize) != nullptr) breach("a comment holding a NUL");
    static_cast<void>(lhx_entry_unix_user(e));
    static_cast<void>(lhx_entry_unix_group(e));
    const int32_t os2 = lhx_entry_os2_attributes(e);
    if (os2 < -1 || os2 > 0xFFFF) breach("OS/2 attributes out of range");
    int64_t seconds = 0;
    if (os2 < 0 && (lhx_entry_os2_created(e, &seconds) != 0 || lhx_entry_os2_accessed(e, &seconds) != 0)) {
        breach("OS/2 times without their extended header");
    }
    uint64_t intervals = 0;
    static_cast<void>(lhx_entry_windows_created(e, &intervals) + lhx_entry_windows_modified(e, &intervals) +
                      lhx_entry_windows_accessed(e, &intervals));
    const char* type = lhx_entry_mac_type(e);
    if ((type != nullptr) != (lhx_entry_mac_creator(e) != nullptr) ||
        (type != nullptr) != (lhx_entry_mac_finder_flags(e) >= 0)) {
        breach("Finder facts known in part");
    }
    uint32_t macSeconds = 0;
    if ((type != nullptr) !=
        (lhx_entry_mac_created(e, &macSeconds) == 1 && lhx_entry_mac_modified(e, &macSeconds) == 1)) {
        breach("Finder times without the Finder facts");
    }
}

// Reads every accessor, as a caller might, and checks what the header comments promise.
void touchEntry(const lhx_entry* e) {
    if (lhx_entry_path(e) == nullptr || lhx_entry_method(e) == nullptr) breach("an entry without path or method");
    if (std::strlen(lhx_entry_method(e)) > 5) breach("a method identifier longer than 5");
    size_t rawSize = 0;
    const char* raw = lhx_entry_raw_name(e, &rawSize);
    if (raw == nullptr || raw[rawSize] != '\0') breach("a raw name without its NUL");
    const int kind = lhx_entry_kind(e);
    if (kind != LHX_FILE && kind != LHX_DIRECTORY && kind != LHX_LINK) breach("an unknown kind");
    if ((kind == LHX_LINK) != (lhx_entry_link_target(e) != nullptr)) breach("a link target on a kind that is no link");
    const int32_t crc = lhx_entry_crc16(e);
    if (crc < -1 || crc > 0xFFFF) breach("a CRC-16 out of range");
    const int level = lhx_entry_header_level(e);
    if (level < 0 || level > 3) breach("a header level out of range");
    int64_t seconds;
    uint32_t mode, uid, gid;
    static_cast<void>(lhx_entry_mtime(e, &seconds));
    static_cast<void>(lhx_entry_unix_mode(e, &mode));
    static_cast<void>(lhx_entry_unix_owner(e, &uid, &gid));
    static_cast<void>(lhx_entry_os(e));
    static_cast<void>(lhx_entry_dos_attributes(e));
    static_cast<void>(lhx_entry_compressed_size(e));
    static_cast<void>(lhx_entry_size(e));
    touchRecordedFields(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider script(data, size);
    lhx_options options = LHX_OPTIONS_INIT;
    options.executables = script.ConsumeBool() ? LHX_EXECUTABLES_AS_DATA : LHX_EXECUTABLES_SEARCH;
    options.names = script.ConsumeIntegralInRange(0, 3);
    options.amiga_archive = script.ConsumeBool() ? 1 : 0;
    const int opening = script.ConsumeIntegralInRange(0, 2);
    Pieces pieces;
    pieces.piece = script.ConsumeIntegralInRange<size_t>(1, 70000);
    // The calls are the input's last bytes before these settings, so that an
    // archive given whole (a seed) keeps its first bytes, where its headers are.
    const size_t scriptLength = script.ConsumeIntegralInRange<size_t>(0, 64);
    std::vector<uint8_t> archive = script.ConsumeRemainingBytes<uint8_t>();
    const size_t cut = archive.size() - std::min(scriptLength, archive.size());
    const std::vector<uint8_t> calls(archive.begin() + static_cast<ptrdiff_t>(cut), archive.end());
    archive.resize(cut);
    pieces.archive = &archive;

    const Reference ref = readReference(archive, options);
    // The reader under the script decodes with threads (large members in
    // pieces), the reference on the calling thread alone.
    options.threads = 1 + static_cast<unsigned>(size % 4);

    lhx_io io = LHX_IO_INIT;
    io.read = readPiece;
    if (opening == 2) {
        io.skip = skipPiece;
        io.seek = seekPiece;
        io.size = sizeOfPieces;
    }
    lhx_reader* r = opening == 0 ? lhx_open_memory(archive.data(), archive.size(), &options)
                                 : lhx_open_callbacks(&io, &pieces, &options);
    if (r == nullptr) breach("no reader");

    const lhx_entry* entry = nullptr;
    size_t index = 0;  // of the current member among the reference's, plus one
    std::vector<uint8_t> got;
    bool whole = true;   // every byte of the current member went through lhx_read
    bool ended = false;  // the walk reached its end or a fatal failure
    uint64_t decoded = 0;
    std::vector<uint8_t> buffer;
    const auto step = [&](uint8_t call) {
        switch (call % 6) {
        case 0: {  // next
            const int status = lhx_next(r, &entry);
            if (ended && status == 1) breach("an entry after the end");
            if (status == 1) {
                ++index;
                got.clear();
                whole = true;
                touchEntry(entry);
                if (index <= ref.members.size() && ref.members[index - 1].path != lhx_entry_path(entry)) {
                    breach("the walk differs from the reference's at member " + std::to_string(index));
                }
            } else {
                if (status < 0) checkFailure(r, "lhx_next");
                if (status == 0 && ref.walkFailed && index >= ref.members.size())
                    breach("an end where the reference failed");
                ended = true;
            }
            break;
        }
        case 1:
        case 2: {  // read
            const size_t want = call < 128 ? 1 + call % 13 : size_t{1} << (call % 17);
            buffer.resize(want);
            const ptrdiff_t n = lhx_read(r, buffer.data(), want);
            if (n > static_cast<ptrdiff_t>(want)) breach("lhx_read returned more than asked");
            if (n < 0) {
                checkFailure(r, "lhx_read");
                whole = false;
            } else if (n > 0) {
                decoded += static_cast<uint64_t>(n);
                if (whole) got.insert(got.end(), buffer.begin(), buffer.begin() + n);
                if (entry != nullptr) touchRecordedFields(entry);  // the Finder facts once the first bytes are read
            } else if (entry != nullptr && whole && index >= 1 && index <= ref.members.size() &&
                       lhx_entry_kind(entry) == LHX_FILE) {
                if (got.size() != lhx_entry_size(entry)) breach("a member ended at another length than its size");
                const ReferenceMember& m = ref.members[index - 1];
                if (m.complete && (!m.passed || m.bytes != got)) breach("a member's bytes differ from the reference's");
                whole = false;  // compared once
            }
            break;
        }
        case 3:  // check
            if (lhx_check(r) < 0) checkFailure(r, "lhx_check");
            whole = false;
            break;
        case 4:
            if (lhx_skip(r) < 0) checkFailure(r, "lhx_skip");
            whole = false;
            break;
        default:  // the failure accessors at any time
            static_cast<void>(lhx_error(r));
            static_cast<void>(lhx_error_code(r));
            break;
        }
    };
    for (size_t i = 0; i < calls.size() && index <= memberLimit && decoded < decodedLimit; ++i) step(calls[i]);
    // Then the walk to its end, every member checked, as a caller cleaning up would.
    while (!ended && index <= memberLimit && decoded < decodedLimit) {
        const int status = lhx_next(r, &entry);
        if (status != 1) {
            if (status < 0) checkFailure(r, "lhx_next");
            break;
        }
        ++index;
        touchEntry(entry);
        // A member's decoding stops at its stated size: that bounds the check's time.
        if (lhx_entry_size(entry) > decodedLimit - decoded) break;
        if (lhx_check(r) < 0) checkFailure(r, "lhx_check");
        decoded += lhx_entry_size(entry);
    }
    lhx_close(r);
    return 0;
}
