// The system's failures as the library and the program report them: one
// errno text for every host, so that a message reads the same on Windows,
// where the wide calls give Windows errors, as on POSIX.
#pragma once

#include <optional>
#include <string>

namespace lhx {

// "<path>: <operation>: <the errno text of error>".
std::string errnoMessage(const std::string& path, const char* operation, int error);
// Stops with errnoMessage().
[[noreturn]] void failWithErrno(const std::string& path, const char* operation, int error);

#ifdef _WIN32
// A Windows error (GetLastError) as the C runtime's errno value, so that the
// messages of the wide calls read as those of the runtime's narrow ones did.
int errnoOfWindowsError(unsigned long error);

// Without the "\\?\" form Windows takes no path of MAX_PATH characters or
// more, and its narrow calls took none before. Wine would take them, so lhx
// refuses them itself: a name of thousands of levels then stops at the same
// depth everywhere, and early.
bool fitsWindowsPath(size_t wideLength);

// A file name used exactly as given in UTF-16, or nothing (the last error set)
// when it is too long for fitsWindowsPath.
std::optional<std::wstring> wideFileName(const std::string& name);
#endif

}  // namespace lhx
