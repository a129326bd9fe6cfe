/*
 * Drives a C stream by explicit offsets, over a file that beside() or scratch() opens and that
 * commit() renames or the destructor drops. size_ follows the length of the file and at_ the place
 * where the stream stands, so writes in sequence need no seek, while a write after a read is
 * forced to make one. A null file_ means closed or moved from; an empty name_ means there is
 * nothing to rename or to remove by name.
 */
#include "platform/WritableFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <random>
#include <utility>

#include "common/Error.h"
#include "platform/SystemError.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/TextConversion.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lhx {

namespace {

int seekFile(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

// A name beside the target that no file has yet: the target's own name with
// a random suffix, so that two writers of one archive never meet.
std::string besideName(const std::string& target, std::mt19937_64& random) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = target + ".lhx-";
    uint64_t bits = random();
    // Twelve hex digits take the low 48 of the 64 bits, lowest digit first: bits ending in 0x2f
    // start the suffix with "f2".
    for (int k = 0; k < 12; ++k, bits >>= 4) name += digits[bits & 15];
    return name + ".tmp";
}

void removeFile(const std::string& name) {
#ifdef _WIN32
    _wremove(TextConversion::toWide(name).c_str());
#else
    ::unlink(name.c_str());
#endif
}

}  // namespace

WritableFile::WritableFile(std::FILE* file, std::string name, std::string target)
    : file_(file), name_(std::move(name)), target_(std::move(target)) {}

// Leaves a null stream in `other`, so that its destructor neither closes nor removes the file the
// new object now owns.
WritableFile::WritableFile(WritableFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      size_(other.size_),
      at_(other.at_) {}

WritableFile WritableFile::beside(const std::string& target) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0;; ++attempt) {
        const std::string name = besideName(target, random);
#ifdef _WIN32
        int fd = -1;
        const int opened = _wsopen_s(&fd, TextConversion::toWide(name).c_str(),
                                     _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (opened != 0) fd = -1, errno = opened;
#else
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
#endif
        if (fd < 0) {
            // Only a name already taken earns another draw: attempts 0 to 15 go round again, and a
            // 17th collision in a row is reported like any other error.
            if (errno == EEXIST && attempt < 16) continue;
            fail(errnoMessage(name, "create", errno), ErrorCode::Open);
        }
#ifdef _WIN32
        std::FILE* file = _fdopen(fd, "w+b");
#else
        std::FILE* file = fdopen(fd, "w+b");
#endif
        if (file == nullptr) {
            // Kept before the clean-up, whose calls may change errno. No stream took over the
            // descriptor, so it is closed by hand.
            const int error = errno;
#ifdef _WIN32
            _close(fd);
#else
            ::close(fd);
#endif
            removeFile(name);
            fail(errnoMessage(name, "create", error), ErrorCode::Open);
        }
        return WritableFile(file, name, target);
    }
}

WritableFile WritableFile::scratch() {
#ifdef _WIN32
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // A length above MAX_PATH is the size the buffer would have needed, not a path. Given 0 as its
    // number, GetTempFileNameW also creates the file, so the open below needs no _O_CREAT.
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"lhx", 0, name) == 0) {
        fail(errnoMessage("temporary file", "create", errnoOfWindowsError(GetLastError())), ErrorCode::Open);
    }
    int fd = -1;
    const int error = _wsopen_s(&fd, name, _O_RDWR | _O_BINARY | _O_TEMPORARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    std::FILE* file = error == 0 ? _fdopen(fd, "w+b") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) _close(fd);
        _wremove(name);
        fail(errnoMessage("temporary file", "create", error != 0 ? error : errno), ErrorCode::Open);
    }
#else
    std::FILE* file = std::tmpfile();
    if (file == nullptr) fail(errnoMessage("temporary file", "create", errno), ErrorCode::Open);
#endif
    return WritableFile(file, "", "");
}

WritableFile::~WritableFile() {
    if (file_ == nullptr) return;
    close();
    if (!name_.empty()) removeFile(name_);
}

// Ignores what fclose returns, which suits only a file being dropped; commit() closes the stream
// itself so as to see a last failed write.
void WritableFile::close() {
    std::fclose(file_);
    file_ = nullptr;
}

void WritableFile::failIo(const char* operation) const {
    const int error = errno != 0 ? errno : EIO;
    fail(errnoMessage(name_.empty() ? "temporary file" : name_, operation, error), ErrorCode::Io);
}

void WritableFile::seekTo(uint64_t offset) {
    // After a read at_ holds the largest uint64_t, which matches no real offset, so the next write
    // does seek.
    if (at_ == offset) return;
    if (seekFile(file_, offset) != 0) failIo("seek");
    at_ = offset;
}

void WritableFile::write(std::span<const uint8_t> bytes) { writeAt(size_, bytes); }

void WritableFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (file_ == nullptr) fail("the file is closed", ErrorCode::Usage);
    // Only a gap is refused; a write may start at the end or run over it. With size_ 100, 20 bytes
    // at 90 make it 110, while 10 bytes at 20 leave it at 100.
    if (offset > size_) fail("a write past the end of the file", ErrorCode::Usage);
    if (bytes.empty()) return;
    seekTo(offset);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failIo("write");
    at_ += bytes.size();
    size_ = std::max(size_, at_);
}

size_t WritableFile::readAt(uint64_t offset, std::span<uint8_t> into) {
    if (file_ == nullptr) fail("the file is closed", ErrorCode::Usage);
    if (offset >= size_ || into.empty()) return 0;
    // The C library reads after a write only once the stream is positioned.
    if (seekFile(file_, offset) != 0) failIo("seek");
    at_ = offset;
    errno = 0;
    // Never asks beyond size_: with 100 bytes, offset 90 and room for 50, it asks for 10. At least
    // one byte is due here, so getting none is a fault.
    const size_t n = std::fread(into.data(), 1, std::min<uint64_t>(into.size(), size_ - offset), file_);
    if (n == 0) failIo("read");
    // The C library writes after a read only once the stream is positioned again.
    at_ = std::numeric_limits<uint64_t>::max();
    return n;
}

void WritableFile::truncate(uint64_t length) {
    if (file_ == nullptr) fail("the file is closed", ErrorCode::Usage);
    if (length >= size_) return;
    errno = 0;
    // Bytes still in the buffer would otherwise be written after the cut and lengthen the file
    // again.
    if (std::fflush(file_) != 0) failIo("write");
#ifdef _WIN32
    const int error = _chsize_s(_fileno(file_), static_cast<__int64>(length));
    if (error != 0) {
        errno = error;
        failIo("truncate");
    }
#else
    if (::ftruncate(fileno(file_), static_cast<off_t>(length)) != 0) failIo("truncate");
#endif
    size_ = length;
    if (seekFile(file_, length) != 0) failIo("seek");
    at_ = length;
}

void WritableFile::commit() {
    if (file_ == nullptr || name_.empty()) fail("the file is closed", ErrorCode::Usage);
    errno = 0;
    if (std::fflush(file_) != 0) failIo("write");
#ifdef _WIN32
    if (_commit(_fileno(file_)) != 0) failIo("write");
#else
    // Synced before the rename: in the other order a crash could leave the target's name on a file
    // whose data never reached the disk.
    if (::fsync(fileno(file_)) != 0) failIo("write");
    struct stat old {};
    if (::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fileno(file_), old.st_mode & 07777);
#endif
    const int closed = std::fclose(file_);
    const int closeError = errno;
    // A stream may not be used again even when fclose fails. With file_ null the destructor does
    // nothing, so the failures below remove the file themselves.
    file_ = nullptr;
    if (closed != 0) {
        removeFile(name_);
        fail(errnoMessage(name_, "write", closeError), ErrorCode::Io);
    }
#ifdef _WIN32
    const bool renamed = MoveFileExW(TextConversion::toWide(name_).c_str(), TextConversion::toWide(target_).c_str(),
                                     MOVEFILE_REPLACE_EXISTING) != 0;
    const int error = renamed ? 0 : errnoOfWindowsError(GetLastError());
#else
    const bool renamed = std::rename(name_.c_str(), target_.c_str()) == 0;
    const int error = errno;
#endif
    if (!renamed) {
        removeFile(name_);
        fail(errnoMessage(target_, "rename", error), ErrorCode::Io);
    }
    name_.clear();
}

}  // namespace lhx
