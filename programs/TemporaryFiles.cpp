// The names, the record and the stale removal of the temporary files of
// members decoded ahead (TemporaryFiles.h).
#include "TemporaryFiles.h"

#include <algorithm>
#include <cerrno>

#include "common/Error.h"
#include "platform/ArchiveOutput.h"
#include "platform/TemporaryNames.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace TemporaryFiles {

// The separator is a backslash on every host, unlike the one SourceTree::joined puts in.
std::string namePrefix(const std::string& root) { return root + "\\" + lhx::temporaryLead(); }

std::string besideName(const std::string& archive) { return lhx::temporaryNameBeside(archive); }

std::optional<uint64_t> processOf(std::string_view name) { return lhx::processOfTemporaryName(name); }

bool isRunning(uint64_t processId) {
    if (processId == lhx::ownProcessId()) return true;
#ifdef _WIN32
    // A name can hold a number wider than a DWORD. The cast would cut 4294967297 down to 1 and ask
    // about another process.
    if (processId > 0xFFFFFFFFu) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    // OpenProcess gives this error for an id that no process has. After another one, such as
    // denied access, the process counts as running and its file stays.
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so its exit
    // code decides.
    const bool ended = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
    ::CloseHandle(process);
    return !ended;
#else
    const auto pid = static_cast<pid_t>(processId);
    // kill takes 0 and negative numbers as process groups, so they must not reach it. Comparing
    // after the cast back finds ids that do not fit in pid_t.
    if (pid <= 0 || static_cast<uint64_t>(pid) != processId) return false;  // no process has it
    // EPERM means that the process exists but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
#endif
}

void removeStale(const std::string& root) {
    FileSystem::removeFilesInRoot(root, [](std::string_view name) {
        const std::optional<uint64_t> process = processOf(name);
        return process && !isRunning(*process);
    });
}

void Record::create(std::optional<FileSystem::OutputFile>& file, const std::string& path, size_t rootLength) {
    std::lock_guard lock(mutex_);
    // Recorded before the file is made: if the list cannot grow, no file exists yet that the
    // record would miss.
    files_.emplace_back(path, rootLength);
    try {
        file.emplace(path, rootLength);
    } catch (...) {
        // The lock has been held since the entry was added, so the last entry is still this one.
        files_.pop_back();
        throw;
    }
}

void Record::createNamed(const std::string& name, const std::function<void()>& make) {
    std::lock_guard lock(mutex_);
    // npos in place of a root length tells removeAllForTheEnd to delete by the name as given.
    files_.emplace_back(name, std::string::npos);
    try {
        make();
    } catch (...) {
        files_.pop_back();
        throw;
    }
}

void Record::forget(const std::string& path) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(files_.begin(), files_.end(), [&path](const auto& file) { return file.first == path; });
    // A path that is not recorded is ignored.
    if (it != files_.end()) files_.erase(it);
}

void Record::removeAllForTheEnd() {
    // This waits for a creation in progress to finish. The mutex is not recursive, so the calling
    // thread must not be inside create or createNamed.
    mutex_.lock();  // never unlocked: the program ends holding it
    for (const auto& [path, rootLength] : files_) {
        // The try is inside the loop so that one file that cannot be removed does not keep the
        // others.
        try {
            if (rootLength == std::string::npos) {
                lhx::removeFileNamed(path);
            } else {
                FileSystem::deleteFile(path, rootLength);
            }
        } catch (const lhx::Error&) {
            // Removed or moved already: nothing of it is left under its name.
        }
    }
}

}  // namespace TemporaryFiles
