// Archive files and scratch files written to disk (ArchiveOutput.h).
#include "platform/ArchiveOutput.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/Error.h"
#include "platform/SystemError.h"
#include "platform/TemporaryNames.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lhx {
namespace {

// The most that put() gathers before it writes; a piece of this size or more bypasses the buffer.
constexpr size_t bufferBytes = 128 * 1024;
// Stands in messages for a scratch file, whose name_ is empty.
const char* const scratchName = "temporary file";

[[noreturn]] void failWith(const std::string& name, const char* operation, int error, ErrorCode code = ErrorCode::Io) {
    throw Error(errnoMessage(name, operation, error), code);
}

#ifdef _WIN32
const ArchiveOutputFile::NativeFile noFile = INVALID_HANDLE_VALUE;

// Translates the last Windows error to an errno value, so that both hosts share one form of
// message. Call it right after the failed call, before another one can replace that error.
[[noreturn]] void failWithLastError(const std::string& name, const char* operation) {
    failWith(name, operation, errnoOfWindowsError(::GetLastError()));
}

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

FileIdentity identityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return {};
    // The high half is widened to 64 bits before the shift; as a 32-bit value it could not be
    // shifted by 32.
    return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}
#else
// Descriptor 0 is a valid one, so "no file" has to be negative.
constexpr ArchiveOutputFile::NativeFile noFile = -1;

FileIdentity identityOfStatus(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}
#endif

// Creates a file of that name that must not exist; 0, or the errno value of the failure.
int createNew(const std::string& name, ArchiveOutputFile::NativeFile& file) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = wideFileName(name);
    if (!wide) return errnoOfWindowsError(::GetLastError());
    // FILE_SHARE_DELETE: an interruption deletes the file while it is open
    // here; it goes when the ending process closes the handle.
    file = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handleOf(file) == INVALID_HANDLE_VALUE ? errnoOfWindowsError(::GetLastError()) : 0;
#else
    // O_EXCL makes the existence check and the creation one step: a name already taken gives
    // EEXIST and its file stays untouched. beside() relies on that value to try another name.
    file = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return file < 0 ? errno : 0;
#endif
}

// For a name the caller chose: one that is taken is an error here, with no second try.
ArchiveOutputFile::NativeFile createdNew(const std::string& name) {
    ArchiveOutputFile::NativeFile file = noFile;
    if (const int error = createNew(name, file); error != 0) failWith(name, "create", error, ErrorCode::Open);
    return file;
}

}  // namespace

// Two names that lead to the same file, such as hard links, give equal identities. On POSIX, stat
// follows a symbolic link, so the identity is that of the file it points to.
std::optional<FileIdentity> identityOf(const std::string& name) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = wideFileName(name);
    if (!wide) return std::nullopt;
    // No access asked: only the file's information is read.
    const HANDLE handle = ::CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const FileIdentity identity = identityOfHandle(handle);
    ::CloseHandle(handle);
    return identity;
#else
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return std::nullopt;
    return identityOfStatus(info);
#endif
}

std::optional<unsigned> permissionBitsOf([[maybe_unused]] const std::string& name) {
#ifdef _WIN32
    return std::nullopt;
#else
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return std::nullopt;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a mode of
    // 0100644 gives 0644, the form that commitAs takes.
    return static_cast<unsigned>(info.st_mode & 07777);
#endif
}

// Failures are ignored: the destructor calls this and has nobody to report them to.
void removeFileNamed(const std::string& name) {
#ifdef _WIN32
    if (const std::optional<std::wstring> wide = wideFileName(name)) ::DeleteFileW(wide->c_str());
#else
    ::unlink(name.c_str());
#endif
}

// Takes over the open file: from here on the object closes it, and removes it by name unless the
// name is empty or commitAs has cleared it.
ArchiveOutputFile::ArchiveOutputFile(std::string name, NativeFile file) : name_(std::move(name)), file_(file) {
#ifdef _WIN32
    identity_ = identityOfHandle(handleOf(file_));
#else
    struct stat info {};
    if (::fstat(file_, &info) == 0) identity_ = identityOfStatus(info);
#endif
    buffer_.reserve(bufferBytes);
}

ArchiveOutputFile::ArchiveOutputFile(std::string name) : ArchiveOutputFile(name, createdNew(name)) {}

ArchiveOutputFile ArchiveOutputFile::beside(const std::string& target) {
    for (int attempt = 0;; ++attempt) {
        const std::string name = temporaryNameBeside(target);
        NativeFile file = noFile;
        const int error = createNew(name, file);
        if (error == 0) return ArchiveOutputFile(name, file);
        // Only a taken name is worth another try; any other error would come back. Attempts run
        // from 0 to 16, so the seventeenth taken name in a row is reported.
        if (error != EEXIST || attempt == 16) failWith(name, "create", error, ErrorCode::Open);
    }
}

ArchiveOutputFile ArchiveOutputFile::scratch() {
#ifdef _WIN32
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    // With 0 as its number, GetTempFileNameW creates the file as well as naming it, hence
    // TRUNCATE_EXISTING in the open below.
    if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, L"lhx", 0, name) == 0) {
        failWith(scratchName, "create", errnoOfWindowsError(::GetLastError()), ErrorCode::Open);
    }
    const HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, TRUNCATE_EXISTING,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The error is fetched before the deletion, which could replace it.
        const int error = errnoOfWindowsError(::GetLastError());
        ::DeleteFileW(name);
        failWith(scratchName, "create", error, ErrorCode::Open);
    }
    // The empty name keeps the destructor from removing anything and makes commitAs refuse the
    // file; closing the handle deletes it.
    return ArchiveOutputFile("", file);
#else
    // tmpfile() unlinks the file it makes: the descriptor is all there is of it.
    std::FILE* made = std::tmpfile();
    if (made == nullptr) failWith(scratchName, "create", errno, ErrorCode::Open);
    // The duplicate keeps the unlinked file alive after fclose() has closed the stream's own
    // descriptor, and is not inherited by programs started with exec.
    const int file = ::fcntl(fileno(made), F_DUPFD_CLOEXEC, 0);
    // Saved at once, since fclose() may change errno.
    const int error = errno;
    std::fclose(made);
    if (file < 0) failWith(scratchName, "create", error, ErrorCode::Open);
    return ArchiveOutputFile("", file);
#endif
}

// The source is left with no name and no file, so its destructor neither closes nor removes what
// now belongs to the new object.
ArchiveOutputFile::ArchiveOutputFile(ArchiveOutputFile&& other) noexcept
    : name_(std::exchange(other.name_, {})),
      file_(std::exchange(other.file_, noFile)),
      identity_(other.identity_),
      written_(other.written_),
      buffer_(std::move(other.buffer_)) {}

ArchiveOutputFile::~ArchiveOutputFile() {
    // Bytes still in the buffer are not written: without a commit the file is discarded anyway. It
    // is closed before it is removed by name.
    close();
    if (!name_.empty()) removeFileNamed(name_);
}

void ArchiveOutputFile::close() {
    // A second call does nothing, so the destructor may follow a commit that has already closed
    // the file.
    if (file_ == noFile) return;
#ifdef _WIN32
    ::CloseHandle(handleOf(file_));
#else
    ::close(file_);
#endif
    file_ = noFile;
}

void ArchiveOutputFile::put(std::span<const uint8_t> bytes) {
    // With 100 KiB waiting, a piece of 50 KiB first sends the 100 KiB to the file and then waits
    // in the buffer itself.
    if (buffer_.size() + bytes.size() > bufferBytes) flush();
    // The buffer is empty here: had it held even one byte, the sum above would have passed
    // bufferBytes and flushed it. So the direct write at written_ keeps the bytes in order.
    if (bytes.size() >= bufferBytes) {
        writeAt(written_, bytes);
        written_ += bytes.size();
        return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void ArchiveOutputFile::rewrite(uint64_t offset, std::span<const uint8_t> bytes) {
    if (offset + bytes.size() > position()) fail("rewrite past the end of the archive", ErrorCode::Usage);
    // Most rewrites are of a header still in the buffer.
    if (offset >= written_) {
        std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset - written_));
        return;
    }
    // The range may begin in the file and end in the buffer. With written_ at 1000, 20 bytes at
    // 990 also cover 1000 to 1009; without this flush, a later one would put the old bytes back
    // over them.
    flush();
    writeAt(offset, bytes);
}

void ArchiveOutputFile::truncate(uint64_t offset) {
    if (offset >= written_) {
        // Never lengthens the output. With written_ at 1000 and 200 bytes waiting, an offset of
        // 1100 keeps 100 of them, and 5000 keeps all 200.
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(offset - written_, buffer_.size())));
        return;
    }
    // The cut lies before written_, so every waiting byte is beyond it.
    buffer_.clear();
#ifdef _WIN32
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handleOf(file_), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handleOf(file_))) {
        failWithLastError(shownName(), "truncate");
    }
#else
    if (::ftruncate(file_, static_cast<off_t>(offset)) != 0) failWith(shownName(), "truncate", errno);
#endif
    written_ = offset;
}

size_t ArchiveOutputFile::readAt(uint64_t offset, std::span<uint8_t> into) {
    if (offset >= position()) return 0;
    // Waiting bytes must reach the file before they can be read from it; afterwards written_ is
    // the end of the output, which bounds the read below.
    flush();
    into = into.first(static_cast<size_t>(std::min<uint64_t>(into.size(), written_ - offset)));
    size_t got = 0;
    while (got < into.size()) {
#ifdef _WIN32
        OVERLAPPED at{};
        // The offset goes in as two 32-bit halves: 5 GiB is 0x40000000 in Offset and 1 in
        // OffsetHigh.
        at.Offset = static_cast<DWORD>(offset + got);
        at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
        DWORD done = 0;
        const auto asked = static_cast<DWORD>(std::min<size_t>(into.size() - got, size_t{1} << 30));
        if (!::ReadFile(handleOf(file_), into.data() + got, asked, &done, &at)) failWithLastError(shownName(), "read");
#else
        const ssize_t done = ::pread(file_, into.data() + got, std::min<size_t>(into.size() - got, SSIZE_MAX),
                                     static_cast<off_t>(offset + got));
        if (done < 0) {
            // A signal interrupted the call before it read anything, so the same range is asked
            // for again.
            if (errno == EINTR) continue;
            failWith(shownName(), "read", errno);
        }
#endif
        // The file is shorter than what was written to it: some other hand cut it.
        if (done == 0) failWith(shownName(), "read", EIO);
        got += static_cast<size_t>(done);
    }
    return got;
}

std::string ArchiveOutputFile::shownName() const { return name_.empty() ? scratchName : name_; }

void ArchiveOutputFile::flush() {
    if (buffer_.empty()) return;
    // written_ and the buffer change only once the whole write has succeeded; if it throws, both
    // still describe the bytes as waiting.
    writeAt(written_, buffer_);
    written_ += buffer_.size();
    buffer_.clear();
}

// Each request names its own offset, so writes do not depend on a seek position and rewrite() need
// not restore one. One call may take only part of the bytes; the loop goes on with the rest.
void ArchiveOutputFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        // The count is a DWORD of 32 bits: 4 GiB would be cast to 0. Requests of at most 1 GiB
        // avoid that.
        const DWORD asked = static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
        if (!::WriteFile(handleOf(file_), bytes.data(), asked, &done, &at)) failWithLastError(shownName(), "write");
        if (done == 0) failWith(shownName(), "write", ENOSPC);
        const size_t wrote = done;
#else
        const ssize_t done =
            ::pwrite(file_, bytes.data(), std::min<size_t>(bytes.size(), SSIZE_MAX), static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            failWith(shownName(), "write", errno);
        }
        // A write of nothing would never end: the disk is full.
        if (done == 0) failWith(shownName(), "write", ENOSPC);
        const auto wrote = static_cast<size_t>(done);
#endif
        bytes = bytes.subspan(wrote);
        offset += wrote;
    }
}

void ArchiveOutputFile::commitAs(const std::string& target, [[maybe_unused]] std::optional<unsigned> permissions) {
    if (name_.empty() || file_ == noFile) fail("commit of a file that is closed or has no name", ErrorCode::Usage);
    // The order matters: the waiting bytes go to the file, the file is synced to the disk, and
    // only then does it take the target's name, so a failed write or sync leaves an existing
    // target as it was.
    flush();
#ifdef _WIN32
    if (!::FlushFileBuffers(handleOf(file_))) failWithLastError(name_, "flush");
    close();
    const std::optional<std::wstring> from = wideFileName(name_);
    const std::optional<std::wstring> to = wideFileName(target);
    if (!from || !to ||
        !::MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failWithLastError(target, "rename");
    }
#else
    if (::fsync(file_) != 0) failWith(name_, "flush", errno);
    if (permissions && ::fchmod(file_, static_cast<mode_t>(*permissions)) != 0) {
        failWith(name_, "set permissions", errno);
    }
    // file_ is cleared before the close, so that if the close fails and throws, the destructor
    // does not close the same descriptor again.
    const int descriptor = std::exchange(file_, noFile);
    if (::close(descriptor) != 0) failWith(name_, "close", errno);
    // The rename replaces an existing target in one step. If it fails, name_ is still set and the
    // destructor removes the temporary file.
    if (::rename(name_.c_str(), target.c_str()) != 0) failWith(target, "rename", errno);
#endif
    name_.clear();  // the file is the target now: never removed
}

}  // namespace lhx
