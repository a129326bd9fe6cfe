// The names, the record and the stale removal of the temporary files of
// members decoded ahead (TemporaryFiles.h).
#include "TemporaryFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "common/Error.h"
#include "platform/ArchiveOutput.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace TemporaryFiles {
namespace {

constexpr std::string_view lead = ".lhx-";
constexpr size_t randomDigits = 16;
// Decimal digits of an id: Windows' are 32 bits, POSIX pid_t no wider in practice.
constexpr size_t maxProcessDigits = 10;
// Of a member's count: a uint64_t.
constexpr size_t maxCountDigits = 20;

uint64_t ownProcess() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<uint64_t>(::getpid());
#endif
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// A decimal number without a leading zero (other than "0" itself) of at most
// maxDigits digits at the start of text; its length, or 0.
size_t decimalLength(std::string_view text, size_t maxDigits) {
    size_t length = 0;
    while (length < text.size() && isDigit(text[length])) ++length;
    if (length == 0 || length > maxDigits || (length > 1 && text[0] == '0')) return 0;
    return length;
}

}  // namespace

// ".lhx-<pid>-<random>-".
std::string uniqueLead() {
    uint64_t unique = 0;
    try {
        std::random_device random;
        unique = uint64_t{random()} << 32 | random();
    } catch (const std::exception&) {
        // No source of entropy: the clock differs from run to run as well.
        unique = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    char text[64];
    std::snprintf(text, sizeof text, ".lhx-%llu-%016llx-", static_cast<unsigned long long>(ownProcess()),
                  static_cast<unsigned long long>(unique));
    return text;
}

std::string namePrefix(const std::string& root) { return root + "\\" + uniqueLead(); }

std::string besideName(const std::string& archive) {
#ifdef _WIN32
    const size_t folderEnd = archive.find_last_of("\\/:");
#else
    const size_t folderEnd = archive.rfind('/');
#endif
    const std::string folder = folderEnd == std::string::npos ? std::string() : archive.substr(0, folderEnd + 1);
    return folder + uniqueLead() + "0";
}

std::optional<uint64_t> processOf(std::string_view name) {
    if (name.substr(0, lead.size()) != lead) return std::nullopt;
    name.remove_prefix(lead.size());
    const size_t processDigits = decimalLength(name, maxProcessDigits);
    if (processDigits == 0 || name.size() <= processDigits || name[processDigits] != '-') return std::nullopt;
    const uint64_t process = std::stoull(std::string(name.substr(0, processDigits)));
    if (process == 0) return std::nullopt;
    name.remove_prefix(processDigits + 1);
    if (name.size() <= randomDigits || name[randomDigits] != '-' ||
        !std::all_of(name.begin(), name.begin() + randomDigits, isLowerHex)) {
        return std::nullopt;
    }
    name.remove_prefix(randomDigits + 1);
    if (name.empty() || decimalLength(name, maxCountDigits) != name.size()) return std::nullopt;
    return process;
}

bool isRunning(uint64_t processId) {
    if (processId == ownProcess()) return true;
#ifdef _WIN32
    if (processId > 0xFFFFFFFFu) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(processId));
    if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    const bool ended = ::GetExitCodeProcess(process, &status) && status != STILL_ACTIVE;
    ::CloseHandle(process);
    return !ended;
#else
    const auto pid = static_cast<pid_t>(processId);
    if (pid <= 0 || static_cast<uint64_t>(pid) != processId) return false;  // no process has it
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
    files_.emplace_back(path, rootLength);
    try {
        file.emplace(path, rootLength);
    } catch (...) {
        files_.pop_back();
        throw;
    }
}

void Record::createNamed(const std::string& name, const std::function<void()>& make) {
    std::lock_guard lock(mutex_);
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
    if (it != files_.end()) files_.erase(it);
}

void Record::removeAllForTheEnd() {
    mutex_.lock();  // never unlocked: the program ends holding it
    for (const auto& [path, rootLength] : files_) {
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
