// lhx: extracts the members of LHA archives below "testout".
//
// With arguments, each is an archive name; without, names are read at the
// prompt "Enter filename: " until the input ends. A file that begins like an
// executable program is searched for the archive attached to it. Any failure
// stops the whole program with one line "lhx: <message>" on standard error and
// status 1.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>

#include "Console.h"
#include "FileSystem.h"
#include "Lha/Archive.h"
#include "Lha/Error.h"
#include "Lha/Sfx.h"
#include "OutputTree.h"

namespace {

void extractArchive(const std::string& name) {
    if (!FileSystem::isArchiveFile(name)) {
        Console::write("not found:");
        Console::write(name);
        Console::write("\n");
        return;
    }
    FileSystem::ArchiveFile file(name);
    // A program with an archive attached is read from the archive's first
    // header; every other file from its first byte.
    std::array<uint8_t, Lha::executableTestBytes> first{};
    const bool embedded = Lha::isExecutable(std::span(first).first(file.peekStart(first)));
    if (embedded) {
        const std::optional<uint64_t> start = Lha::findArchiveStart(file);
        if (!start) {
            Lha::fail(name + ": no LHA archive found in the first " + std::to_string(Lha::archiveSearchLimit) +
                      " bytes of this executable");
        }
        file.seek(*start);
    }
    Lha::MemberSequence members(file, embedded);
    while (members.next()) OutputTree::writeMember(members);
}

[[noreturn]] void promptLoop() {
    for (;;) {
        Console::write("Enter filename: ");
        Console::flush();
        extractArchive(Console::readLine());
    }
}

// Messages carry bytes from archives and typed names. Shown raw, a line feed
// would split the line, a NUL cut it short and an escape byte drive the
// terminal, so every control byte is shown as \xNN.
std::string oneLine(const std::string& message) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            line += hexDigits[byte >> 4];
            line += hexDigits[byte & 0xF];
        } else {
            line += c;
        }
    }
    return line;
}

int stop(const std::string& message) {
    // Standard output goes first so that its lines come before the failure; a
    // failure to flush it here is not reported over the one being reported.
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string line = "lhx: " + oneLine(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) promptLoop();
        for (int i = 1; i < argc; ++i) extractArchive(argv[i]);
        Console::flush();
    } catch (const Lha::Error& e) {
        return stop(e.message());
    } catch (const std::bad_alloc&) {
        return stop("out of memory");
    } catch (const std::exception& e) {
        return stop(e.what());
    }
    std::fflush(stderr);
    return 0;
}
