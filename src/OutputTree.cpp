#include "OutputTree.h"

#include <cstdio>

#include "FileSystem.h"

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

bool leavesOutputRoot(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t end = path.find_first_of("\\/", start);
        const size_t length = (end == std::string::npos ? path.size() : end) - start;
        if (length == 2 && path.compare(start, 2, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void makeDirectories(const std::string& path) {
    if (path.empty()) return;
    const std::string dir = path.substr(0, path.size() - 1);
    if (FileSystem::isDirectory(dir)) return;
    const size_t last = dir.find_last_of('\\');
    makeDirectories(last == std::string::npos ? std::string() : dir.substr(0, last + 1));
    FileSystem::createDirectory(dir);
}

void writeMember(Lha::MemberSequence& members) {
    const Lha::Header& header = members.header();
    const std::string dir = mapDriveColons(Lha::dirPart('\\', header));
    // The directory goes out before the file name is looked up, so a header
    // without a name stops the program with its line half printed.
    std::fwrite(dir.data(), 1, dir.size(), stdout);
    const std::string name = dir + mapDriveColons(Lha::fileNamePart(header));
    std::fwrite(name.data() + dir.size(), 1, name.size() - dir.size(), stdout);
    std::fputc('\n', stdout);

    const std::string prefix = !dir.empty() && dir.front() == '\\' ? "testout" : "testout\\";
    if (leavesOutputRoot(name)) return;
    makeDirectories(prefix + dir);
    const std::string target = prefix + name;
    if (FileSystem::isFile(target)) FileSystem::deleteFile(target);
    FileSystem::OutputFile file(target);
    for (;;) {
        const std::span<const uint8_t> piece = members.readData();
        if (piece.empty()) break;
        file.write(piece);
    }
    file.close();
}

}  // namespace OutputTree
