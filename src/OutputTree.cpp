#include "OutputTree.h"

#include <span>
#include <string_view>

#include "Console.h"
#include "FileSystem.h"
#include "Lha/Error.h"
#include "WindowsNames.h"

namespace OutputTree {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isParentComponent(std::string_view component) {
#ifdef _WIN32
    // Windows trims "...", ".. " and ". ." to "." or "..": all count as "..".
    if (WindowsNames::trimsToDotOrDotDot(component)) return true;
#endif
    return component == "..";
}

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
        Lha::fail(target.substr(0, deviceEnd) + (deviceEnd == target.size() ? ": create file" : ": create directory") +
                  ": reserved device name on Windows");
    }
#endif
}

void writeDirectory(const Lha::Entry& entry, const Destination& destination) {
    const std::string name = entry.path();
    Console::write(name);
    Console::write("\n");
    if (leavesOutputRoot(name) || destination.testOnly) return;
    // The separator makes the last component a directory too.
    const std::string target = targetOf(destination.root, name) + "\\";
    refuseDeviceNames(target);
    makeParents(target, destination.root.size());
}

// A link is shown, never made: its target could point anywhere.
void writeLink(const Lha::Entry& entry) { Console::write(entry.line() + "\n"); }

void writeFile(Lha::MemberSequence& members, const Destination& destination, WriterThread& writer) {
    const Lha::Entry& entry = members.entry();
    const std::string& dir = entry.directory.get();
    // The directory goes out before the file name is looked up, so a header
    // without a name stops the program with its line half printed.
    Console::write(dir);
    const std::string name = dir + entry.fileName.get();
    Console::write(std::string_view(name).substr(dir.size()));
    Console::write("\n");

    if (leavesOutputRoot(name)) return;
    Progress::MemberProgress progress(destination.progress, entry);
    if (destination.testOnly) {
        // Every byte decoded and the same check, with nothing opened; the
        // member's path stands for the file that is not there.
        for (size_t piece = members.readData().size(); piece != 0; piece = members.readData().size()) {
            progress.advance(piece);
        }
        members.verifyData(name);
        return;
    }
    const std::string target = targetOf(destination.root, name);
    refuseDeviceNames(target);
    const size_t rootLength = destination.root.size();
    makeParents(target, rootLength);
    if (destination.observer != nullptr) destination.observer->fileStarting(target);
    if (FileSystem::isFile(target, rootLength)) FileSystem::deleteFile(target, rootLength);
    FileSystem::OutputFile file(target, rootLength);
    const Lha::DataCheck check =
        writer.write(file, [&members, &progress](std::span<uint8_t> dst) {
            const size_t n = members.readDataInto(dst);
            progress.advance(n);
            return n;
        });
    file.close();
    members.verifyData(target, check);
    if (destination.observer != nullptr) destination.observer->fileWritten(target, entry);
    // A time the platform cannot set leaves the file as it is.
    if (entry.time) FileSystem::setFileTimes(target, rootLength, *entry.time);
}

}  // namespace

bool leavesOutputRoot(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        const std::string_view component =
            std::string_view(path).substr(start, (end == std::string::npos ? path.size() : end) - start);
        if (isParentComponent(component)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void makeParents(const std::string& path, size_t rootLength) {
    FileSystem::PathPrefixes(path, rootLength).createDirectories();
}

void writeMember(Lha::MemberSequence& members, const Destination& destination, WriterThread& writer) {
    const Lha::Entry& entry = members.entry();
    if (destination.observer != nullptr) destination.observer->memberStarting(entry);
    switch (entry.kind) {
    case Lha::MemberKind::Directory:
        return writeDirectory(entry, destination);
    case Lha::MemberKind::Link:
        return writeLink(entry);
    case Lha::MemberKind::File:
        return writeFile(members, destination, writer);
    }
}

}  // namespace OutputTree
