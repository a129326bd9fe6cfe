// Files the library writes: an archive written under a name of its own beside
// the name it will have, and scratch files of no name.
//
// An archive file is made anew (never an existing file opened), in the folder
// of its final name, and takes that name only through commit(), once it is
// complete: a failure, or a file dropped before commit(), removes it, so the
// final name shows either what was there before or the whole new archive.
// Scratch files hold bytes for a while and vanish when closed, however the
// process ends on Windows, when closed or at exit elsewhere.
//
// Names are the program's text (UTF-8 on Windows, through the wide calls).
// Failures are lhx::Error with "<name>: <operation>: <reason>": Open for a
// file that cannot be made, Io for every later fault. Memory: the C library's
// buffer of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace lhx {

class WritableFile {
public:
    // A new file of a name no other file has, in the folder of `target`, to
    // replace it when committed.
    static WritableFile beside(const std::string& target);
    // A file of no name, in the system's folder for temporary files.
    static WritableFile scratch();

    WritableFile(WritableFile&& other) noexcept;
    WritableFile& operator=(WritableFile&&) = delete;
    // Closes the file; a named file not committed is removed.
    ~WritableFile();

    // Appends at the end.
    void write(std::span<const uint8_t> bytes);
    // Overwrites bytes already written (offset + size at most size()).
    void writeAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Copies bytes written before into `into`; how many (fewer only at the end).
    size_t readAt(uint64_t offset, std::span<uint8_t> into);
    // Drops every byte from `length` on.
    void truncate(uint64_t length);
    uint64_t size() const { return size_; }

    // Writes out what is buffered, closes the file and renames it over the
    // target, with the target's permissions when it existed. Only once.
    void commit();

private:
    WritableFile(std::FILE* file, std::string name, std::string target);
    void seekTo(uint64_t offset);
    [[noreturn]] void failIo(const char* operation) const;
    void close();

    std::FILE* file_;
    std::string name_;    // "" for a scratch file
    std::string target_;  // the name it takes when committed
    uint64_t size_ = 0;
    uint64_t at_ = 0;  // where the next read or write of the C library lands
};

}  // namespace lhx
