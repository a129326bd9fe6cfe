// The writing part of the C API (include/lhx.h, LHX_EXPERIMENTAL) over the
// archive writer (encode/ArchiveWriter.h).
//
// A writer owns its output and the ArchiveWriter over it. The output is one
// of four ArchiveSinks:
// - a new file beside the archive's name (platform/ArchiveOutput.h), renamed
//   over it when the archive is complete and removed on any failure;
// - for adding to an archive on disk, a scratch file for the new members;
//   once they are complete, a new file beside the archive takes the old
//   members no new one replaces, byte for byte (api/ArchiveUpdate.h), then
//   the scratch file's bytes, and is renamed over the archive;
// - the caller's functions with seek and truncate: each header rewritten in
//   place;
// - the caller's write alone: the current member is kept (in memory up to
//   256 KiB, then in a scratch file) from its header on until it is
//   complete, then handed out, so the output only ever goes forward and
//   memory stays bounded whatever the member's size.
//
// Nothing escapes as an exception. A failure that leaves the archive as it
// was (a call out of order, a bad argument, a path the archive cannot hold, a
// file on disk that cannot be opened) is of the call: the writer goes on. Any
// other is fatal: the output is dropped at once (the new file removed) and
// every later call gives the same failure.
#define LHX_EXPERIMENTAL
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/ArchiveUpdate.h"
#include "api/GrowableStruct.h"
#include "common/Error.h"
#include "encode/ArchiveWriter.h"
#include "lhx.h"
#include "platform/ArchiveFile.h"
#include "platform/ArchiveOutput.h"
#include "platform/DiskEntry.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"

namespace {

constexpr size_t firstWriterOptionsSize = offsetof(lhx_writer_options, threads) + sizeof(lhx_writer_options::threads);
constexpr size_t firstWriteIoSize = offsetof(lhx_write_io, truncate) + sizeof(lhx_write_io::truncate);
constexpr size_t firstNewEntrySize = offsetof(lhx_new_entry, size) + sizeof(lhx_new_entry::size);

[[noreturn]] void failUsage(const std::string& message) { lhx::fail(message, lhx::ErrorCode::Usage); }
[[noreturn]] void failOutput(const char* operation) {
    lhx::fail(std::string(operation) + ": the output could not be written", lhx::ErrorCode::Io);
}

// A stored path as the writer and the walk of an old archive give it.
using PathKey = std::vector<std::string>;

// Hands `from`'s bytes [0, length) to `to`, a piece at a time.
template <class Take>
void copyPieces(lhx::ArchiveOutputFile& from, uint64_t length, Take to) {
    std::vector<uint8_t> piece(64 * 1024);
    for (uint64_t at = 0; at < length;) {
        const size_t n = from.readAt(at, std::span(piece).first(std::min<uint64_t>(piece.size(), length - at)));
        to(std::span<const uint8_t>(piece.data(), n));
        at += n;
    }
}

// Where a writer's archive goes.
class Output : public lhx::ArchiveSink {
public:
    virtual ~Output() = default;
    // A member is complete: nothing before position() is rewritten again.
    virtual void memberDone() {}
    // A member of this stored path (normalisedPath) is in the archive.
    virtual void added(const PathKey& /*storedPath*/) {}
    // The archive is complete.
    virtual void complete() {}
};

class FileOutput final : public Output {
public:
    explicit FileOutput(std::string path) : path_(std::move(path)), file_(lhx::ArchiveOutputFile::beside(path_)) {}
    void put(std::span<const uint8_t> bytes) override { file_.put(bytes); }
    uint64_t position() const override { return file_.position(); }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override { file_.rewrite(offset, bytes); }
    void truncate(uint64_t offset) override { file_.truncate(offset); }
    void complete() override { file_.commitAs(path_, lhx::permissionBitsOf(path_)); }

private:
    std::string path_;
    lhx::ArchiveOutputFile file_;
};

// New members for an archive on disk, kept in a scratch file until the
// archive is complete.
class AppendOutput final : public Output {
public:
    explicit AppendOutput(std::string path) : path_(std::move(path)), scratch_(lhx::ArchiveOutputFile::scratch()) {
        // Refused now, not once every new member is written.
        if (lhx::isArchiveFile(path_)) walkOld([](const lhx::OldMember&) {});
    }
    void put(std::span<const uint8_t> bytes) override { scratch_.put(bytes); }
    uint64_t position() const override { return scratch_.position(); }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override { scratch_.rewrite(offset, bytes); }
    void truncate(uint64_t offset) override { scratch_.truncate(offset); }
    void added(const PathKey& storedPath) override { replaced_.insert(storedPath); }
    // The scratch file ends with the writer's end marker: the archive's one.
    void complete() override {
        lhx::ArchiveOutputFile archive = lhx::ArchiveOutputFile::beside(path_);
        if (lhx::isArchiveFile(path_)) {
            lhx::ArchiveFile copied(path_);
            walkOld([&](const lhx::OldMember& member) {
                if (replaced_.count(member.path) == 0) lhx::copyOldMember(copied, path_, member, archive);
            });
        }
        copyPieces(scratch_, scratch_.position(), [&](std::span<const uint8_t> piece) { archive.put(piece); });
        archive.commitAs(path_, lhx::permissionBitsOf(path_));
    }

private:
    // Every header of the old archive checked; names decoded as the reader decodes them.
    void walkOld(const std::function<void(const lhx::OldMember&)>& visit) {
        lhx::TextConversion::CodePageConverter converter;
        const lhx::NameDecoder names = lhx::TextConversion::nameDecoder(lhx::NameMode::Auto, converter);
        lhx::ArchiveFile walked(path_);
        lhx::walkOldMembers(walked, path_, names, visit);
    }

    std::string path_;
    lhx::ArchiveOutputFile scratch_;
    std::set<PathKey> replaced_;
};

// The caller's functions, each checked.
class CallbackOutput : public Output {
public:
    CallbackOutput(const lhx_write_io& io, void* user) : io_(io), user_(user) {}

protected:
    void handOut(std::span<const uint8_t> bytes) {
        if (!bytes.empty() && io_.write(user_, bytes.data(), bytes.size()) != 0) failOutput("write");
    }
    void seekTo(uint64_t offset) {
        if (io_.seek(user_, offset) != 0) failOutput("seek");
    }
    void cutTo(uint64_t length) {
        if (io_.truncate(user_, length) != 0) failOutput("truncate");
    }

private:
    lhx_write_io io_;
    void* user_;
};

class SeekingOutput final : public CallbackOutput {
public:
    using CallbackOutput::CallbackOutput;
    void put(std::span<const uint8_t> bytes) override {
        handOut(bytes);
        end_ += bytes.size();
    }
    uint64_t position() const override { return end_; }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override {
        if (offset + bytes.size() > end_) failUsage("rewrite past the end of the archive");
        seekTo(offset);
        handOut(bytes);
        seekTo(end_);
    }
    void truncate(uint64_t offset) override {
        if (offset >= end_) return;
        cutTo(offset);
        end_ = offset;
    }

private:
    uint64_t end_ = 0;
};

// The current member from its header on, until it is complete.
class SpoolingOutput final : public CallbackOutput {
public:
    using CallbackOutput::CallbackOutput;
    void put(std::span<const uint8_t> bytes) override {
        if (!spilled_ && memory_.size() + bytes.size() > memoryMost) {
            if (!scratch_) scratch_.emplace(lhx::ArchiveOutputFile::scratch());
            scratch_->put(memory_);
            memory_.clear();
            spilled_ = true;
        }
        if (spilled_) {
            scratch_->put(bytes);
        } else {
            memory_.insert(memory_.end(), bytes.begin(), bytes.end());
        }
    }
    uint64_t position() const override { return handedOut_ + kept(); }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override {
        const uint64_t at = within(offset, bytes.size());
        if (spilled_) {
            scratch_->rewrite(at, bytes);
        } else {
            std::memcpy(memory_.data() + at, bytes.data(), bytes.size());
        }
    }
    void truncate(uint64_t offset) override {
        const uint64_t at = within(offset, 0);
        if (spilled_) {
            scratch_->truncate(at);
        } else {
            memory_.resize(static_cast<size_t>(at));
        }
    }
    void memberDone() override {
        if (spilled_) {
            copyPieces(*scratch_, scratch_->position(), [this](std::span<const uint8_t> piece) { handOut(piece); });
            handedOut_ += scratch_->position();
            scratch_->truncate(0);  // kept for the next large member
            spilled_ = false;
        } else {
            handOut(memory_);
            handedOut_ += memory_.size();
            memory_.clear();
        }
    }
    void complete() override { memberDone(); }

private:
    static constexpr size_t memoryMost = 256 * 1024;

    uint64_t kept() const { return spilled_ ? scratch_->position() : memory_.size(); }
    // The offset within what is kept; what was handed out is out of reach.
    uint64_t within(uint64_t offset, size_t size) const {
        if (offset < handedOut_ || offset - handedOut_ + size > kept()) {
            failUsage("rewrite outside the member being written");
        }
        return offset - handedOut_;
    }

    uint64_t handedOut_ = 0;
    std::vector<uint8_t> memory_;
    std::optional<lhx::ArchiveOutputFile> scratch_;
    bool spilled_ = false;
};

// Windows keeps no link an archive can hold: what one reaches is added.
#ifdef _WIN32
constexpr bool followLinks = true;
#else
constexpr bool followLinks = false;
#endif

bool isDirectory(const std::string& path) {
    try {
        return lhx::describeDiskEntry(path, followLinks).kind == lhx::DiskEntry::Kind::Directory;
    } catch (const lhx::Error&) {
        return false;  // nothing there yet, or nothing that can be examined: the creation will tell
    }
}

lhx::CompType methodOf(int method) {
    switch (method) {
    case LHX_METHOD_LH0:
        return lhx::CompType::LH0;
    case LHX_METHOD_LH5:
        return lhx::CompType::LH5;
    case LHX_METHOD_LH6:
        return lhx::CompType::LH6;
    case LHX_METHOD_LH7:
        return lhx::CompType::LH7;
    default:
        failUsage("method " + std::to_string(method) + " is not written");
    }
}

lhx::StoredNames namesOf(int names) {
    switch (names) {
    case LHX_NAMES_AUTO:
    case LHX_NAMES_UTF8:
        return lhx::StoredNames::Utf8;
    case LHX_NAMES_CP932:
        return lhx::StoredNames::Cp932;
    case LHX_NAMES_UTF8_UTF16:
        return lhx::StoredNames::Utf8Utf16;
    case LHX_NAMES_RAW:
        return lhx::StoredNames::Raw;
    default:
        failUsage("lhx_writer_options: names " + std::to_string(names) + " are not written");
    }
}

lhx::WriterOptions writerOptions(const lhx_writer_options* given) {
    lhx_writer_options options = LHX_WRITER_OPTIONS_INIT;
    if (given != nullptr) {
        const std::optional<lhx_writer_options> known =
            lhx::grown(*given, lhx_writer_options(LHX_WRITER_OPTIONS_INIT), firstWriterOptionsSize);
        if (!known) {
            failUsage("lhx_writer_options: struct_size " + std::to_string(given->struct_size) +
                      " is too small (lhx_writer_options_init sets it)");
        }
        options = *known;
    }
    lhx::WriterOptions out;
    out.method = methodOf(options.method);
    out.level = options.level;
    out.header.level = options.header_level;
    out.threads = options.threads != 0 ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    out.header.names = namesOf(options.names);
    if (out.header.names == lhx::StoredNames::Cp932) out.header.toCp932 = lhx::TextConversion::utf8ToCp932;
    return out;
}

// A path as its levels; empty levels (doubled or leading separators) are dropped by the writer.
std::vector<std::string> levelsOf(const std::string& path, bool backslashes) {
    std::vector<std::string> levels(1);
    for (const char c : path) {
        if (c == '/' || (backslashes && c == '\\')) {
            levels.emplace_back();
        } else {
            levels.back() += c;
        }
    }
    return levels;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += lhx::escapeControlBytes(line);
    }
    return text;
}

// The member an lhx_new_entry describes; call names the function in messages.
lhx::MemberDescription memberOf(const lhx_new_entry* entry, const char* call) {
    if (entry == nullptr) failUsage(std::string(call) + ": no entry");
    const std::optional<lhx_new_entry> known = lhx::grown(*entry, lhx_new_entry(LHX_NEW_ENTRY_INIT), firstNewEntrySize);
    if (!known) {
        failUsage("lhx_new_entry: struct_size " + std::to_string(entry->struct_size) +
                  " is too small (lhx_new_entry_init sets it)");
    }
    if (known->path == nullptr) failUsage(std::string(call) + ": no path");
    lhx::MemberDescription member;
    member.path = levelsOf(known->path, false);
    member.time = known->mtime;
    if (known->mode >= 0) member.permissions = static_cast<uint32_t>(known->mode) & 07777;
    switch (known->kind) {
    case LHX_FILE:
        if (known->size >= 0) member.size = static_cast<uint64_t>(known->size);
        break;
    case LHX_DIRECTORY:
        member.type = lhx::MemberType::Directory;
        break;
    case LHX_LINK:
        if (known->link_target == nullptr) failUsage(std::string(call) + ": a link without a target");
        member.type = lhx::MemberType::Link;
        member.linkTarget = known->link_target;
        break;
    default:
        failUsage(std::string(call) + ": kind " + std::to_string(known->kind) + " is not written");
    }
    return member;
}

}  // namespace

struct lhx_writer {
    std::unique_ptr<Output> output;
    std::optional<lhx::ArchiveWriter> writer;  // over *output
    bool closed = false;
    bool fatal = false;
    int code = LHX_OK;
    std::string message;
    std::string warning;
    std::optional<std::string> directoryOrLink;  // the member begun, when it takes no bytes: as messages show it
    PathKey begun;                               // the member begun's path

    int fail(int failureCode, const std::string& text) {
        code = failureCode;
        message = lhx::escapeControlBytes(text);
        return -1;
    }
    int failFatally(int failureCode, const std::string& text) {
        fatal = true;
        writer.reset();
        output.reset();  // a new file is removed
        return fail(failureCode, text);
    }
    void noted(const lhx::AddResult& result, const PathKey& path) {
        warning = joined(result.warnings);
        if (result.written) output->added(lhx::normalisedPath(path));
    }
};

namespace {

// Runs one call's work. A failure is of the call when the archive is as it
// was before it (the writer is not broken and the work did not reach the
// output itself), else fatal.
template <class Work>
int writerCall(lhx_writer* w, const char* call, Work work) {
    if (w == nullptr) return -1;
    if (w->fatal) return -1;
    if (w->closed) return w->fail(LHX_ERR_USAGE, std::string(call) + ": the writer is closed");
    bool outputReached = false;
    try {
        work(outputReached);
        return 0;
    } catch (const lhx::Error& e) {
        if (outputReached || w->writer->broken()) {
            // The codes of a call's failure tell the caller the writer goes on; this one ends it.
            const int code = e.code() == lhx::ErrorCode::Usage || e.code() == lhx::ErrorCode::Open
                                 ? LHX_ERR_IO
                                 : static_cast<int>(e.code());
            return w->failFatally(code, e.message());
        }
        return w->fail(static_cast<int>(e.code()), e.message());
    } catch (const std::bad_alloc&) {
        return w->failFatally(LHX_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return w->failFatally(LHX_ERR_IO, e.what());
    }
}

template <class MakeOutput>
lhx_writer* openWriter(const lhx_writer_options* options, MakeOutput makeOutput) {
    lhx_writer* w = new (std::nothrow) lhx_writer;
    if (w == nullptr) return nullptr;
    try {
        const lhx::WriterOptions known = writerOptions(options);
        w->output = makeOutput();
        w->writer.emplace(*w->output, known);
    } catch (const lhx::Error& e) {
        w->failFatally(static_cast<int>(e.code()), e.message());
    } catch (const std::bad_alloc&) {
        w->failFatally(LHX_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        w->failFatally(LHX_ERR_OPEN, e.what());
    }
    return w;
}

const char* nullWriter = "no writer (NULL)";

void checkArchivePath(const char* path, const char* call) {
    if (path == nullptr || *path == '\0') failUsage(std::string(call) + ": no path");
    // Refused now rather than by the rename once the whole archive is written.
    if (isDirectory(path)) lhx::fail(lhx::errnoMessage(path, "create", EISDIR), lhx::ErrorCode::Open);
}

}  // namespace

extern "C" {

void lhx_writer_options_init(lhx_writer_options* options) {
    if (options != nullptr) *options = LHX_WRITER_OPTIONS_INIT;
}

void lhx_write_io_init(lhx_write_io* io) {
    if (io != nullptr) *io = LHX_WRITE_IO_INIT;
}

void lhx_new_entry_init(lhx_new_entry* entry) {
    if (entry != nullptr) *entry = LHX_NEW_ENTRY_INIT;
}

lhx_writer* lhx_writer_open_path(const char* path, const lhx_writer_options* options) {
    return openWriter(options, [&]() -> std::unique_ptr<Output> {
        checkArchivePath(path, "lhx_writer_open_path");
        return std::make_unique<FileOutput>(path);
    });
}

lhx_writer* lhx_writer_open_append(const char* path, const lhx_writer_options* options) {
    return openWriter(options, [&]() -> std::unique_ptr<Output> {
        checkArchivePath(path, "lhx_writer_open_append");
        return std::make_unique<AppendOutput>(path);
    });
}

lhx_writer* lhx_writer_open_callbacks(const lhx_write_io* io, void* user, const lhx_writer_options* options) {
    return openWriter(options, [&]() -> std::unique_ptr<Output> {
        if (io == nullptr) failUsage("lhx_writer_open_callbacks: no write function");
        const std::optional<lhx_write_io> known = lhx::grown(*io, lhx_write_io(LHX_WRITE_IO_INIT), firstWriteIoSize);
        if (!known) {
            failUsage("lhx_write_io: struct_size " + std::to_string(io->struct_size) +
                      " is too small (lhx_write_io_init sets it)");
        }
        if (known->write == nullptr) failUsage("lhx_writer_open_callbacks: no write function");
        if ((known->seek == nullptr) != (known->truncate == nullptr)) {
            failUsage("lhx_writer_open_callbacks: seek and truncate come together or not at all");
        }
        if (known->seek != nullptr) return std::make_unique<SeekingOutput>(*known, user);
        return std::make_unique<SpoolingOutput>(*known, user);
    });
}

int lhx_writer_add_path(lhx_writer* writer, const char* path, const char* archive_path) {
    return writerCall(writer, "lhx_writer_add_path", [&](bool& outputReached) {
        if (path == nullptr) failUsage("lhx_writer_add_path: no path");
        if (writer->writer->inMember()) failUsage("lhx_writer_add_path: a member is begun and not ended");
        const lhx::DiskEntry disk = lhx::describeDiskEntry(path, followLinks);
        lhx::MemberDescription member;
#ifdef _WIN32
        const bool backslashes = true;
#else
        const bool backslashes = false;
#endif
        member.path = archive_path != nullptr ? levelsOf(archive_path, false) : levelsOf(path, backslashes);
        member.time = disk.mtime;
        member.permissions = disk.permissions;
        member.executable = disk.executable;
        member.uid = disk.uid;
        member.gid = disk.gid;
        std::optional<lhx::DiskFile> source;
        switch (disk.kind) {
        case lhx::DiskEntry::Kind::File:
            member.size = disk.size;
            source.emplace(path);
            break;
        case lhx::DiskEntry::Kind::Directory:
            member.type = lhx::MemberType::Directory;
            break;
        case lhx::DiskEntry::Kind::Link:
            member.type = lhx::MemberType::Link;
            member.linkTarget = disk.linkTarget;
            break;
        default:
            failUsage(std::string(path) + ": not a file, a directory or a link");
        }
        writer->noted(writer->writer->add(member, source ? &*source : nullptr), member.path);
        outputReached = true;
        writer->output->memberDone();
    });
}

int lhx_writer_set_compression(lhx_writer* writer, int method, int level) {
    return writerCall(writer, "lhx_writer_set_compression", [&](bool&) {
        if (writer->writer->inMember()) failUsage("lhx_writer_set_compression: a member is begun and not ended");
        writer->writer->setCompression(methodOf(method), level);
    });
}

int lhx_writer_begin(lhx_writer* writer, const lhx_new_entry* entry) {
    return writerCall(writer, "lhx_writer_begin", [&](bool&) {
        const lhx::MemberDescription member = memberOf(entry, "lhx_writer_begin");
        if (writer->writer->inMember()) failUsage("lhx_writer_begin: a member is begun and not ended");
        writer->warning.clear();
        writer->writer->begin(member);
        writer->directoryOrLink.reset();
        writer->begun = member.path;
        if (member.type != lhx::MemberType::File) writer->directoryOrLink = std::string(entry->path);
    });
}

int lhx_writer_add_bytes(lhx_writer* writer, const lhx_new_entry* entry, const void* data, size_t size) {
    return writerCall(writer, "lhx_writer_add_bytes", [&](bool& outputReached) {
        lhx::MemberDescription member = memberOf(entry, "lhx_writer_add_bytes");
        if (data == nullptr && size > 0) failUsage("lhx_writer_add_bytes: no data");
        if (writer->writer->inMember()) failUsage("lhx_writer_add_bytes: a member is begun and not ended");
        if (member.type != lhx::MemberType::File && size > 0) {
            failUsage("lhx_writer_add_bytes: \"" + std::string(entry->path) + "\" is not a file and takes no bytes");
        }
        member.size = size;
        lhx::MemorySource bytes(std::span(static_cast<const uint8_t*>(data), size));
        writer->noted(writer->writer->add(member, member.type == lhx::MemberType::File ? &bytes : nullptr),
                      member.path);
        outputReached = true;
        writer->output->memberDone();
    });
}

int lhx_writer_write(lhx_writer* writer, const void* data, size_t size) {
    return writerCall(writer, "lhx_writer_write", [&](bool&) {
        if (data == nullptr && size > 0) failUsage("lhx_writer_write: no data");
        if (!writer->writer->inMember()) failUsage("lhx_writer_write: no member is begun (lhx_writer_begin)");
        if (writer->directoryOrLink && size > 0) {
            failUsage("lhx_writer_write: \"" + *writer->directoryOrLink + "\" is not a file and takes no bytes");
        }
        writer->writer->write(std::span(static_cast<const uint8_t*>(data), size));
    });
}

int lhx_writer_end(lhx_writer* writer) {
    return writerCall(writer, "lhx_writer_end", [&](bool& outputReached) {
        if (!writer->writer->inMember()) failUsage("lhx_writer_end: no member is begun (lhx_writer_begin)");
        writer->noted(writer->writer->end(), writer->begun);
        outputReached = true;
        writer->output->memberDone();
    });
}

const char* lhx_writer_warning(const lhx_writer* writer) { return writer == nullptr ? "" : writer->warning.c_str(); }

int lhx_writer_close(lhx_writer* writer) {
    return writerCall(writer, "lhx_writer_close", [&](bool& outputReached) {
        if (writer->writer->inMember()) failUsage("lhx_writer_close: a member is begun and not ended");
        outputReached = true;
        writer->writer->finish();
        writer->output->complete();
        writer->closed = true;
    });
}

void lhx_writer_free(lhx_writer* writer) { delete writer; }

const char* lhx_writer_error(const lhx_writer* writer) {
    return writer == nullptr ? nullWriter : writer->message.c_str();
}

int lhx_writer_error_code(const lhx_writer* writer) { return writer == nullptr ? LHX_ERR_USAGE : writer->code; }

}  // extern "C"
