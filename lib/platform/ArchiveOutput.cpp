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

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lhx {
namespace {

constexpr size_t bufferBytes = 128 * 1024;

[[noreturn]] void failWith(const std::string& name, const char* operation, int error) {
    throw Error(errnoMessage(name, operation, error), ErrorCode::Io);
}

#ifdef _WIN32
[[noreturn]] void failWithLastError(const std::string& name, const char* operation) {
    failWith(name, operation, errnoOfWindowsError(::GetLastError()));
}

HANDLE handleOf(void* handle) { return static_cast<HANDLE>(handle); }

FileIdentity identityOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return {};
    return {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}
#else
FileIdentity identityOfStatus(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}
#endif

}  // namespace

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
    return static_cast<unsigned>(info.st_mode & 07777);
#endif
}

void removeFileNamed(const std::string& name) {
#ifdef _WIN32
    if (const std::optional<std::wstring> wide = wideFileName(name)) ::DeleteFileW(wide->c_str());
#else
    ::unlink(name.c_str());
#endif
}

ArchiveOutputFile::ArchiveOutputFile(std::string name) : name_(std::move(name)) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = wideFileName(name_);
    if (!wide) failWithLastError(name_, "create");
    // FILE_SHARE_DELETE: an interruption deletes the file while it is open
    // here; it goes when the ending process closes the handle.
    handle_ = ::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handleOf(handle_) == INVALID_HANDLE_VALUE) failWithLastError(name_, "create");
    identity_ = identityOfHandle(handleOf(handle_));
#else
    descriptor_ = ::open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ < 0) failWith(name_, "create", errno);
    struct stat info {};
    if (::fstat(descriptor_, &info) == 0) identity_ = identityOfStatus(info);
#endif
    buffer_.reserve(bufferBytes);
}

ArchiveOutputFile::~ArchiveOutputFile() { close(); }

void ArchiveOutputFile::close() {
#ifdef _WIN32
    if (handleOf(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(handleOf(handle_));
    handle_ = INVALID_HANDLE_VALUE;
#else
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
#endif
}

void ArchiveOutputFile::put(std::span<const uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > bufferBytes) flush();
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
    flush();
    writeAt(offset, bytes);
}

void ArchiveOutputFile::truncate(uint64_t offset) {
    if (offset >= written_) {
        buffer_.resize(static_cast<size_t>(std::min<uint64_t>(offset - written_, buffer_.size())));
        return;
    }
    buffer_.clear();
#ifdef _WIN32
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(handleOf(handle_), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handleOf(handle_))) {
        failWithLastError(name_, "truncate");
    }
#else
    if (::ftruncate(descriptor_, static_cast<off_t>(offset)) != 0) failWith(name_, "truncate", errno);
#endif
    written_ = offset;
}

void ArchiveOutputFile::flush() {
    if (buffer_.empty()) return;
    writeAt(written_, buffer_);
    written_ += buffer_.size();
    buffer_.clear();
}

void ArchiveOutputFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD done = 0;
        const DWORD asked = static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
        if (!::WriteFile(handleOf(handle_), bytes.data(), asked, &done, &at)) failWithLastError(name_, "write");
        if (done == 0) failWith(name_, "write", ENOSPC);
        const size_t wrote = done;
#else
        const ssize_t done =
            ::pwrite(descriptor_, bytes.data(), std::min<size_t>(bytes.size(), SSIZE_MAX), static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            failWith(name_, "write", errno);
        }
        // A write of nothing would never end: the disk is full.
        if (done == 0) failWith(name_, "write", ENOSPC);
        const auto wrote = static_cast<size_t>(done);
#endif
        bytes = bytes.subspan(wrote);
        offset += wrote;
    }
}

void ArchiveOutputFile::commitAs(const std::string& target, [[maybe_unused]] std::optional<unsigned> permissions) {
    flush();
#ifdef _WIN32
    if (!::FlushFileBuffers(handleOf(handle_))) failWithLastError(name_, "flush");
    close();
    const std::optional<std::wstring> from = wideFileName(name_);
    const std::optional<std::wstring> to = wideFileName(target);
    if (!from || !to ||
        !::MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failWithLastError(target, "rename");
    }
#else
    if (::fsync(descriptor_) != 0) failWith(name_, "flush", errno);
    if (permissions && ::fchmod(descriptor_, static_cast<mode_t>(*permissions)) != 0) {
        failWith(name_, "set permissions", errno);
    }
    const int descriptor = std::exchange(descriptor_, -1);
    if (::close(descriptor) != 0) failWith(name_, "close", errno);
    if (::rename(name_.c_str(), target.c_str()) != 0) failWith(target, "rename", errno);
#endif
}

}  // namespace lhx
