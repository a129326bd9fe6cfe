#include "OutputTree.h"

#include <algorithm>
#include <span>
#include <string_view>

#include "Console.h"
#include "FileSystem.h"
#include "Listing.h"
#include "common/Error.h"
#include "format/Meta.h"
#include "format/Uaem.h"
#include "MembersAhead.h"
#include "OutputPaths.h"
#include "WindowsNames.h"

namespace OutputTree {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

using OutputPaths::leavesOutputRoot;

// Where a member path goes: an absolute one stays inside the root too.
std::string targetOf(const std::string& root, const std::string& name) {
    return !name.empty() && isSeparator(name.front()) ? root + name : root + "\\" + name;
}

// Windows would hand the bytes to a device (the console, a serial port), not a
// file or directory: stop before anything of the target is created.
void refuseDeviceNames([[maybe_unused]] const std::string& target) {
#ifdef _WIN32
    const size_t deviceEnd = WindowsNames::deviceComponentEnd(target);
    if (deviceEnd != std::string::npos) {
        lhx::fail(target.substr(0, deviceEnd) + (deviceEnd == target.size() ? ": create file" : ": create directory") +
                  ": reserved device name on Windows");
    }
#endif
}

bool keepsAmigaMeta(const Destination& destination, AmigaSidecars::Mode mode) {
    return destination.amigaMeta != nullptr && destination.amigaMeta->mode() == mode;
}

// What the member gives its file or directory here. MS-DOS attributes are 0
// where they are spoiled (they are used nowhere else), none at all where the
// byte holds another system's bits.
HostAttributes hostAttributesOf(const lhx::Entry& entry, const Destination& destination) {
    constexpr uint8_t readOnly = 0x01;
    constexpr uint8_t hiddenAndSystem = 0x06;
    const bool directory = entry.kind == lhx::MemberKind::Directory;
    std::optional<uint8_t> dos = entry.dosAttributes.ok() ? entry.dosAttributes.get() : uint8_t{0};
    HostAttributes host;
    if (entry.unixMode && *entry.unixMode != 0) {
        host.permissions = *entry.unixMode & 0777u;
    } else if (entry.amigaProtection && keepsAmigaMeta(destination, AmigaSidecars::Mode::Xattr)) {
        host.permissions = lhx::amigaPermissions(*entry.amigaProtection, directory);
    } else if (entry.os9Attributes) {
        host.permissions = lhx::os9Permissions(*entry.os9Attributes, directory);
    } else if (dos && (*dos & readOnly) != 0) {
        host.permissions = directory ? 0555u : 0444u;
    }
    // At level 0 no byte says whose bits these are.
    if (dos && entry.level == 0) *dos &= static_cast<uint8_t>(~hiddenAndSystem);
    host.dosAttributes = dos;
    return host;
}

// Where a member path goes below the root: in uaem mode an Amiga member's
// stored name in the emulator's escapes, else the path as printed.
std::string hostNameOf(const lhx::Entry& entry, const std::string& name, const Destination& destination) {
    if (!keepsAmigaMeta(destination, AmigaSidecars::Mode::Uaem)) return name;
    const std::optional<std::string> escaped = lhx::uaemPath(entry);
    // A stored name of separators alone keeps the printed path and its rules.
    return escaped && escaped->find_first_not_of('\\') != std::string::npos ? *escaped : name;
}

// A failure to set something stops nothing; verbose shows it.
void report(const Destination& destination, const std::string& target, const char* operation,
            const std::string& reason) {
    if (reason.empty() || !destination.verbose) return;
    // After the lines already printed, as a failure would be.
    Console::flush();
    Console::writeError("lhx: " + lhx::escapeControlBytes(target + ": " + operation + ": " + reason) + "\n");
}

// The time, then the permissions or attributes (a read-only file on Windows
// would refuse a later time). A Unix mode of 0 counts as none given; setuid,
// setgid and sticky are never set, nor any bit the umask clears.
void setTimesAndAttributes(const std::string& target, const Destination& destination, std::optional<int64_t> time,
                           [[maybe_unused]] const HostAttributes& attributes) {
    const size_t rootLength = destination.root.size();
    if (time) report(destination, target, "set times", FileSystem::setFileTimes(target, rootLength, *time));
    if (!destination.attributes) return;
#ifdef _WIN32
    if (attributes.dosAttributes) {
        report(destination, target, "set attributes",
               FileSystem::setDosAttributes(target, rootLength, *attributes.dosAttributes));
    }
#else
    if (attributes.permissions) {
        const unsigned permissions = *attributes.permissions & ~destination.umask;
        report(destination, target, "set permissions", FileSystem::setPermissions(target, rootLength, permissions));
    }
#endif
}

// Test mode with details: what else the member's header records, below its line.
void showDetails(const lhx::Entry& entry, const Destination& destination, const std::optional<lhx::MacInfo>& mac = {}) {
    if (!destination.details) return;
    for (const std::string& line : Listing::detailLines(entry, mac)) Console::showLine(line);
}

void writeDirectory(const lhx::Entry& entry, const Destination& destination, Pending& pending) {
    const std::string name = entry.path();
    Console::showLine(name);
    showDetails(entry, destination);
    if (leavesOutputRoot(name) || destination.testOnly) return;
    // The separator makes the last component a directory too.
    const std::string target = targetOf(destination.root, hostNameOf(entry, name, destination)) + "\\";
    pending.links.supersede(target);
    refuseDeviceNames(target);
    makeParents(target, destination.root.size());
    std::string own = target;
    while (own.size() > destination.root.size() && isSeparator(own.back())) own.pop_back();
    // The root itself is the user's.
    if (own.size() <= destination.root.size()) return;
    if (destination.amigaMeta != nullptr) destination.amigaMeta->keep(entry, own, destination.root.size());
    if (!destination.attributes) return;
    pending.directories.add({std::move(own), entry.time, hostAttributesOf(entry, destination)});
}

// Made at the end of the archive: writes below the root never follow a link,
// and no member comes after it that could be meant to go through it.
void writeLink(const lhx::Entry& entry, const Destination& destination, PendingLinks& links) {
    Console::showLine(entry.line());
    showDetails(entry, destination);
    if (!destination.makeLinks || destination.testOnly) return;
    const std::string own = entry.ownPath();
    if (leavesOutputRoot(own)) return;
    links.add({targetOf(destination.root, own), entry.linkTarget().value_or(std::string())});
}

// Whether the overwrite mode keeps what is at the target. Only a regular file
// is ever replaced by "newer", and only by a member with a later time.
bool keepsExisting(const lhx::Entry& entry, const std::string& target, const Destination& destination) {
    if (destination.overwrite == Overwrite::Always) return false;
#ifdef _WIN32
    // Refused before anything of it is examined.
    if (WindowsNames::deviceComponentEnd(target) != std::string::npos) return false;
#endif
    const std::optional<FileSystem::Existing> existing = FileSystem::existingAt(target, destination.root.size());
    if (!existing) return false;
    if (destination.overwrite == Overwrite::Never || !existing->regularFile) return true;
    return !entry.time || *entry.time <= existing->modified;
}

// Once a file's bytes are in place: the member check, then its time and attributes.
void finishFile(const lhx::MemberSequence& members, const Destination& destination, const std::string& target,
                const lhx::DataCheck& check, std::optional<Progress::MemberProgress>& progress) {
    const lhx::Entry& entry = members.entry();
    members.verifyData(target, check);
    if (destination.observer != nullptr) destination.observer->fileWritten(target, entry);
    progress.reset();
    setTimesAndAttributes(target, destination, entry.time, hostAttributesOf(entry, destination));
    if (destination.amigaMeta != nullptr) destination.amigaMeta->keep(entry, target, destination.root.size());
}

void writeFile(lhx::MemberSequence& members, const Destination& destination, WriterThread& writer, PendingLinks& links,
               MembersAhead* ahead) {
    const lhx::Entry& entry = members.entry();
    const std::string& dir = entry.directory.get();
    // The directory goes out before the file name is looked up, so a header
    // without a name stops the program with its line half printed.
    Console::show(dir);
    const std::string name = dir + entry.fileName.get();
    Console::show(std::string_view(name).substr(dir.size()));
    const bool writes = !leavesOutputRoot(name) && !destination.testOnly;
    const std::string target =
        writes ? targetOf(destination.root, hostNameOf(entry, name, destination)) : std::string();
    // Its place is taken even where an existing file there is kept.
    if (writes) links.supersede(target);
    // Kept: the body is left undecoded, to be skipped with the next member.
    if (writes && keepsExisting(entry, target, destination)) {
        Console::showLine(" (exists, kept)");
        return;
    }
    Console::endLine();

    if (leavesOutputRoot(name)) return;
    MembersAhead::Decoded* decoded = ahead != nullptr ? ahead->take(members.headerOffset()) : nullptr;
    // Ended before the times are set: a report of what cannot be set must not meet the line.
    std::optional<Progress::MemberProgress> progress(std::in_place, destination.progress, entry,
                                                     members.headerOffset());
    // A decoding that failed is done again here, to fail as it always has,
    // its progress counted from the start.
    if (decoded != nullptr && !decoded->succeeded([&progress](uint64_t bytes) { progress->advance(bytes); })) {
        decoded = nullptr;
        progress.reset();
        progress.emplace(destination.progress, entry);
    }
    if (destination.testOnly) {
        std::optional<lhx::MacInfo> mac;
        if (decoded != nullptr) {
            members.verifyData(name, decoded->check());
            mac = decoded->macInfo();
        } else {
            // Every byte decoded and the same check, with nothing opened; the
            // member's path stands for the file that is not there.
            for (size_t piece = members.readData().size(); piece != 0; piece = members.readData().size()) {
                progress->advance(piece);
            }
            members.verifyData(name);
            if (const lhx::MacInfo* known = members.macInfo()) mac = *known;
        }
        progress.reset();
        return showDetails(entry, destination, mac);
    }
    refuseDeviceNames(target);
    const size_t rootLength = destination.root.size();
    makeParents(target, rootLength);
    // The first file made the root: the members after it need not wait for the next.
    if (decoded == nullptr && ahead != nullptr) ahead->startAfter(members.headerOffset());
    if (destination.observer != nullptr) destination.observer->fileStarting(target);
    if (FileSystem::isFile(target, rootLength)) FileSystem::deleteFile(target, rootLength);
    if (decoded != nullptr && ahead->moveInto(*decoded, target)) {
        return finishFile(members, destination, target, decoded->check(), progress);
    }
    // Where the decoded file cannot be moved (another file system), the member is decoded in place.
    FileSystem::OutputFile file(target, rootLength);
    if (ahead != nullptr) file.onWriteFailure([ahead] { return ahead->reclaimSpace(); });
    const lhx::DataCheck check = writer.write(
        file,
        [&members, &progress](std::span<uint8_t> dst) {
            const size_t n = members.readDataInto(dst);
            progress->advance(n);
            return n;
        },
        [&members] { return members.decodingKeepsCrc(); });
    file.close();
    finishFile(members, destination, target, check, progress);
}

// The components of a path that go somewhere: empty and "." ones do not, so
// that "d/./." is no deeper than "d" (".." never gets this far).
template <class F>
void forEachComponent(const std::string& target, F visit) {
    size_t start = 0;
    for (;;) {
        const size_t end = target.find_first_of("\\/", start);
        const std::string_view component =
            std::string_view(target).substr(start, (end == std::string::npos ? target.size() : end) - start);
        if (!component.empty() && component != ".") visit(component);
        if (end == std::string::npos) return;
        start = end + 1;
    }
}

size_t depthOf(const std::string& target) {
    size_t depth = 0;
    forEachComponent(target, [&depth](std::string_view) { ++depth; });
    return depth;
}

// One spelling per place: "d\\x", "d/./x" and "d\\x\\" are the same place "d/x".
std::string pathKey(const std::string& target) {
    std::string key;
    forEachComponent(target, [&key](std::string_view component) {
        if (!key.empty()) key += '/';
        key += component;
    });
    return key;
}

}  // namespace

void makeParents(const std::string& path, size_t rootLength) {
    FileSystem::PathPrefixes(path, rootLength).createDirectories();
}

void PendingDirectories::apply(const Destination& destination) {
    std::stable_sort(directories_.begin(), directories_.end(),
                     [](const Directory& a, const Directory& b) { return depthOf(a.target) > depthOf(b.target); });
    for (const Directory& directory : directories_) {
        setTimesAndAttributes(directory.target, destination, directory.time, directory.attributes);
    }
    directories_.clear();
}

void PendingLinks::add(Link link) {
    byPlace_.emplace(pathKey(link.target), links_.size());
    links_.emplace_back(std::move(link));
}

void PendingLinks::supersede(const std::string& target) {
    if (byPlace_.empty()) return;
    // The path and each of its directories, longest first.
    std::string place = pathKey(target);
    for (;;) {
        const auto [first, last] = byPlace_.equal_range(place);
        for (auto it = first; it != last; ++it) links_[it->second].reset();
        byPlace_.erase(first, last);
        const size_t separator = place.rfind('/');
        if (separator == std::string::npos) return;
        place.erase(separator);
    }
}

void PendingLinks::make(const Destination& destination, const std::function<void(const lhx::Error&)>& failed) {
    std::vector<std::optional<Link>> links = std::move(links_);
    links_.clear();
    byPlace_.clear();
    for (const std::optional<Link>& link : links) {
        if (!link) continue;
        try {
            FileSystem::makeLink(link->target, destination.root.size(), link->linkTarget,
                                 destination.overwrite != Overwrite::Always);
        } catch (const lhx::Error& e) {
            if (!failed) throw;
            failed(e);
        }
    }
}

void writeMember(lhx::MemberSequence& members, const Destination& destination, WriterThread& writer, Pending& pending,
                 MembersAhead* ahead) {
    const lhx::Entry& entry = members.entry();
    if (destination.observer != nullptr) destination.observer->memberStarting(entry);
    switch (entry.kind) {
    case lhx::MemberKind::Directory:
        return writeDirectory(entry, destination, pending);
    case lhx::MemberKind::Link:
        return writeLink(entry, destination, pending.links);
    case lhx::MemberKind::File:
        return writeFile(members, destination, writer, pending.links, ahead);
    }
}

}  // namespace OutputTree
