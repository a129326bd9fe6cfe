#include "Extraction.h"

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "Console.h"
#include "FileSystem.h"
#include "platform/ArchiveFile.h"
#include "JsonListing.h"
#include "decode/Archive.h"
#include "decode/OpenArchive.h"
#include "parallel/ParallelHuffman.h"
#include "common/Error.h"
#include "Listing.h"
#include "MembersAhead.h"
#include "TemporaryFiles.h"
#include "OutputPaths.h"
#include "Progress.h"

namespace Extraction {
namespace {

// Steps to the next member the patterns take; next() skips the bodies of
// those they leave, undecoded. Without patterns no path is asked for here, so
// a spoiled name is reported where it always was.
class Selection {
public:
    Selection(lhx::MemberSequence& members, const MemberFilter::Patterns& patterns)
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
            if (!includeUsed_[i])
                lhx::fail(archive + ": no member matches " + patterns_.include[i], lhx::ErrorCode::Usage);
        }
    }

private:
    lhx::MemberSequence& members_;
    const MemberFilter::Patterns& patterns_;
    std::vector<bool> includeUsed_;
};

// What a run does with one member, as its mode asks; a failure stops it.
class MemberStep {
public:
    MemberStep(const Run& run, lhx::MemberSequence& members, MembersAhead* ahead)
        : run_(run), members_(members), ahead_(ahead) {}

    void operator()() {
        const lhx::Entry& entry = members_.entry();
        macInfo_.reset();
        switch (run_.mode) {
        case Options::Mode::List:
            // Only header fields: nothing is decoded, and next() skips the body by its compressed size.
            if (run_.json) {
                static_cast<void>(Listing::memberLine(entry));  // the fields -l needs, failing as it does
            } else {
                Console::showLine(Listing::memberLine(entry));
                if (run_.listDetails) {
                    for (const std::string& line : Listing::detailLines(entry)) Console::showLine(line);
                }
                listTotals_ = Listing::addMember(listTotals_, entry);
            }
            return;
        case Options::Mode::Print:
            return printMember();
        case Options::Mode::Test:
            if (run_.json) return testQuietly();
            break;
        case Options::Mode::Extract:
            break;
        }
        OutputTree::writeMember(members_, run_.destination, writer_, pending_, ahead_);
    }

    // Once the archive's files are written: its links, then the directories'
    // times and attributes. `failed`, when given, takes the failure of a link
    // and the rest go on.
    void finish(const std::function<void(const lhx::Error&)>& failed) { pending_.apply(run_.destination, failed); }

    const Listing::Totals& listTotals() const { return listTotals_; }
    // The Finder facts of the member just tested, when it is a MacBinary member.
    const std::optional<lhx::MacInfo>& macInfo() const { return macInfo_; }

private:
    // Piece by piece as decoded, so memory stays that of one member's decoding
    // whatever its size; the path stands for the file that is not written, as in
    // test mode.
    void printMember() {
        if (members_.entry().kind != lhx::MemberKind::File) return;
        Progress::MemberProgress progress(run_.destination.progress, members_.entry(), members_.headerOffset());
        if (MembersAhead::Decoded* decoded = takeAhead()) {
            for (std::span<const uint8_t> piece = decoded->nextPiece(); !piece.empty(); piece = decoded->nextPiece()) {
                Console::writeBytes(piece);
                progress.advance(piece.size());
            }
            return members_.verifyData(members_.entry().path(), decoded->check());
        }
        for (std::span<const uint8_t> piece = members_.readData(); !piece.empty(); piece = members_.readData()) {
            Console::writeBytes(piece);
            progress.advance(piece.size());
        }
        members_.verifyData(members_.entry().path());
    }

    // Test mode's checks and failures (OutputTree.h) without its path lines,
    // which the JSON objects replace.
    void testQuietly() {
        const lhx::Entry& entry = members_.entry();
        if (entry.kind == lhx::MemberKind::Directory) {
            static_cast<void>(entry.path());
        } else if (entry.kind == lhx::MemberKind::Link) {
            static_cast<void>(entry.line());
        } else {
            const std::string name = entry.path();
            if (OutputPaths::leavesOutputRoot(name)) return;
            MembersAhead::Decoded* decoded = takeAhead();
            if (decoded != nullptr && decoded->succeeded()) {
                macInfo_ = decoded->macInfo();
                return members_.verifyData(name, decoded->check());
            }
            while (!members_.readData().empty()) {
            }
            if (const lhx::MacInfo* mac = members_.macInfo()) macInfo_ = *mac;
            members_.verifyData(name);
        }
    }

    // The current member's decoding, when it was made ahead.
    MembersAhead::Decoded* takeAhead() { return ahead_ != nullptr ? ahead_->take(members_.headerOffset()) : nullptr; }

    const Run& run_;
    lhx::MemberSequence& members_;
    MembersAhead* ahead_;
    std::optional<lhx::MacInfo> macInfo_;
    WriterThread writer_;
    OutputTree::Pending pending_;
    Listing::Totals listTotals_;
};

bool isFatal(const lhx::Error& failure) { return dynamic_cast<const Console::StreamError*>(&failure) != nullptr; }

// A failure line on standard error in the middle of a run (-k), after what
// standard output holds so far.
void reportFailure(const std::string& message) {
    Console::flush();
    Console::writeError(failureLine(message));
}

// Where failures of one archive go: with -k, each is reported and the walk
// goes on; with --json, each is in the member's object; without either, the
// first stops the program (with --json, after its error object).
class Walk {
public:
    Walk(const std::string& archive, const Run& run, lhx::MemberSequence& members, Selection& selection,
         MembersAhead* ahead)
        : archive_(archive), run_(run), members_(members), selection_(selection), step_(run, members, ahead) {}

    // False when members failed (-k): all of them reported.
    bool run() {
        for (;;) {
            bool more = false;
            try {
                more = selection_.next();
            } catch (const lhx::Error& e) {
                if (!run_.json && !run_.keepGoing) throw;
                if (!run_.keepGoing || isFatal(e)) stop(e);
                // A header that cannot be read stands for a failed member.
                ++jsonTotals_.members;
                ++jsonTotals_.failed;
                skipDamage(e, true);
                continue;
            }
            if (!more) break;
            member();
        }
        std::function<void(const lhx::Error&)> linkFailed;
        if (run_.keepGoing) {
            linkFailed = [this](const lhx::Error& e) {
                if (isFatal(e)) stop(e);
                ++jsonTotals_.failed;
                reportFailure(e.message());
            };
        }
        step_.finish(linkFailed);
        if (run_.json) {
            // An include that took nothing stops the program in place of the totals.
            try {
                selection_.requireEveryInclude(archive_);
            } catch (const lhx::Error& e) {
                stop(e);
            }
            Console::write(JsonListing::totalsObject(archive_, jsonTotals_));
        } else {
            if (run_.mode == Options::Mode::List) Console::showLine(Listing::totalsLine(step_.listTotals()));
            selection_.requireEveryInclude(archive_);
        }
        if (jsonTotals_.failed == 0) return true;
        if (!run_.json) {
            reportFailure(archive_ + ": " + std::to_string(jsonTotals_.failed) + " of " +
                          std::to_string(jsonTotals_.members) + (jsonTotals_.members == 1 ? " member" : " members") +
                          " failed");
        }
        return false;
    }

private:
    void member() {
        std::optional<lhx::Error> failure;
        try {
            step_();
        } catch (const lhx::Error& e) {
            if (isFatal(e) || (!run_.keepGoing && !run_.json)) throw;
            failure.emplace(e.message(), lhx::memberFailureCode(e, members_.entry()));
        }
        // Going on needs the next header's place; a member whose header cannot give it fails.
        const std::optional<std::string> lostPlace = run_.keepGoing ? members_.nextHeaderUnknown() : std::nullopt;
        const std::optional<lhx::Error> lost = lostPlace ? std::optional<lhx::Error>(*lostPlace) : std::nullopt;
        if (!failure) failure = lost;
        if (run_.json)
            Console::write(JsonListing::memberObject(members_.entry(), failure ? &*failure : nullptr, step_.macInfo()));
        jsonTotals_ = JsonListing::addMember(jsonTotals_, members_.entry(), failure.has_value());
        if (failure && !run_.keepGoing) stop(*failure);
        if (failure && !run_.json) reportFailure(failure->message());
        if (lost) skipDamage(*lost, false);
    }

    // Searches past a damaged header for the next good one; `why` has been
    // reported already unless `report` says otherwise.
    void skipDamage(const lhx::Error& why, bool report) {
        if (report && !run_.json) reportFailure(why.message());
        const lhx::SkippedBytes skipped = members_.resync();
        if (run_.json) {
            Console::write(JsonListing::skippedObject(skipped, why));
        } else {
            reportFailure(archive_ + ": skipped " + std::to_string(skipped.bytes) +
                          " bytes of damaged data at offset " + std::to_string(skipped.offset));
        }
    }

    // The program stops; with --json, after an error object in place of the
    // failure line.
    [[noreturn]] void stop(const lhx::Error& failure) {
        if (isFatal(failure)) throw Console::StreamError(failure.message());
        if (!run_.json) throw failure;
        Console::write(JsonListing::errorObject(failure));
        throw ReportedFailure();
    }

    const std::string& archive_;
    const Run& run_;
    lhx::MemberSequence& members_;
    Selection& selection_;
    MemberStep step_;
    JsonListing::Totals jsonTotals_;  // members and failures counted in every mode
};

// Whether members are decoded ahead: only where every file member is decoded,
// so not when --overwrite may keep one (what is kept depends on what came before).
bool decodesAhead(const Run& run) {
    if (run.threads <= 1 || run.mode == Options::Mode::List) return false;
    return run.mode != Options::Mode::Extract || run.destination.overwrite == OutputTree::Overwrite::Always;
}

// Where the members decoded ahead go, for a mode that decodes them (not List).
MembersAhead::Output outputAhead(Options::Mode mode) {
    switch (mode) {
    case Options::Mode::Test:
        return MembersAhead::Output::CheckOnly;
    case Options::Mode::Print:
        return MembersAhead::Output::StandardOutput;
    case Options::Mode::Extract:
    case Options::Mode::List:
        break;
    }
    return MembersAhead::Output::Files;
}

// The walk's large static-Huffman members in pieces on the run's threads
// (lhx::defaultSharePlan) while the cores are idle: while another large
// member is decoded beside it (MembersAhead), a member keeps to one thread.
class WalkSplitter final : public lhx::MemberSplitter {
public:
    WalkSplitter(lhx::SharePlan plan, bool forced) : pieces_(plan), forced_(forced) {}
    void decodesBeside(MembersAhead* ahead, const lhx::MemberSequence* walk) {
        ahead_ = ahead;
        walk_ = walk;
    }
    std::unique_ptr<lhx::SplitDecoding> split(const lhx::StaticHuffmanParams& params, int64_t size,
                                              uint64_t bodyBytes) const override {
        if (!pieces_.plan().splits(bodyBytes)) return nullptr;
        if (!forced_ && ahead_ != nullptr &&
            ahead_->decodesLargeAfter(walk_->headerOffset(), pieces_.plan().minBodyBytes)) {
            return nullptr;
        }
        return pieces_.split(params, size, bodyBytes);
    }

private:
    lhx::ShareSplitter pieces_;
    bool forced_;  // LHX_CHUNKS: every member it takes, whatever is beside it
    MembersAhead* ahead_ = nullptr;
    const lhx::MemberSequence* walk_ = nullptr;
};

// For the tests and measurements,
// LHX_CHUNKS=THREADS,BYTES[,STRETCH] splits every static-Huffman body of more
// than BYTES into shares of BYTES decoded on THREADS threads (in stretches of
// STRETCH output bytes) instead, whatever --threads says.
std::optional<lhx::SharePlan> forcedSharePlan() {
    lhx::SharePlan plan;
    const char* text = std::getenv("LHX_CHUNKS");
    if (text == nullptr) return std::nullopt;
    char* rest = nullptr;
    const unsigned long threads = std::strtoul(text, &rest, 10);
    if (*rest != ',') return std::nullopt;
    const unsigned long long bytes = std::strtoull(rest + 1, &rest, 10);
    if (*rest == ',') plan.stretchBytes = std::max<size_t>(1, std::strtoull(rest + 1, nullptr, 10));
    if (threads < 1 || threads > 64 || bytes == 0) return std::nullopt;
    plan.threads = static_cast<unsigned>(threads);
    plan.shareBytes = bytes;
    plan.minBodyBytes = bytes;
    return plan;
}

}  // namespace

bool extractArchive(const std::string& name, const Run& run) {
    if (!lhx::isArchiveFile(name)) {
        if (run.json) {
            Console::write(JsonListing::notFoundObject(name));
        } else {
            Console::showLine("not found:" + name);
        }
        // Reported and gone on from, but the run did not do what it was asked.
        return false;
    }
    lhx::ArchiveFile file(name);
    const lhx::ArchiveOpening opening = lhx::openArchive(file, name);
    if (opening.failure) {
        if (!run.json) throw *opening.failure;
        Console::write(JsonListing::errorObject(*opening.failure));
        throw ReportedFailure();
    }
    if (run.namesArchive && run.mode == Options::Mode::List && !run.json) Console::showLine(name + ":");
    const bool embedded = opening.embedded;
    const uint64_t archiveStart = opening.start;
    if (run.destination.progress != nullptr) {
        const uint64_t fileBytes = file.isRegular() ? file.size() : 0;
        run.destination.progress->startArchive(
            fileBytes > archiveStart ? std::optional<uint64_t>(fileBytes - archiveStart) : std::nullopt);
    }
    // What an earlier run that was killed left of its members decoded ahead.
    if (run.mode == Options::Mode::Extract) TemporaryFiles::removeStale(run.destination.root);
    const std::optional<lhx::SharePlan> forced = forcedSharePlan();
    WalkSplitter splitter(forced ? *forced : lhx::defaultSharePlan(run.threads), forced.has_value());
    lhx::ArchiveContext context = opening.context;
    context.amigaDeclared = run.amigaArchive;
    lhx::MemberSequence members(file, embedded, run.names, context);
    members.setSplitter(&splitter);
    if (run.keepGoing) {
        // A stream that is no regular file has no size to check members against.
        const uint64_t size = file.size();
        members.enableRecovery(archiveStart,
                               size > archiveStart ? std::optional<uint64_t>(size - archiveStart) : std::nullopt);
    }
    // Decoding ahead needs a file to read again at any offset; a pipe is read in sequence.
    std::optional<MembersAhead> ahead;
    if (decodesAhead(run) && file.isRegular()) {
        ahead.emplace(MembersAhead::Plan{name, archiveStart, embedded, run.names, run.select, outputAhead(run.mode),
                                         run.destination.root, run.threads, run.temporaries});
        splitter.decodesBeside(&*ahead, &members);
    }
    Selection selection(members, run.select);
    Walk walk(name, run, members, selection, ahead ? &*ahead : nullptr);
    const bool walked = walk.run();
    // What could not be kept of Amiga metadata was reported where it was met.
    const bool keptAmigaMeta = run.destination.amigaMeta == nullptr || !run.destination.amigaMeta->takeFailed();
    return walked && keptAmigaMeta;
}

std::string failureLine(const std::string& message) { return "lhx: " + lhx::escapeControlBytes(message) + "\n"; }

}  // namespace Extraction
