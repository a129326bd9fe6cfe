// The C API of include/lhx.h over the archive reader (decode/Archive.h).
//
// A reader owns its input (a file, the caller's memory or the caller's
// functions), the member walk, the current entry's strings and the state of
// the current member's reading. Nothing escapes as an exception: every call
// catches the core's failures and keeps them as a code and the message.
//
// Failures fall into three lifetimes:
// - fatal: the opening, a header, the input itself. The reader is finished;
//   every later call gives the same failure again.
// - of the member: its data (damaged, an unsupported method, the member
//   check). Its reads keep failing; lhx_next goes on behind its body, whose
//   extent the header gave.
// - of the call: a call out of order or a bad argument. Nothing changes.
#include "lhx.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "api/GrowableStruct.h"
#include "platform/ArchiveFile.h"
#include "decode/Archive.h"
#include "decode/OpenArchive.h"
#include "parallel/ParallelHuffman.h"
#include "common/Error.h"
#include "common/MemoryInput.h"
#include "format/Meta.h"
#include "format/Sfx.h"
#include "format/Uaem.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"

namespace {

// The library's failures carry their codes (lhx::ErrorCode), of the same values.
static_assert(static_cast<int>(lhx::ErrorCode::Open) == LHX_ERR_OPEN &&
              static_cast<int>(lhx::ErrorCode::NoArchive) == LHX_ERR_NO_ARCHIVE &&
              static_cast<int>(lhx::ErrorCode::Io) == LHX_ERR_IO &&
              static_cast<int>(lhx::ErrorCode::Format) == LHX_ERR_FORMAT &&
              static_cast<int>(lhx::ErrorCode::Unsupported) == LHX_ERR_UNSUPPORTED &&
              static_cast<int>(lhx::ErrorCode::Check) == LHX_ERR_CHECK &&
              static_cast<int>(lhx::ErrorCode::Usage) == LHX_ERR_USAGE &&
              static_cast<int>(lhx::ErrorCode::Memory) == LHX_ERR_MEMORY);

int codeOf(lhx::ErrorCode code) { return static_cast<int>(code); }

// A failure of the input itself, as opposed to what the input holds.
[[noreturn]] void failInput(const std::string& message) { lhx::fail(message, lhx::ErrorCode::Io); }

// What a reader reads: the input the archive is opened on, owned by the reader.
class Source : public lhx::ArchiveInput {
public:
    virtual ~Source() = default;
};

// An input of the library's own, owned by the reader: an archive file (whose
// failures are the input's, ErrorCode::Io, as ArchiveFile raises them) or
// bytes in memory.
template <class Input>
class OwnedSource final : public Source {
public:
    template <class... Args>
    explicit OwnedSource(Args&&... args) : input_(std::forward<Args>(args)...) {}
    size_t peekStart(std::span<uint8_t> dst) override { return input_.peekStart(dst); }
    size_t read(uint8_t* dst, size_t max) override { return input_.read(dst, max); }
    uint64_t skip(uint64_t n) override { return input_.skip(n); }
    uint64_t size() override { return input_.size(); }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override { return input_.readAt(offset, dst, n); }
    bool canSeek() override { return input_.canSeek(); }
    void seek(uint64_t offset) override { input_.seek(offset); }

private:
    Input input_;
};

using lhx::grown;

constexpr size_t firstOptionsSize = offsetof(lhx_options, threads) + sizeof(lhx_options::threads);
constexpr size_t firstIoSize = offsetof(lhx_io, size) + sizeof(lhx_io::size);

class CallbackSource final : public Source {
public:
    CallbackSource(const lhx_io& io, void* user) : io_(io), user_(user) {}
    size_t peekStart(std::span<uint8_t> dst) override {
        return peeked_.peek(dst, [this](uint8_t* to, size_t n) { return readInput(to, n); });
    }
    size_t read(uint8_t* dst, size_t max) override {
        const size_t peeked = peeked_.read(dst, max);
        return peeked > 0 ? peeked : readInput(dst, max);
    }
    uint64_t skip(uint64_t n) override {
        const uint64_t fromPeeked = peeked_.skip(n);
        if (fromPeeked == n || io_.skip == nullptr) return fromPeeked;  // the rest is read through
        const int64_t skipped = io_.skip(user_, n - fromPeeked);
        if (skipped < 0 || static_cast<uint64_t>(skipped) > n - fromPeeked) {
            failInput("skip: the input could not be skipped");
        }
        return fromPeeked + static_cast<uint64_t>(skipped);
    }
    uint64_t size() override {
        const int64_t size = io_.size != nullptr ? io_.size(user_) : -1;
        if (size < 0) failInput("size: the input's size is unknown");
        return static_cast<uint64_t>(size);
    }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        seek(offset);
        size_t got = 0;
        while (got < n) {
            const size_t piece = readInput(dst + got, n - got);
            if (piece == 0) break;
            got += piece;
        }
        return got;
    }
    bool canSeek() override { return io_.seek != nullptr && io_.size != nullptr && io_.size(user_) >= 0; }
    void seek(uint64_t offset) override {
        peeked_.drop();
        if (io_.seek == nullptr || io_.seek(user_, offset) != 0) failInput("seek: the input could not seek");
    }

private:
    size_t readInput(uint8_t* dst, size_t max) {
        const ptrdiff_t n = io_.read(user_, dst, max);
        if (n < 0 || static_cast<size_t>(n) > max) failInput("read: the input could not be read");
        return static_cast<size_t>(n);
    }

    lhx_io io_;
    void* user_;
    lhx::PeekedStart peeked_;
};

lhx::NameMode nameMode(int names) {
    switch (names) {
    case LHX_NAMES_UTF8:
        return lhx::NameMode::Utf8;
    case LHX_NAMES_CP932:
        return lhx::NameMode::Cp932;
    case LHX_NAMES_RAW:
        return lhx::NameMode::Raw;
    case LHX_NAMES_EUC_JP:
        return lhx::NameMode::EucJp;
    case LHX_NAMES_LATIN1:
        return lhx::NameMode::Latin1;
    case LHX_NAMES_CP437:
        return lhx::NameMode::Cp437;
    case LHX_NAMES_MACROMAN:
        return lhx::NameMode::MacRoman;
    default:
        return lhx::NameMode::Auto;
    }
}

}  // namespace

struct lhx_entry {
    lhx::Entry record;
    std::string path;
    std::optional<std::string> linkTarget;
    std::optional<std::string> amigaFlags;
    std::optional<std::string> os9Flags;
    std::optional<std::string> uaemPath;
    const lhx::MemberSequence* members = nullptr;  // of the reader, for what decoding finds
};

struct lhx_reader {
    // How a member's reading stands.
    enum class Member { None, Reading, Done, Failed };

    lhx_options options = LHX_OPTIONS_INIT;
    std::string name;  // the archive as failure messages name it
    lhx::TextConversion::CodePageConverter converter;
    std::unique_ptr<Source> source;
    std::optional<lhx::ShareSplitter> splitter;  // large members in pieces on options.threads threads
    std::optional<lhx::MemberSequence> members;
    lhx_entry entry;

    Member member = Member::None;
    lhx::DataCheck check;
    // A failure met after some bytes were handed out: those go first, the failure with the next call.
    std::optional<std::pair<int, std::string>> pending;

    bool finished = false;  // the archive's end, or a fatal failure
    // Every later call gives the failure again. The code cannot tell: a member
    // or a call out of order may have failed before the archive's end.
    bool fatal = false;
    int code = LHX_OK;
    std::string message;
    std::pair<int, std::string> memberFailure;

    int fail(int failureCode, const std::string& text) {
        code = failureCode;
        message = lhx::escapeControlBytes(text);
        return -1;
    }
    int failFatally(int failureCode, std::string text) {
        finished = true;
        fatal = true;
        member = Member::None;
        return fail(failureCode, std::move(text));
    }
    int failMember(int failureCode, std::string text) {
        member = Member::Failed;
        memberFailure = {failureCode, text};
        return fail(failureCode, std::move(text));
    }
};

namespace {

// Opens the archive on the reader's source: an executable program is searched
// for the archive attached to it, every other input is read from its first
// byte, and must begin with a header that passes every check, or be empty.
void openArchive(lhx_reader& r) {
    const lhx::ArchiveOpening opening =
        lhx::openArchive(*r.source, r.name, r.options.executables != LHX_EXECUTABLES_AS_DATA);
    if (opening.failure) throw *opening.failure;

    lhx::NameDecoder names = lhx::TextConversion::nameDecoder(nameMode(r.options.names), r.converter);
    // The library's strings are bytes on every host: raw names stay as stored.
    names.escapeRaw = false;
    lhx::ArchiveContext context = opening.context;
    context.amigaDeclared = r.options.amiga_archive != 0;
    r.members.emplace(*r.source, opening.embedded, std::move(names), context);
    r.splitter.emplace(lhx::defaultSharePlan(r.options.threads));
    r.members->setSplitter(&*r.splitter);
    // Any file would otherwise open as an archive of one damaged member.
    if (!r.members->startsLikeArchive()) throw lhx::Error(r.name + ": not an LHA archive", lhx::ErrorCode::Format);
}

template <class MakeSource>
lhx_reader* openReader(const lhx_options* options, std::string name, MakeSource makeSource) {
    lhx_reader* r = new (std::nothrow) lhx_reader;
    if (r == nullptr) return nullptr;
    try {
        if (options != nullptr) {
            const std::optional<lhx_options> known = grown(*options, lhx_options(LHX_OPTIONS_INIT), firstOptionsSize);
            if (!known) {
                r->failFatally(LHX_ERR_USAGE, "lhx_options: struct_size " + std::to_string(options->struct_size) +
                                                  " is too small (lhx_options_init sets it)");
                return r;
            }
            r->options = *known;
        }
        r->name = r->options.name != nullptr ? std::string(r->options.name) : std::move(name);
        r->options.name = nullptr;  // the caller's string need not outlive the call
        r->source = makeSource(*r);
        if (r->source) openArchive(*r);
    } catch (const lhx::Error& e) {
        r->failFatally(codeOf(e.code()), e.message());
    } catch (const std::bad_alloc&) {
        r->failFatally(LHX_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        r->failFatally(LHX_ERR_OPEN, e.what());
    }
    return r;
}

// Runs one call's work; a failure that escapes it is fatal unless the work
// has classified it already.
template <class F>
auto guardedCall(lhx_reader* r, F work) -> decltype(work()) {
    try {
        return work();
    } catch (const lhx::Error& e) {
        return r->failFatally(codeOf(e.code()), e.message());
    } catch (const std::bad_alloc&) {
        return r->failFatally(LHX_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return r->failFatally(LHX_ERR_FORMAT, e.what());
    }
}

// Whether the current member can be read at all; -1 (with the error set) if not.
int readable(lhx_reader* r, const char* call) {
    if (r->fatal) return -1;
    if (r->member == lhx_reader::Member::None) {
        return r->fail(LHX_ERR_USAGE, std::string(call) + ": no current member (lhx_next gives one)");
    }
    if (r->member == lhx_reader::Member::Failed) return r->fail(r->memberFailure.first, r->memberFailure.second);
    return 0;
}

// The member's bytes are complete: the member check decides.
ptrdiff_t finishMember(lhx_reader* r) {
    try {
        r->members->verifyData(r->entry.record.ownPath(), r->check);  // messages name members as the program does
    } catch (const lhx::Error& e) {
        return r->failMember(codeOf(lhx::memberFailureCode(e, r->entry.record)), e.message());
    }
    r->member = lhx_reader::Member::Done;
    return 0;
}

void addToCheck(lhx_reader& r, std::span<const uint8_t> piece) {
    if (r.members->decodingKeepsCrc()) {
        r.check.count(piece);
    } else {
        r.check.add(piece);
    }
}

// Hands out up to size decoded bytes into dst (when dst is null, only counts
// them): the next step of lhx_read and lhx_check.
ptrdiff_t readMember(lhx_reader* r, uint8_t* dst, size_t size) {
    if (r->pending) {
        const auto [code, message] = *r->pending;
        r->pending.reset();
        return code == LHX_ERR_IO ? r->failFatally(code, message) : r->failMember(code, message);
    }
    if (r->member == lhx_reader::Member::Done) return 0;
    if (r->entry.record.kind != lhx::MemberKind::File) {
        r->member = lhx_reader::Member::Done;
        return 0;
    }
    size_t got = 0;
    try {
        while (got < size) {
            size_t n;
            if (dst != nullptr) {
                n = r->members->readDataInto(std::span(dst + got, size - got));
                addToCheck(*r, std::span<const uint8_t>(dst + got, n));
            } else {
                const std::span<const uint8_t> piece = r->members->takeData(size - got);
                addToCheck(*r, piece);
                n = piece.size();
            }
            if (n == 0) break;
            got += n;
        }
    } catch (const lhx::Error& e) {
        const int code = codeOf(lhx::memberFailureCode(e, r->entry.record));
        if (got > 0) {
            r->pending = {code, e.message()};
            return static_cast<ptrdiff_t>(got);
        }
        return code == LHX_ERR_IO ? r->failFatally(code, e.message()) : r->failMember(code, e.message());
    }
    if (got == 0) return finishMember(r);
    return static_cast<ptrdiff_t>(got);
}

const char* nullReader = "no reader (NULL)";

template <class T>
int smallOrMinusOne(const std::optional<T>& value) {
    return value ? static_cast<int>(*value) : -1;
}

const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// 1 and the value in *out when there is one, else 0.
template <class T, class U>
int present(const std::optional<T>& value, U* out) {
    if (!value) return 0;
    if (out != nullptr) *out = static_cast<U>(*value);
    return 1;
}

// Known once the member's first bytes are decoded.
const lhx::MacInfo* macInfoOf(const lhx_entry* entry) {
    return entry == nullptr || entry->members == nullptr ? nullptr : entry->members->macInfo();
}

}  // namespace

extern "C" {

unsigned lhx_version_number(void) { return LHX_VERSION_NUMBER; }
const char* lhx_version_string(void) { return LHX_VERSION_STRING; }

void lhx_options_init(lhx_options* options) {
    if (options != nullptr) *options = LHX_OPTIONS_INIT;
}

void lhx_io_init(lhx_io* io) {
    if (io != nullptr) *io = LHX_IO_INIT;
}

lhx_reader* lhx_open_path(const char* path, const lhx_options* options) {
    const std::string name = path != nullptr ? path : "";
    return openReader(options, name, [&](lhx_reader& r) -> std::unique_ptr<Source> {
        if (path == nullptr) {
            r.failFatally(LHX_ERR_USAGE, "lhx_open_path: no path");
            return nullptr;
        }
        // A failure to open is LHX_ERR_OPEN, with the system's reason.
        auto file = std::make_unique<OwnedSource<lhx::ArchiveFile>>(name);
        // A directory opens on some systems and fails only when read.
        if (!lhx::isArchiveFile(name)) {
            r.failFatally(LHX_ERR_OPEN, lhx::errnoMessage(name, "open for reading", EISDIR));
            return nullptr;
        }
        return file;
    });
}

lhx_reader* lhx_open_memory(const void* data, size_t size, const lhx_options* options) {
    return openReader(options, "archive", [&](lhx_reader& r) -> std::unique_ptr<Source> {
        if (data == nullptr && size > 0) {
            r.failFatally(LHX_ERR_USAGE, "lhx_open_memory: no data");
            return nullptr;
        }
        return std::make_unique<OwnedSource<lhx::MemoryInput>>(std::span(static_cast<const uint8_t*>(data), size));
    });
}

lhx_reader* lhx_open_callbacks(const lhx_io* io, void* user, const lhx_options* options) {
    return openReader(options, "archive", [&](lhx_reader& r) -> std::unique_ptr<Source> {
        if (io == nullptr) {
            r.failFatally(LHX_ERR_USAGE, "lhx_open_callbacks: no read function");
            return nullptr;
        }
        const std::optional<lhx_io> known = grown(*io, lhx_io(LHX_IO_INIT), firstIoSize);
        if (!known) {
            r.failFatally(LHX_ERR_USAGE, "lhx_io: struct_size " + std::to_string(io->struct_size) +
                                             " is too small (lhx_io_init sets it)");
            return nullptr;
        }
        if (known->read == nullptr) {
            r.failFatally(LHX_ERR_USAGE, "lhx_open_callbacks: no read function");
            return nullptr;
        }
        return std::make_unique<CallbackSource>(*known, user);
    });
}

void lhx_close(lhx_reader* reader) { delete reader; }

int lhx_next(lhx_reader* reader, const lhx_entry** entry) {
    if (reader == nullptr) return -1;
    if (entry != nullptr) *entry = nullptr;
    if (reader->finished) return reader->fatal ? -1 : 0;
    // The input failed while the member's last bytes were handed out: moving on
    // before that failure was reported does not make the input whole again.
    if (reader->pending && reader->pending->first == LHX_ERR_IO) {
        const std::string message = reader->pending->second;
        return reader->failFatally(LHX_ERR_IO, message);
    }
    return guardedCall(reader, [&] {
        reader->member = lhx_reader::Member::None;
        reader->check = {};
        reader->pending.reset();
        if (!reader->members->next()) {
            reader->finished = true;
            return 0;
        }
        lhx_entry& e = reader->entry;
        e.record = reader->members->entry();
        e.path = lhx::withSlashes(e.record.ownPath());  // an entry without a path is of no use: its failure stops here
        e.amigaFlags =
            e.record.amigaProtection ? std::optional(lhx::amigaFlags(*e.record.amigaProtection)) : std::nullopt;
        e.os9Flags = e.record.os9Attributes ? std::optional(lhx::os9Flags(*e.record.os9Attributes)) : std::nullopt;
        e.members = &*reader->members;
        e.uaemPath = lhx::uaemPath(e.record);
        if (e.uaemPath) e.uaemPath = lhx::withSlashes(*e.uaemPath);
        const std::optional<std::string> target = e.record.linkTarget();
        e.linkTarget = target ? std::optional(lhx::withSlashes(*target)) : std::nullopt;
        reader->member = lhx_reader::Member::Reading;
        if (entry != nullptr) *entry = &e;
        return 1;
    });
}

ptrdiff_t lhx_read(lhx_reader* reader, void* buffer, size_t size) {
    if (reader == nullptr) return -1;
    if (readable(reader, "lhx_read") != 0) return -1;
    if (buffer == nullptr || size == 0) return reader->fail(LHX_ERR_USAGE, "lhx_read: no buffer");
    const size_t most = std::min<size_t>(size, std::numeric_limits<ptrdiff_t>::max());
    return guardedCall(reader, [&] { return readMember(reader, static_cast<uint8_t*>(buffer), most); });
}

int lhx_check(lhx_reader* reader) {
    if (reader == nullptr) return -1;
    if (readable(reader, "lhx_check") != 0) return -1;
    return guardedCall(reader, [&] {
        for (;;) {
            const ptrdiff_t n = readMember(reader, nullptr, std::numeric_limits<ptrdiff_t>::max());
            if (n <= 0) return static_cast<int>(n);
        }
    });
}

int lhx_skip(lhx_reader* reader) {
    if (reader == nullptr) return -1;
    if (reader->fatal) return -1;
    if (reader->member == lhx_reader::Member::None) {
        return reader->fail(LHX_ERR_USAGE, "lhx_skip: no current member (lhx_next gives one)");
    }
    reader->member = lhx_reader::Member::None;  // its reads are over; lhx_next passes over the body
    return 0;
}

const char* lhx_error(const lhx_reader* reader) { return reader == nullptr ? nullReader : reader->message.c_str(); }

int lhx_error_code(const lhx_reader* reader) { return reader == nullptr ? LHX_ERR_USAGE : reader->code; }

const char* lhx_error_name(int code) { return lhx::errorCodeName(code); }

const char* lhx_entry_path(const lhx_entry* entry) { return entry == nullptr ? nullptr : entry->path.c_str(); }

size_t lhx_entry_path_size(const lhx_entry* entry) { return entry == nullptr ? 0 : entry->path.size(); }

const char* lhx_entry_raw_name(const lhx_entry* entry, size_t* size) {
    if (entry == nullptr) return nullptr;
    if (size != nullptr) *size = entry->record.rawName.size();
    return entry->record.rawName.c_str();
}

int lhx_entry_kind(const lhx_entry* entry) {
    if (entry == nullptr) return -1;
    switch (entry->record.kind) {
    case lhx::MemberKind::Directory:
        return LHX_DIRECTORY;
    case lhx::MemberKind::Link:
        return LHX_LINK;
    default:
        return LHX_FILE;
    }
}

const char* lhx_entry_link_target(const lhx_entry* entry) {
    return entry == nullptr || !entry->linkTarget ? nullptr : entry->linkTarget->c_str();
}

const char* lhx_entry_method(const lhx_entry* entry) {
    return entry == nullptr ? nullptr : entry->record.methodId.c_str();
}

uint64_t lhx_entry_size(const lhx_entry* entry) {
    return entry == nullptr ? 0 : static_cast<uint64_t>(entry->record.origSize);
}

int64_t lhx_entry_compressed_size(const lhx_entry* entry) {
    return entry == nullptr || !entry->record.compSize.ok() ? -1 : entry->record.compSize.get();
}

int lhx_entry_mtime(const lhx_entry* entry, int64_t* seconds) {
    if (entry == nullptr || !entry->record.time) return 0;
    if (seconds != nullptr) *seconds = *entry->record.time;
    return 1;
}

int32_t lhx_entry_crc16(const lhx_entry* entry) {
    return entry == nullptr || !entry->record.crc16.ok() ? -1 : entry->record.crc16.get();
}

int lhx_entry_header_level(const lhx_entry* entry) { return entry == nullptr ? -1 : entry->record.level; }

int lhx_entry_os(const lhx_entry* entry) {
    return entry == nullptr || !entry->record.osType.ok() ? -1 : entry->record.osType.get();
}

int lhx_entry_dos_attributes(const lhx_entry* entry) {
    if (entry == nullptr || !entry->record.dosAttributes.ok()) return -1;
    const std::optional<uint8_t>& attributes = entry->record.dosAttributes.get();
    return attributes ? *attributes : -1;
}

int lhx_entry_unix_mode(const lhx_entry* entry, uint32_t* mode) {
    if (entry == nullptr || !entry->record.unixMode) return 0;
    if (mode != nullptr) *mode = *entry->record.unixMode;
    return 1;
}

int lhx_entry_unix_owner(const lhx_entry* entry, uint32_t* uid, uint32_t* gid) {
    if (entry == nullptr || !entry->record.unixUid || !entry->record.unixGid) return 0;
    if (uid != nullptr) *uid = *entry->record.unixUid;
    if (gid != nullptr) *gid = *entry->record.unixGid;
    return 1;
}

int lhx_entry_amiga_protection(const lhx_entry* entry) {
    return entry == nullptr ? -1 : smallOrMinusOne(entry->record.amigaProtection);
}

const char* lhx_entry_amiga_flags(const lhx_entry* entry) {
    return entry == nullptr ? nullptr : textOrNull(entry->amigaFlags);
}

const char* lhx_entry_comment(const lhx_entry* entry, size_t* size) {
    if (entry == nullptr || !entry->record.comment) return nullptr;
    if (size != nullptr) *size = entry->record.comment->bytes.size();
    return entry->record.comment->bytes.c_str();
}

const char* lhx_entry_comment_text(const lhx_entry* entry) {
    return entry == nullptr || !entry->record.comment ? nullptr : textOrNull(entry->record.comment->text);
}

const char* lhx_entry_unix_user(const lhx_entry* entry) {
    return entry == nullptr ? nullptr : textOrNull(entry->record.unixUser);
}

const char* lhx_entry_unix_group(const lhx_entry* entry) {
    return entry == nullptr ? nullptr : textOrNull(entry->record.unixGroup);
}

int lhx_entry_os9_attributes(const lhx_entry* entry) {
    return entry == nullptr ? -1 : smallOrMinusOne(entry->record.os9Attributes);
}

const char* lhx_entry_os9_flags(const lhx_entry* entry) {
    return entry == nullptr ? nullptr : textOrNull(entry->os9Flags);
}

int32_t lhx_entry_os2_attributes(const lhx_entry* entry) {
    return entry == nullptr || !entry->record.os2 ? -1 : entry->record.os2->attributes;
}

int lhx_entry_os2_created(const lhx_entry* entry, int64_t* seconds) {
    return entry == nullptr || !entry->record.os2 ? 0 : present(entry->record.os2->created, seconds);
}

int lhx_entry_os2_accessed(const lhx_entry* entry, int64_t* seconds) {
    return entry == nullptr || !entry->record.os2 ? 0 : present(entry->record.os2->accessed, seconds);
}

int lhx_entry_windows_created(const lhx_entry* entry, uint64_t* intervals) {
    return entry == nullptr || !entry->record.windowsTimes ? 0
                                                           : present(entry->record.windowsTimes->created, intervals);
}

int lhx_entry_windows_modified(const lhx_entry* entry, uint64_t* intervals) {
    return entry == nullptr || !entry->record.windowsTimes ? 0
                                                           : present(entry->record.windowsTimes->modified, intervals);
}

int lhx_entry_windows_accessed(const lhx_entry* entry, uint64_t* intervals) {
    return entry == nullptr || !entry->record.windowsTimes ? 0
                                                           : present(entry->record.windowsTimes->accessed, intervals);
}

const char* lhx_entry_mac_type(const lhx_entry* entry) {
    const lhx::MacInfo* mac = macInfoOf(entry);
    return mac == nullptr ? nullptr : mac->type.c_str();
}

const char* lhx_entry_mac_creator(const lhx_entry* entry) {
    const lhx::MacInfo* mac = macInfoOf(entry);
    return mac == nullptr ? nullptr : mac->creator.c_str();
}

int32_t lhx_entry_mac_finder_flags(const lhx_entry* entry) {
    const lhx::MacInfo* mac = macInfoOf(entry);
    return mac == nullptr ? -1 : mac->finderFlags;
}

int lhx_entry_mac_created(const lhx_entry* entry, uint32_t* seconds) {
    const lhx::MacInfo* mac = macInfoOf(entry);
    return mac == nullptr ? 0 : present(std::optional(mac->created), seconds);
}

int lhx_entry_mac_modified(const lhx_entry* entry, uint32_t* seconds) {
    const lhx::MacInfo* mac = macInfoOf(entry);
    return mac == nullptr ? 0 : present(std::optional(mac->modified), seconds);
}

const char* lhx_entry_uaem_path(const lhx_entry* entry) {
    return entry == nullptr ? nullptr : textOrNull(entry->uaemPath);
}

size_t lhx_entry_uaem_line(const lhx_entry* entry, int64_t file_mtime, char* buffer, size_t size) {
    if (entry == nullptr || !lhx::needsSidecar(entry->record)) return 0;
    const std::string line = lhx::uaemLine(entry->record, file_mtime);
    if (buffer != nullptr && size > 0) {
        const size_t copied = std::min(line.size(), size - 1);
        std::memcpy(buffer, line.data(), copied);
        buffer[copied] = '\0';
    }
    return line.size();
}

}  // extern "C"
