#include "OutputTree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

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

void writeDirectory(const Lha::Header& header, const Destination& destination) {
    const std::string name = memberPath(header);
    Console::write(name);
    Console::write("\n");
    if (leavesOutputRoot(name) || destination.testOnly) return;
    // The separator makes the last component a directory too.
    const std::string target = targetOf(destination.root, name) + "\\";
    refuseDeviceNames(target);
    makeParents(target, destination.root.size());
}

// Hands a member's decoded pieces to its file in writes of at least
// minimumWrite bytes (but the last): a piece that large goes out as it is, smaller
// ones (the dictionary blocks of the small windows, the blocks of the ring
// methods) are gathered first. Bytes gathered when decoding stops still go to
// the file, so every byte decoded before a failure is in it.
class GatheredWrites {
public:
    static constexpr size_t capacity = size_t{1} << 17;
    static constexpr size_t minimumWrite = size_t{1} << 16;

    explicit GatheredWrites(FileSystem::OutputFile& file) : file_(file) {}
    GatheredWrites(const GatheredWrites&) = delete;
    GatheredWrites& operator=(const GatheredWrites&) = delete;
    ~GatheredWrites() {
        // Only while a failure unwinds: that failure is the one reported.
        try {
            flush();
        } catch (const Lha::Error&) {
        }
    }

    void add(std::span<const uint8_t> piece) {
        while (!piece.empty()) {
            if (used_ == 0 && piece.size() >= minimumWrite) {
                file_.write(piece);
                return;
            }
            if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(capacity);
            const size_t n = std::min(piece.size(), capacity - used_);
            std::memcpy(buffer_.get() + used_, piece.data(), n);
            used_ += n;
            piece = piece.subspan(n);
            if (used_ == capacity) flush();
        }
    }

    void flush() {
        const size_t n = used_;
        used_ = 0;
        if (n > 0) file_.write({buffer_.get(), n});
    }

private:
    FileSystem::OutputFile& file_;
    std::unique_ptr<uint8_t[]> buffer_;  // made when a small piece first comes
    size_t used_ = 0;
};

// A link is shown, never made: its target could point anywhere.
void writeLink(const Lha::Header& header) { Console::write(memberLine(header) + "\n"); }

void writeFile(Lha::MemberSequence& members, const Destination& destination) {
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
    const std::string target = targetOf(destination.root, name);
    refuseDeviceNames(target);
    const size_t rootLength = destination.root.size();
    makeParents(target, rootLength);
    if (destination.observer != nullptr) destination.observer->fileStarting(target);
    if (FileSystem::isFile(target, rootLength)) FileSystem::deleteFile(target, rootLength);
    FileSystem::OutputFile file(target, rootLength);
    {
        GatheredWrites writes(file);
        for (;;) {
            const std::span<const uint8_t> piece = members.readData();
            if (piece.empty()) break;
            writes.add(piece);
        }
        writes.flush();
    }
    file.close();
    members.verifyData(target);
    if (destination.observer != nullptr) destination.observer->fileWritten(target, header);
    // A time the platform cannot set leaves the file as it is.
    if (const std::optional<int64_t> time = Lha::memberTime(header)) FileSystem::setFileTimes(target, rootLength, *time);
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

std::string memberPath(const Lha::Header& header) {
    return mapDriveColons(Lha::dirPart('\\', header)) + mapDriveColons(Lha::fileNamePart(header));
}

std::string memberLine(const Lha::Header& header) {
    std::string line = memberPath(header);
    if (Lha::memberKind(header) == Lha::MemberKind::Link) line.replace(line.find('|'), 1, " -> ");
    return line;
}

void writeMember(Lha::MemberSequence& members, const Destination& destination) {
    if (destination.observer != nullptr) destination.observer->memberStarting(members.header());
    switch (Lha::memberKind(members.header())) {
    case Lha::MemberKind::Directory:
        return writeDirectory(members.header(), destination);
    case Lha::MemberKind::Link:
        return writeLink(members.header());
    case Lha::MemberKind::File:
        return writeFile(members, destination);
    }
}

}  // namespace OutputTree
