#include "Extraction.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Console.h"
#include "FileSystem.h"
#include "Lha/Archive.h"
#include "Lha/Error.h"
#include "Lha/Sfx.h"
#include "Listing.h"
#include "Progress.h"

namespace Extraction {
namespace {

// Steps to the next member the patterns take; next() skips the bodies of
// those they leave, undecoded. Without patterns no path is asked for here, so
// a spoiled name is reported where it always was.
class Selection {
public:
    Selection(Lha::MemberSequence& members, const MemberFilter::Patterns& patterns)
        : members_(members), patterns_(patterns), includeUsed_(patterns.include.size(), false) {}

    bool next() {
        while (members_.next()) {
            if (patterns_.empty()) return true;
            // A link by its own path: "*.txt" must not take a link because of where it points.
            if (MemberFilter::selects(patterns_, members_.entry().ownPath(), includeUsed_)) return true;
        }
        return false;
    }

    // Once the archive is done: the first include pattern that took nothing stops the program.
    void requireEveryInclude(const std::string& archive) const {
        for (size_t i = 0; i < includeUsed_.size(); ++i) {
            if (!includeUsed_[i]) Lha::fail(archive + ": no member matches " + patterns_.include[i]);
        }
    }

private:
    Lha::MemberSequence& members_;
    const MemberFilter::Patterns& patterns_;
    std::vector<bool> includeUsed_;
};

// Nothing is decoded: next() skips each body by its compressed size.
void listMembers(Lha::MemberSequence& members, Selection& selection) {
    Listing::Totals totals;
    while (selection.next()) {
        Console::write(Listing::memberLine(members.entry()));
        totals = Listing::addMember(totals, members.entry());
    }
    Console::write(Listing::totalsLine(totals));
}

// Piece by piece as decoded, so memory stays that of one member's decoding
// whatever its size; the path stands for the file that is not written, as in
// test mode.
void printMembers(Lha::MemberSequence& members, Selection& selection, Progress::Meter* meter) {
    while (selection.next()) {
        if (members.entry().kind != Lha::MemberKind::File) continue;
        Progress::MemberProgress progress(meter, members.entry());
        for (std::span<const uint8_t> piece = members.readData(); !piece.empty(); piece = members.readData()) {
            Console::writeBytes(piece);
            progress.advance(piece.size());
        }
        members.verifyData(members.entry().path());
    }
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
    if (run.destination.progress != nullptr) run.destination.progress->startArchive();
    Lha::MemberSequence members(file, embedded, run.names);
    Selection selection(members, run.select);
    if (run.mode == Options::Mode::List) {
        listMembers(members, selection);
    } else if (run.mode == Options::Mode::Print) {
        printMembers(members, selection, run.destination.progress);
    } else {
        WriterThread writer;
        OutputTree::PendingDirectories directories;
        while (selection.next()) OutputTree::writeMember(members, run.destination, writer, directories);
        directories.apply(run.destination);
    }
    selection.requireEveryInclude(name);
}

std::string failureLine(const std::string& message) { return "lhx: " + Lha::escapeControlBytes(message) + "\n"; }

}  // namespace Extraction
