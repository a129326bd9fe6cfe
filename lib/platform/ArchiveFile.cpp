/*
 * Reads an archive through one C stream, with the host's wide-name and 64-bit calls picked at
 * compile time behind small helpers. The constructor opens the file and notes whether it is a
 * regular one. A peek puts the first bytes into peeked_, and read() and skip() use those up before
 * they touch the stream. Repositioning goes through seek(), which drops the peeked bytes first, so
 * none of them can turn up after a jump. Failed opens, reads and seeks end in failWith, which
 * throws an Error naming the file.
 */
#include "platform/ArchiveFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "common/Error.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace lhx {
namespace {

// The host calls take c_str(), which ends at the first NUL: a longer name with one inside would be
// looked up by its front part alone.
bool hasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

std::FILE* openForReading(const std::string& name) {
#ifdef _WIN32
    const std::optional<std::wstring> wide = wideFileName(name);
    if (!wide) {
        // The constructor builds its message from errno, so a name that cannot be converted has to
        // set it as a failed open would.
        errno = ENOENT;
        return nullptr;
    }
    return ::_wfopen(wide->c_str(), L"rb");
#else
    return std::fopen(name.c_str(), "rb");
#endif
}

// The status of an open file, its size and seek position in 64 bits on every host.
#ifdef _WIN32
using OpenFileStatus = struct _stat64;
int openFileStatus(std::FILE* file, OpenFileStatus& status) { return ::_fstat64(::_fileno(file), &status); }
int seekFile(std::FILE* file, int64_t offset) { return ::_fseeki64(file, offset, SEEK_SET); }
int64_t tellFile(std::FILE* file) { return ::_ftelli64(file); }
#else
using OpenFileStatus = struct stat;
int openFileStatus(std::FILE* file, OpenFileStatus& status) { return ::fstat(::fileno(file), &status); }
int seekFile(std::FILE* file, int64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET); }
int64_t tellFile(std::FILE* file) { return ::ftello(file); }
// With a narrower off_t the cast in seekFile would cut large offsets, so the build stops instead.
static_assert(sizeof(off_t) == 8, "archive offsets are 64-bit");
#endif

// A failure of the archive file itself: the input, not what it holds.
[[noreturn]] void failWith(const std::string& name, const char* operation, int error, ErrorCode code = ErrorCode::Io) {
    throw Error(errnoMessage(name, operation, error), code);
}

}  // namespace

bool isArchiveFile(const std::string& name) {
    if (name.empty() || hasNul(name)) return false;
#ifdef _WIN32
    const std::optional<std::wstring> wide = wideFileName(name);
    const DWORD attributes = wide ? ::GetFileAttributesW(wide->c_str()) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
    struct stat info {};
    return ::stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
#endif
}

ArchiveFile::ArchiveFile(const std::string& name) : name_(name), file_(openForReading(name)) {
    if (file_ == nullptr) failWith(name_, "open for reading", errno, ErrorCode::Open);
    // The archive reader's own buffer is the only one.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    OpenFileStatus status{};
    // A status that cannot be read counts as "not regular"; skip() then never seeks.
    regular_ = openFileStatus(file_, status) == 0 && S_ISREG(status.st_mode);
}

ArchiveFile::~ArchiveFile() { std::fclose(file_); }

size_t ArchiveFile::peekStart(std::span<uint8_t> dst) {
    return peeked_.peek(dst, [this](uint8_t* to, size_t n) { return readFile(to, n); });
}

size_t ArchiveFile::read(uint8_t* dst, size_t max) {
    // Peeked bytes go out alone, even when fewer than max: a short count here does not mean the
    // end of the file.
    const size_t peeked = peeked_.read(dst, max);
    return peeked > 0 ? peeked : readFile(dst, max);
}

size_t ArchiveFile::readFile(uint8_t* dst, size_t max) {
    const size_t got = std::fread(dst, 1, max, file_);
    // fread gives 0 both at the end and on an error, and ferror tells them apart. Bytes got before
    // an error are still returned by this call.
    if (got == 0 && std::ferror(file_)) failWith(name_, "read", errno);
    return got;
}

uint64_t ArchiveFile::skip(uint64_t n) {
    const uint64_t fromPeeked = peeked_.skip(n);
    if (fromPeeked == n || !regular_) return fromPeeked;
    // Clamped to the end, so that the count says exactly what was there.
    const uint64_t here = position();
    const uint64_t end = size();
    // With n = 100, 20 bytes taken from the peeked ones, the stream at 20 and a size of 90, step
    // is min(80, 70) = 70 and the result is 90.
    const uint64_t step = std::min(n - fromPeeked, end > here ? end - here : 0);
    if (step > 0) seek(here + step);
    return fromPeeked + step;
}

uint64_t ArchiveFile::size() {
    OpenFileStatus status{};
    if (openFileStatus(file_, status) != 0) failWith(name_, "examine", errno);
    return status.st_size > 0 ? static_cast<uint64_t>(status.st_size) : 0;
}

size_t ArchiveFile::readAt(uint64_t offset, uint8_t* dst, size_t n) {
    seek(offset);
    return readFile(dst, n);
}

void ArchiveFile::seek(uint64_t offset) {
    peeked_.drop();
    if (offset > static_cast<uint64_t>(INT64_MAX) || seekFile(file_, static_cast<int64_t>(offset)) != 0) {
        failWith(name_, "seek", errno);
    }
}

uint64_t ArchiveFile::position() {
    const int64_t here = tellFile(file_);
    if (here < 0) failWith(name_, "seek", errno);
    return static_cast<uint64_t>(here);
}

}  // namespace lhx
