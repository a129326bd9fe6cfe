// The temporary files of members decoded ahead (MembersAhead.h) and of an
// archive being created (Creation.h): their names, the record of those that
// exist, and the removal of those an earlier run left.
//
// A temporary file is named ".lhx-<pid>-<random>-<n>" (platform/TemporaryNames.h)
// directly below the output root, <random> chosen per run and <n> the count of
// its member, or beside the archive being created, as the library names the
// new archives it writes. An
// interruption removes every recorded file (Interruption.h); what a crash or a
// SIGKILL leaves is recognised by the name, and removed by a later run into the
// same root once no process of that id is running (removeStale).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FileSystem.h"

namespace TemporaryFiles {

// "<root>\.lhx-<pid>-<random>-": a file name is this and the member's count.
std::string namePrefix(const std::string& root);
// The name of a new archive in the folder of `archive` (its name used as
// given): that folder, then ".lhx-<pid>-<random>-0".
std::string besideName(const std::string& archive);

// The process id a name of the exact form above holds; nothing for any other name.
std::optional<uint64_t> processOf(std::string_view name);

// Whether a process of that id is running (POSIX: kill(pid, 0) does not fail
// with ESRCH; Windows: OpenProcess finds it, not yet ended). In doubt, yes.
bool isRunning(uint64_t processId);

// Removes the regular files directly in the root (no deeper) whose name has the
// exact form above and whose process is not running; never through a link, and
// never anything else. Nothing happens when the root is not there.
void removeStale(const std::string& root);

// The temporary files that exist, for the removal on an interruption. Thread-safe.
class Record {
public:
    // Creates the file (as FileSystem::OutputFile) and records it, under the
    // record's lock, so that a removal of all never misses one being made.
    void create(std::optional<FileSystem::OutputFile>& file, const std::string& path, size_t rootLength);
    // Records a file named as given, outside any output root, and creates it
    // with `make`, under the lock; its removal uses the name as given too.
    void createNamed(const std::string& name, const std::function<void()>& make);
    // The file is no longer there under its name (moved into place, or removed).
    void forget(const std::string& path);
    // Removes every recorded file and keeps the lock for good: any creation after
    // it waits until the program ends. Only for a program about to end.
    void removeAllForTheEnd();

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, size_t>> files_;  // path and root length (npos: named as given)
};

}  // namespace TemporaryFiles
