// Files the writers write: a new archive file beside the archive it will
// replace, written as an ArchiveSink (appended, with headers rewritten in
// place and stored bodies cut back), then made durable and renamed over the
// archive's name in one step, so that the old archive stays whole until the
// new one is; and scratch files of no name that hold bytes for a while.
//
// A named file is made anew (never an existing file opened) and takes its
// final name only through commitAs(): dropped before it, it is removed, so
// the final name shows either what was there before or the whole new
// archive. A scratch file vanishes when closed (on POSIX it has no name from
// the start; on Windows the system deletes it when its handle closes,
// however the process ends).
//
// Names are the program's text (platform/TextConversion.h) used exactly as
// given, as ArchiveFile uses them; on Windows every call is a wide one. Every
// failure stops with "<name>: <operation>: <reason>": ErrorCode::Open for a
// file that cannot be made, Io for every later fault.
//
// Memory: one 128 KiB buffer; writes reach the system in pieces of that size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encode/ArchiveWriter.h"

namespace lhx {

// Which file a name or an open file is, whatever name reaches it: the device
// and inode on POSIX, the volume serial and file index on Windows.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of what a name reaches (a link followed), or nothing when it cannot be examined.
std::optional<FileIdentity> identityOf(const std::string& name);

// POSIX: the permission bits of an existing file (links followed); nothing
// when there is none. Windows: always nothing (a file keeps no such bits).
std::optional<unsigned> permissionBitsOf(const std::string& name);

// Removes a file by its name, quietly: a file that is not there is no failure.
void removeFileNamed(const std::string& name);

class ArchiveOutputFile final : public ArchiveSink {
public:
#ifdef _WIN32
    using NativeFile = void*;
#else
    using NativeFile = int;
#endif
    // Creates `name`, which must not exist, for reading and writing (POSIX: mode
    // 0666 less the umask).
    explicit ArchiveOutputFile(std::string name);
    // A new file of a name no other file has, in the folder of `target`
    // (platform/TemporaryNames.h), so that two writers never meet and what a
    // crash leaves is known for what it is.
    static ArchiveOutputFile beside(const std::string& target);
    // A file of no name, in the system's folder for temporary files.
    static ArchiveOutputFile scratch();

    ArchiveOutputFile(ArchiveOutputFile&& other) noexcept;
    ArchiveOutputFile& operator=(ArchiveOutputFile&&) = delete;
    // Closes the file; a named file not committed is removed.
    ~ArchiveOutputFile();

    void put(std::span<const uint8_t> bytes) override;
    uint64_t position() const override { return written_ + buffer_.size(); }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override;
    void truncate(uint64_t offset) override;
    // Copies bytes put before into `into`; how many (fewer only at the end).
    size_t readAt(uint64_t offset, std::span<uint8_t> into);

    FileIdentity identity() const { return identity_; }

    // Writes what is buffered, makes it durable, gives the file `permissions`
    // (POSIX, when given), closes it and renames it to `target`, replacing a
    // file there. Only for a named file; nothing may be put after it.
    void commitAs(const std::string& target, std::optional<unsigned> permissions);

private:
    ArchiveOutputFile(std::string name, NativeFile file);
    void flush();
    void writeAt(uint64_t offset, std::span<const uint8_t> bytes);
    void close();
    std::string shownName() const;  // in messages

    std::string name_;  // "" for a scratch file and once committed
    NativeFile file_;
    FileIdentity identity_;
    uint64_t written_ = 0;  // bytes in the file; the buffer follows them
    std::vector<uint8_t> buffer_;
};

}  // namespace lhx
