// lhx: extracts the members of LHA archives below "testout", or lists or
// tests them.
//
// Options come first (Options.h); the remaining arguments are archive names.
// Without names, they are read at the prompt "Enter filename: " until the input
// ends. A file that begins like an executable program is searched for the
// archive attached to it. Any failure stops the whole program with one line
// "lhx: <message>" on standard error and status 1; a command line that cannot
// be used, with status 2. Member names are decoded as --names says
// (Lha/NameCodec.h), CP932 through the platform's converter (TextConversion.h).
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Console.h"
#include "FileSystem.h"
#include "Lha/Archive.h"
#include "Lha/Error.h"
#include "Lha/Sfx.h"
#include "Listing.h"
#include "Options.h"
#include "OutputTree.h"
#include "TextConversion.h"

#ifndef LHX_VERSION
#error "LHX_VERSION is set by the build from project()"
#endif

namespace {

// What the options ask of every archive.
struct Run {
    Options::Mode mode;
    OutputTree::Destination destination;
    Lha::NameDecoder names;
};

// Nothing is decoded: next() skips each body by its compressed size.
void listMembers(Lha::MemberSequence& members) {
    Listing::Totals totals;
    while (members.next()) {
        const Lha::Header& header = members.header();
        Console::write(Listing::memberLine(header, OutputTree::memberLine(header)));
        totals = Listing::addMember(totals, header);
    }
    Console::write(Listing::totalsLine(totals));
}

void extractArchive(const std::string& name, const Run& run) {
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
    Lha::MemberSequence members(file, embedded, run.names);
    if (run.mode == Options::Mode::List) {
        listMembers(members);
        return;
    }
    while (members.next()) OutputTree::writeMember(members, run.destination);
}

[[noreturn]] void promptLoop(const Run& run) {
    for (;;) {
        Console::write("Enter filename: ");
        Console::flush();
        extractArchive(Console::readLine(), run);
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

int stop(const std::string& message, int status = 1) {
    // Standard output goes first so that its lines come before the failure; a
    // failure to flush it here is not reported over the one being reported.
    std::fflush(stdout);
    std::fflush(stderr);
    Console::writeError("lhx: " + oneLine(message) + "\n");
    return status;
}

int runProgram(const std::vector<std::string>& arguments) {
    try {
        const Options::CommandLine line = Options::parse(arguments);
        if (!line.error.empty()) return stop(line.error + " (see lhx --help)", 2);
        if (line.settings.help || line.settings.version) {
            Console::write(line.settings.help ? Options::usage() : std::string("lhx " LHX_VERSION "\n"));
            Console::flush();
            return 0;
        }
        TextConversion::Cp932Converter cp932;
        const Run what{line.settings.mode,
                       {line.settings.outputRoot, line.settings.mode == Options::Mode::Test},
                       TextConversion::nameDecoder(line.settings.names, cp932)};
        if (line.archives.empty()) promptLoop(what);
        for (const std::string& name : line.archives) extractArchive(name, what);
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

}  // namespace

#ifdef _WIN32
// The arguments come from the wide command line, as UTF-8, so that every name
// reaches the wide calls whole, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(TextConversion::fromWide(argv[i]));
    return runProgram(arguments);
}
#else
int main(int argc, char** argv) {
    return runProgram(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
}
#endif
