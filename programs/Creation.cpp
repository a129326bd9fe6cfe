#include "Creation.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/ArchiveUpdate.h"
#include "common/Crc16.h"
#include "common/Error.h"
#include "Console.h"
#include "Extraction.h"
#include "JsonListing.h"
#include "platform/ArchiveFile.h"
#include "platform/ArchiveOutput.h"
#include "platform/DiskEntry.h"
#include "platform/SystemError.h"
#include "platform/TextConversion.h"
#include "SourceTree.h"

namespace Creation {
namespace {

using lhx::MemberDescription;
using lhx::MemberType;
// A stored path as the writer and the walk of an old archive compare them.
using PathKey = std::vector<std::string>;

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The components of a path as given, empty ones (a leading separator) kept:
// the writer drops them, and a path that had them is reported once.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> parts(1);
    for (const char c : path) {
        if (isSeparator(c)) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

bool isAbsolute(const std::string& path) {
    if (!path.empty() && isSeparator(path[0])) return true;
#ifdef _WIN32
    return path.size() >= 2 && path[1] == ':';
#else
    return false;
#endif
}

// The path line extraction prints for the member: '\' between levels, a
// directory ending in '\', a link's own path without its target.
std::string ownLine(const MemberDescription& member) {
    std::string line = lhx::joinedPath(lhx::normalisedPath(member.path), '\\');
    if (member.type == MemberType::Directory) line += '\\';
    return line;
}

std::string targetLine(const MemberDescription& member) {
    std::string target = member.linkTarget;
    std::replace(target.begin(), target.end(), '/', '\\');
    return target;
}

MemberDescription describe(const lhx::DiskEntry& found, std::vector<std::string> path) {
    MemberDescription member;
    member.type = found.kind == lhx::DiskEntry::Kind::Directory ? MemberType::Directory
                  : found.kind == lhx::DiskEntry::Kind::Link    ? MemberType::Link
                                                                : MemberType::File;
    // Stored as the writer keeps it, and so named in its messages.
    member.path = lhx::normalisedPath(path);
    member.linkTarget = found.linkTarget;
    member.time = found.mtime;
    member.permissions = found.permissions;
    member.executable = found.executable;
    member.uid = found.uid;
    member.gid = found.gid;
    if (member.type == MemberType::File) member.size = found.size;
    return member;
}

// A file's bytes on their way into the writer: counted for the progress
// line, their CRC-16 kept for --json, and a failure to read them marked, so
// that the member can be left out rather than stop the program.
class CountedSource final : public lhx::MemberSource {
public:
    CountedSource(lhx::DiskFile& file, Progress::Meter* progress) : file_(file), progress_(progress) {}

    size_t read(std::span<uint8_t> into) override {
        size_t got = 0;
        try {
            got = file_.read(into);
        } catch (const lhx::Error&) {
            failed_ = true;
            throw;
        }
        crc_ = lhx::crc16Update(crc_, into.first(got));
        if (progress_ != nullptr) progress_->advance(got);
        return got;
    }
    bool rewindable() const override { return true; }
    void rewind() override {
        file_.rewind();
        crc_ = 0;
    }

    bool failed() const { return failed_; }
    uint16_t crc() const { return crc_; }

private:
    lhx::DiskFile& file_;
    Progress::Meter* progress_;
    bool failed_ = false;
    uint16_t crc_ = 0;
};

// A file opened for the writer, on whichever thread compresses it.
class FileSource final : public lhx::MemberSource {
public:
    FileSource(const std::string& disk, Progress::Meter* progress)
        : file_(disk), counted_(file_, progress), progress_(progress) {}
    size_t read(std::span<uint8_t> into) override { return counted_.read(into); }
    bool rewindable() const override { return true; }
    void rewind() override { counted_.rewind(); }
    bool failed() const { return counted_.failed(); }
    uint16_t crc() const { return counted_.crc(); }
    bool counted() const { return progress_ != nullptr; }  // its bytes went to the progress line as read

private:
    lhx::DiskFile file_;
    CountedSource counted_;
    Progress::Meter* progress_;
};

// The member's progress line, ended however the member ends.
class MemberProgress {
public:
    MemberProgress(Progress::Meter* meter, const std::string& line, uint64_t size) : meter_(meter) {
        if (meter_ != nullptr) meter_->startMember(line, size);
    }
    ~MemberProgress() {
        if (meter_ != nullptr) meter_->endMember();
    }
    MemberProgress(const MemberProgress&) = delete;
    MemberProgress& operator=(const MemberProgress&) = delete;

private:
    Progress::Meter* meter_;
};

// The new file until it replaces the archive: removed when anything stops the
// writing first.
class NewArchive {
public:
    NewArchive(const std::string& archive, TemporaryFiles::Record& record)
        : name_(TemporaryFiles::besideName(archive)), record_(record) {
        record_.createNamed(name_, [this] { file_.emplace(name_); });
    }
    ~NewArchive() {
        if (committed_) return;
        file_.reset();  // removes it
        record_.forget(name_);
    }
    NewArchive(const NewArchive&) = delete;
    NewArchive& operator=(const NewArchive&) = delete;

    lhx::ArchiveOutputFile& file() { return *file_; }

    void commitAs(const std::string& archive, std::optional<unsigned> permissions) {
        file_->commitAs(archive, permissions);
        committed_ = true;
        record_.forget(name_);
    }

private:
    std::string name_;
    TemporaryFiles::Record& record_;
    std::optional<lhx::ArchiveOutputFile> file_;
    bool committed_ = false;
};

class Creator {
public:
    Creator(const Run& run, lhx::FileIdentity newArchive)
        : run_(run),
          newArchive_(newArchive),
          oldArchive_(lhx::identityOf(run.archive)),
          includeUsed_(run.select.include.size(), false) {}

    // Every path given and everything below its directories, as members.
    void walk() {
        for (const std::string& given : run_.paths) {
            const std::optional<std::vector<std::string>> path = storedComponents(given);
            if (!path) continue;
            const std::string disk =
                run_.directory.empty() || isAbsolute(given) ? given : SourceTree::joined(run_.directory, given);
            visit(disk, *path);
            while (!directories_.empty()) {
                Directory directory = std::move(directories_.back());
                directories_.pop_back();
                walkDirectory(directory);
            }
        }
    }

    void write(lhx::ArchiveOutputFile& sink) {
        if (run_.progress != nullptr) run_.progress->startArchive();
        lhx::ArchiveWriter writer(sink, run_.writer);
        JsonListing::Totals totals;
        const std::vector<size_t> order = lhx::memberOrder(members_);
        // Files compressed aside count their bytes here, on the caller's
        // thread, once written; a member opened on the caller's thread has its
        // progress line while it is written.
        std::optional<MemberProgress> progress;
        const auto open = [&](size_t at, bool aside) -> std::unique_ptr<lhx::MemberSource> {
            auto source = std::make_unique<FileSource>(disks_[at], aside ? nullptr : run_.progress);
            if (!aside) progress.emplace(run_.progress, ownLine(members_[at]), members_[at].size.value_or(0));
            return source;
        };
        const auto outcome = [&](lhx::MemberOutcome& done) {
            progress.reset();
            const MemberDescription& member = members_[done.index];
            auto* source = static_cast<FileSource*>(done.source);
            if (done.failure) {
                try {
                    std::rethrow_exception(done.failure);
                } catch (const lhx::Error& e) {
                    // A file that cannot be opened or read, or a path the
                    // writer refuses before it writes anything, leaves the
                    // member out; the rest stops the archive.
                    const bool unreadable = source == nullptr || source->failed();
                    if (!unreadable && e.code() != lhx::ErrorCode::Usage) throw;
                    leaveOut(e.message());
                    return;
                }
            }
            const lhx::AddResult& result = done.result;
            if (source != nullptr && !source->counted() && run_.progress != nullptr) {
                const MemberProgress shown(run_.progress, ownLine(member), result.origSize);
                run_.progress->advance(result.origSize);
            }
            for (const std::string& warning : result.warnings) Console::writeError(Extraction::failureLine(warning));
            if (!result.written) {
                allWell_ = false;
                ++totals.failed;
                return;
            }
            report(member, result, source != nullptr ? source->crc() : 0);
            ++totals.members;
            totals.originalBytes += result.origSize;
            totals.compressedBytes += result.compSize;
        };
        writer.addInOrder(members_, order, open, outcome);
        writer.finish();
        totals.failed += leftOut_;
        if (run_.json) Console::write(JsonListing::totalsObject(run_.archive, totals));
        Console::flush();
    }

    bool allWell() const { return allWell_; }

    // The stored paths of the members to write.
    std::set<PathKey> paths() const {
        std::set<PathKey> keys;
        for (const MemberDescription& member : members_) keys.insert(lhx::normalisedPath(member.path));
        return keys;
    }

    // Leaves out each member whose path an old member has, at a time not
    // before the member's own: the old member stays.
    void keepNewerThan(const std::map<PathKey, std::optional<int64_t>>& oldTimes) {
        size_t kept = 0;
        for (size_t k = 0; k < members_.size(); ++k) {
            const auto old = oldTimes.find(lhx::normalisedPath(members_[k].path));
            if (old != oldTimes.end() && old->second && *old->second >= members_[k].time) continue;
            if (kept != k) {
                members_[kept] = std::move(members_[k]);
                disks_[kept] = std::move(disks_[k]);
            }
            ++kept;
        }
        members_.resize(kept);
        disks_.resize(kept);
    }

private:
    // The components to store for a path given; nothing (reported) when it is left out.
    std::optional<std::vector<std::string>> storedComponents(const std::string& given) {
        std::vector<std::string> path = componentsOf(given);
        if (std::find(path.begin(), path.end(), "..") != path.end()) {
            MemberDescription refused;
            refused.path = path;
            try {
                static_cast<void>(lhx::storedPath(refused, lhx::StoredNames::Raw, {}));
            } catch (const lhx::Error& e) {
                leaveOut(e.message());
            }
            return std::nullopt;
        }
        const std::string& first = path[0];
        const bool drive = first.size() >= 2 && first[1] == ':' &&
                           ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z'));
        if ((first.empty() && path.size() > 1) || drive) {
            const std::string kept = lhx::joinedPath(lhx::normalisedPath(path), '/');
            Console::writeError(Extraction::failureLine("\"" + given + "\": stored as \"" + kept + "\""));
        }
        return path;
    }

    void visit(const std::string& disk, std::vector<std::string> path) {
        lhx::DiskEntry found;
        try {
            found = lhx::describeDiskEntry(disk, run_.dereference);
        } catch (const lhx::Error& e) {
            leaveOut(e.message());
            return;
        }
        if (found.kind == lhx::DiskEntry::Kind::Other) {
            leaveOut(disk + ": is " + found.otherKind + "; left out");
            return;
        }
        if (found.kind == lhx::DiskEntry::Kind::File && found.identity == newArchive_) return;
        if (found.kind == lhx::DiskEntry::Kind::File && found.identity == oldArchive_) {
            Console::writeError(Extraction::failureLine(disk + ": is the archive being written; left out"));
            return;
        }
        if (found.kind == lhx::DiskEntry::Kind::Directory && !walked_.insert(found.identity).second) {
            leaveOut(disk + ": the same directory as one walked already; not walked again");
            return;
        }
        // A directory left out by the patterns is still walked: they may take
        // what it holds. One given as "." or "/" has no member of its own.
        if (found.kind == lhx::DiskEntry::Kind::Directory) directories_.push_back({disk, path});
        if (lhx::normalisedPath(path).empty()) {
            if (found.kind != lhx::DiskEntry::Kind::Directory)
                leaveOut("cannot archive \"" + disk + "\": it has no name");
            return;
        }
        MemberDescription member = describe(found, std::move(path));
        if (!run_.select.empty() && !MemberFilter::selects(run_.select, ownLine(member), includeUsed_)) return;
        members_.push_back(std::move(member));
        disks_.push_back(disk);
    }

    struct Directory {
        std::string disk;
        std::vector<std::string> path;
    };

    void walkDirectory(const Directory& directory) {
        std::vector<std::string> names;
        try {
            names = SourceTree::namesIn(directory.disk);
        } catch (const lhx::Error& e) {
            leaveOut(e.message());
            return;
        }
        for (const std::string& name : names) {
            std::vector<std::string> inside = directory.path;
            inside.push_back(name);
            visit(SourceTree::joined(directory.disk, name), std::move(inside));
        }
    }

    void leaveOut(const std::string& message) {
        Console::writeError(Extraction::failureLine(message));
        allWell_ = false;
        ++leftOut_;
    }

    void report(const MemberDescription& member, const lhx::AddResult& result, uint16_t crc) {
        const std::string own = ownLine(member);
        const bool link = member.type == MemberType::Link;
        if (run_.json) {
            JsonListing::WrittenMember written;
            written.path = own;
            written.kind = link                                   ? lhx::MemberKind::Link
                           : member.type == MemberType::Directory ? lhx::MemberKind::Directory
                                                                  : lhx::MemberKind::File;
            if (link) written.linkTarget = targetLine(member);
            written.method = result.method;
            written.size = result.origSize;
            written.compressedSize = result.compSize;
            written.crc16 = crc;
            Console::write(JsonListing::writtenObject(written));
            return;
        }
        Console::showLine(link ? own + " -> " + targetLine(member) : own);
    }

    const Run& run_;
    lhx::FileIdentity newArchive_;
    std::optional<lhx::FileIdentity> oldArchive_;
    std::vector<MemberDescription> members_;
    std::vector<std::string> disks_;
    std::vector<Directory> directories_;  // still to walk: the walk's stack
    std::set<lhx::FileIdentity> walked_;
    std::vector<bool> includeUsed_;
    bool allWell_ = true;
    uint64_t leftOut_ = 0;
};

// The path line of an old member as -d's patterns are matched against it:
// extraction's form, '\' between levels and after a directory.
std::string oldLine(const lhx::OldMember& member) {
    std::string line = lhx::joinedPath(member.path, '\\');
    if (member.kind == lhx::MemberKind::Directory) line += '\\';
    return line;
}

// The members of the archive being changed that the new one keeps.
class OldArchive {
public:
    explicit OldArchive(const Run& run)
        : run_(run), names_(lhx::TextConversion::nameDecoder(lhx::NameMode::Auto, converter_)) {}

    // The times of the old members of these paths (each walk reads every header, and checks it).
    std::map<PathKey, std::optional<int64_t>> timesOf(const std::set<PathKey>& paths) {
        std::map<PathKey, std::optional<int64_t>> times;
        lhx::ArchiveFile file(run_.archive);
        lhx::walkOldMembers(file, run_.archive, names_, [&](const lhx::OldMember& member) {
            if (paths.count(member.path) != 0) times[member.path] = member.time;
        });
        return times;
    }

    // Copies every old member that neither a new member of its path nor a
    // deletion pattern takes out; fails when a deletion pattern took nothing.
    void copyKept(const std::set<PathKey>& replaced, lhx::ArchiveOutputFile& sink) {
        lhx::ArchiveFile walked(run_.archive);
        lhx::ArchiveFile copied(run_.archive);
        MemberFilter::Patterns deletions;
        deletions.include = run_.deletions;
        deletions.ignoreCase = run_.select.ignoreCase;
        std::vector<bool> used(deletions.include.size(), false);
        lhx::walkOldMembers(walked, run_.archive, names_, [&](const lhx::OldMember& member) {
            if (replaced.count(member.path) != 0) return;
            if (!deletions.include.empty() && MemberFilter::selects(deletions, oldLine(member), used)) return;
            lhx::copyOldMember(copied, run_.archive, member, sink);
        });
        for (size_t k = 0; k < used.size(); ++k) {
            if (!used[k])
                lhx::fail(run_.archive + ": no member matches " + deletions.include[k], lhx::ErrorCode::Usage);
        }
    }

private:
    const Run& run_;
    lhx::TextConversion::CodePageConverter converter_;
    lhx::NameDecoder names_;
};

}  // namespace

bool createArchive(const Run& run) {
    Run withNames = run;
    withNames.writer.header.toCp932 = lhx::TextConversion::utf8ToCp932;
    // Refused before any file is made.
    lhx::MemoryArchiveSink probe;
    static_cast<void>(lhx::ArchiveWriter(probe, withNames.writer));

    // Found now, not after the whole archive is written and its rename fails.
    if (lhx::identityOf(run.archive) && !lhx::isArchiveFile(run.archive)) {
        lhx::failWithErrno(run.archive, "create", EISDIR);
    }
    // -r and -u create an archive they do not find; -d has nothing to delete from.
    const bool changes = run.old != OldMembers::Dropped && (!run.deletions.empty() || lhx::isArchiveFile(run.archive));
    const std::optional<unsigned> permissions = lhx::permissionBitsOf(run.archive);
    NewArchive archive(run.archive, *run.temporaries);
    Creator creator(withNames, archive.file().identity());
    creator.walk();
    if (changes) {
        OldArchive old(run);
        if (run.old == OldMembers::ReplacedByNewer) creator.keepNewerThan(old.timesOf(creator.paths()));
        old.copyKept(creator.paths(), archive.file());
    }
    creator.write(archive.file());
    archive.commitAs(run.archive, permissions);
    return creator.allWell();
}

}  // namespace Creation
