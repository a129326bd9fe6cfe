// The files that -c puts into an archive, as the system shows them: what a
// path is (examined without following a link, or following it with -h), the
// names in a directory, and a file's bytes as the writer's MemberSource.
//
// Paths are the program's text used as given, joined with '/' (POSIX) or '\'
// (Windows); on Windows every call is a wide one. Failures stop with
// "<path>: <operation>: <reason>" (lhx::Error, ErrorCode::Io); the caller
// decides whether one leaves a path out or stops the program.
//
// Memory: a directory's names while they are read; a file's source holds no
// buffer of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encode/ArchiveWriter.h"
#include "platform/ArchiveOutput.h"

namespace SourceTree {

enum class Kind {
    File,       // a regular file, whatever its number of hard links
    Directory,  //
    Link,       // a symbolic link, stored as one
    Other,      // a device, socket or FIFO (Windows: a link, which is not read), never archived
};

struct Found {
    Kind kind = Kind::File;
    std::string otherKind;  // Other: "a device", "a socket", "a FIFO", ...
    int64_t time = 0;       // modification, seconds since 1970 UTC
    // POSIX: mode & 07777; Windows: none (the writer's defaults, by `executable`).
    std::optional<uint32_t> permissions;
    bool executable = false;  // Windows: a program by its extension
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t size = 0;       // files
    std::string linkTarget;  // links, as the link holds it, '/' between components
    lhx::FileIdentity identity;
};

// What is at `path`: the link itself, or with `follow` what it reaches.
Found examine(const std::string& path, bool follow);

// The names in a directory, without "." and "..", in no particular order.
std::vector<std::string> namesIn(const std::string& path);

// `directory` and `name` with the host's separator between them.
std::string joined(const std::string& directory, const std::string& name);

// A regular file's bytes from its first, as often as asked (rewind).
class InputFile final : public lhx::MemberSource {
public:
    explicit InputFile(std::string path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    size_t read(std::span<uint8_t> into) override;
    bool rewindable() const override { return true; }
    void rewind() override;

private:
    std::string path_;
#ifdef _WIN32
    void* handle_;
#else
    int descriptor_;
#endif
};

}  // namespace SourceTree
