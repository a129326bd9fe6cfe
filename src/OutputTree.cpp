#include "OutputTree.h"

#include <string_view>
#include <vector>

#include "Console.h"
#include "FileSystem.h"
#include "Lha/Error.h"
#include "WindowsNames.h"

namespace OutputTree {

std::string mapDriveColons(const std::string& text) {
    std::string mapped;
    mapped.reserve(text.size());
    for (const char c : text) {
        if (c == ':') {
            mapped += "_drv_";
        } else {
            mapped += c;
        }
    }
    return mapped;
}

namespace {

bool isParentComponent(std::string_view component) {
#ifdef _WIN32
    // Windows trims "...", ".. " and ". ." to "." or "..": all count as "..".
    if (WindowsNames::trimsToDotOrDotDot(component)) return true;
#endif
    return component == "..";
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

void makeDirectories(const std::string& path) {
    // Walk up to the first existing ancestor, then create the missing ones top
    // down. A loop, not recursion, and no copy of the path per level: a hostile
    // name may hold tens of thousands of levels.
    FileSystem::PathPrefixes directories(path);
    std::vector<size_t> missing;  // lengths of the missing directories' paths, deepest first
    size_t end = path.size();     // path[0, end) ends in a backslash, or is empty
    while (end > 0) {
        const size_t dirLength = end - 1;
        if (directories.isDirectory(dirLength)) break;
        missing.push_back(dirLength);
        const size_t last = dirLength == 0 ? std::string::npos : path.rfind('\\', dirLength - 1);
        end = last == std::string::npos ? 0 : last + 1;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) directories.createDirectory(*it);
}

std::string memberLine(const Lha::Header& header) {
    return mapDriveColons(Lha::dirPart('\\', header)) + mapDriveColons(Lha::fileNamePart(header));
}

void writeMember(Lha::MemberSequence& members, const Destination& destination) {
    const Lha::Header& header = members.header();
    const std::string dir = mapDriveColons(Lha::dirPart('\\', header));
    // The directory goes out before the file name is looked up, so a header
    // without a name stops the program with its line half printed.
    Console::write(dir);
    const std::string name = dir + mapDriveColons(Lha::fileNamePart(header));
    Console::write(std::string_view(name).substr(dir.size()));
    Console::write("\n");

    if (leavesOutputRoot(name)) return;
    if (destination.testOnly) {
        // Every byte decoded and the same check, with nothing opened; the
        // member's path stands for the file that is not there.
        while (!members.readData().empty()) {
        }
        members.verifyData(name);
        return;
    }
    const std::string prefix = !dir.empty() && dir.front() == '\\' ? destination.root : destination.root + "\\";
    const std::string target = prefix + name;
#ifdef _WIN32
    // Windows would hand the bytes to a device (the console, a serial port), not a file.
    const size_t deviceEnd = WindowsNames::deviceComponentEnd(target);
    if (deviceEnd != std::string::npos) {
        Lha::fail(target.substr(0, deviceEnd) + (deviceEnd == target.size() ? ": create file" : ": create directory") +
                  ": reserved device name on Windows");
    }
#endif
    makeDirectories(prefix + dir);
    if (FileSystem::isFile(target)) FileSystem::deleteFile(target);
    FileSystem::OutputFile file(target);
    for (;;) {
        const std::span<const uint8_t> piece = members.readData();
        if (piece.empty()) break;
        file.write(piece);
    }
    file.close();
    members.verifyData(target);
}

}  // namespace OutputTree
