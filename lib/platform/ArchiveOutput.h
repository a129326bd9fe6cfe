// Archive files written to disk: a new file beside the archive it will
// replace, written as an ArchiveSink (appended, with headers rewritten in
// place and stored bodies cut back), then flushed and renamed over the
// archive's name in one step, so that the old archive stays whole until the
// new one is.
//
// Names are the program's text (platform/TextConversion.h) used exactly as
// given, as ArchiveFile uses them; on Windows every call is a wide one. Every
// failure stops with "<name>: <operation>: <reason>".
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
    // Creates `name`, which must not exist, for reading and writing (POSIX: mode
    // 0666 less the umask).
    explicit ArchiveOutputFile(std::string name);
    ~ArchiveOutputFile();  // closes the file, if still open; never removes it
    ArchiveOutputFile(const ArchiveOutputFile&) = delete;
    ArchiveOutputFile& operator=(const ArchiveOutputFile&) = delete;

    void put(std::span<const uint8_t> bytes) override;
    uint64_t position() const override { return written_ + buffer_.size(); }
    void rewrite(uint64_t offset, std::span<const uint8_t> bytes) override;
    void truncate(uint64_t offset) override;

    FileIdentity identity() const { return identity_; }

    // Writes what is buffered, makes it durable, gives the file `permissions`
    // (POSIX, when given), closes it and renames it to `target`, replacing a
    // file there. Nothing may be put after it.
    void commitAs(const std::string& target, std::optional<unsigned> permissions);

private:
    void flush();
    void writeAt(uint64_t offset, std::span<const uint8_t> bytes);
    void close();

    std::string name_;
#ifdef _WIN32
    void* handle_;
#else
    int descriptor_;
#endif
    FileIdentity identity_;
    uint64_t written_ = 0;  // bytes in the file; the buffer follows them
    std::vector<uint8_t> buffer_;
};

}  // namespace lhx
