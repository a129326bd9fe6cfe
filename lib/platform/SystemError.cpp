/*
 * Builds the one message form that failures share and, on Windows, reduces system error codes to
 * the errno values whose text it uses. A name too long for Windows joins the same route:
 * wideFileName sets the last error itself, so a caller that reports through GetLastError needs no
 * case of its own for it.
 */
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

#include "common/Error.h"
#include "platform/TextConversion.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace lhx {

std::string errnoMessage(const std::string& path, const char* operation, int error) {
    return path + ": " + operation + ": " + std::strerror(error);
}

void failWithErrno(const std::string& path, const char* operation, int error) {
    fail(errnoMessage(path, operation, error));
}

#ifdef _WIN32
int errnoOfWindowsError(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
        // Includes ERROR_FILENAME_EXCED_RANGE, so a name refused by wideFileName reads as a file
        // that does not exist.
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_FAIL_I24:
    case ERROR_DRIVE_LOCKED:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_NOT_LOCKED:
    case ERROR_LOCK_FAILED:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_QUOTA:
        return ENOMEM;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    default:
        // Write protection, sharing and the other faults of a medium.
        if (error >= ERROR_WRITE_PROTECT && error <= ERROR_SHARING_BUFFER_EXCEEDED) return EACCES;
        return EINVAL;
    }
}

// MAX_PATH is 260 and counts the closing null, which wideLength leaves out: 259 characters fit,
// 260 do not.
bool fitsWindowsPath(size_t wideLength) { return wideLength < MAX_PATH; }

std::optional<std::wstring> wideFileName(const std::string& name) {
    std::wstring wide = TextConversion::toWide(name);
    if (fitsWindowsPath(wide.size())) return wide;
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
}
#endif

}  // namespace lhx
