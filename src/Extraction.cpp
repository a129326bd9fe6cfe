#include "Extraction.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "Console.h"
#include "FileSystem.h"
#include "Lha/Archive.h"
#include "Lha/Error.h"
#include "Lha/Sfx.h"
#include "Listing.h"

namespace Extraction {
namespace {

// Nothing is decoded: next() skips each body by its compressed size.
void listMembers(Lha::MemberSequence& members) {
    Listing::Totals totals;
    while (members.next()) {
        Console::write(Listing::memberLine(members.entry()));
        totals = Listing::addMember(totals, members.entry());
    }
    Console::write(Listing::totalsLine(totals));
}

}  // namespace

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
    WriterThread writer;
    while (members.next()) OutputTree::writeMember(members, run.destination, writer);
}

std::string failureLine(const std::string& message) { return "lhx: " + Lha::escapeControlBytes(message) + "\n"; }

}  // namespace Extraction
