// The names in a directory as the walk of -c reads them (SourceTree.h).
#include "SourceTree.h"

#include <cerrno>
#include <memory>

#include "common/Error.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace SourceTree {
namespace {

// The error number comes in by value, so it is fixed at the call, before building the message can
// change errno.
[[noreturn]] void failWith(const std::string& path, const char* operation, int error) {
    throw lhx::Error(lhx::errnoMessage(path, operation, error), lhx::ErrorCode::Io);
}

#ifdef _WIN32
[[noreturn]] void failWithLastError(const std::string& path, const char* operation) {
    failWith(path, operation, lhx::errnoOfWindowsError(::GetLastError()));
}
#endif

}  // namespace

// A separator already at the end is not doubled: on POSIX "a/" and "b" give "a/b", just as "a" and
// "b" do. Emptiness is tested first because back() is undefined on an empty string.
std::string joined(const std::string& directory, const std::string& name) {
#ifdef _WIN32
    const bool separated = !directory.empty() && (directory.back() == '\\' || directory.back() == '/');
    return separated ? directory + name : directory + "\\" + name;
#else
    return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
#endif
}

#ifdef _WIN32

std::vector<std::string> namesIn(const std::string& path) {
    const std::optional<std::wstring> pattern = lhx::wideFileName(joined(path, "*"));
    if (!pattern) failWithLastError(path, "read directory");
    WIN32_FIND_DATAW data{};
    const HANDLE search = ::FindFirstFileW(pattern->c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        // A search that matches no name at all is an empty directory, not a failure.
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        failWithLastError(path, "read directory");
    }
    std::vector<std::string> names;
    do {
        const std::wstring_view name(data.cFileName);
        if (name != L"." && name != L"..") names.push_back(lhx::TextConversion::fromWide(name));
    } while (::FindNextFileW(search, &data));
    // Read before FindClose, which may replace the last error. The loop ends on a failure as well
    // as at the end of the names, and only this value tells them apart.
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) failWith(path, "read directory", lhx::errnoOfWindowsError(error));
    return names;
}

#else

std::vector<std::string> namesIn(const std::string& path) {
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(path.c_str()), ::closedir);
    if (!directory) failWith(path, "read directory", errno);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on a failure, and sets errno only for the
        // latter. It is cleared on each turn because storing a name may change it.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (entry == nullptr) break;
        // The view points into the entry, which the next readdir may overwrite; emplace_back makes
        // the copy that lasts.
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) failWith(path, "read directory", errno);
    return names;
}

#endif

}  // namespace SourceTree
