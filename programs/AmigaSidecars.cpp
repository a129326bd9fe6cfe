/*
 * Stores an Amiga member's protection flags and comment beside or on the extracted file, as the
 * mode asks. keep() picks the sidecar or the attributes; with Mode::None it does neither. Failures
 * here are printed and remembered in failed_ so that extraction can go on, and takeFailed() hands
 * that over and clears it between archives.
 */
#include "AmigaSidecars.h"

#include <span>
#include <utility>

#include "Console.h"
#include "FileSystem.h"
#include "common/Error.h"
#include "format/Meta.h"
#include "format/Uaem.h"
#include "format/names/NameCodec.h"

namespace AmigaSidecars {
namespace {

void report(const std::string& line) {
    // Buffered standard output goes first, so that the error line appears after the lines printed
    // before it.
    Console::flush();
    Console::writeError("lhx: " + lhx::escapeControlBytes(line) + "\n");
}

}  // namespace

void Keeper::keep(const lhx::Entry& entry, const std::string& target, size_t rootLength) {
    if (mode_ == Mode::Uaem) keepSidecar(entry, target, rootLength);
    if (mode_ == Mode::Xattr) keepAttributes(entry, target, rootLength);
}

bool Keeper::takeFailed() {
    const bool failed = failed_;
    failed_ = false;
    unsupportedReported_ = false;
    return failed;
}

void Keeper::fail(const std::string& target, const std::string& reason) {
    failed_ = true;
    report(target + ": " + reason);
}

void Keeper::keepSidecar(const lhx::Entry& entry, const std::string& target, size_t rootLength) {
    const std::string sidecar = target + ".uaem";
    try {
        // A file there is replaced or, when stale, removed; a link there fails, never followed.
        if (FileSystem::isFile(sidecar, rootLength)) FileSystem::deleteFile(sidecar, rootLength);
        // Tested after the deletion above, so that a member needing no sidecar still loses a stale
        // one.
        if (!lhx::needsSidecar(entry)) return;
        const std::optional<FileSystem::Existing> written = FileSystem::existingAt(target, rootLength);
        const std::string line = lhx::uaemLine(entry, written ? written->modified : 0);
        FileSystem::OutputFile file(sidecar, rootLength);
        file.write(std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
        file.close();
    } catch (const lhx::Error& e) {
        failed_ = true;
        report(e.message());
    }
}

void Keeper::keepAttributes(const lhx::Entry& entry, const std::string& target, size_t rootLength) {
    const uint8_t protection = entry.amigaProtection.value_or(0);
    std::optional<std::string> flags;
    // Only the high four bits count: 0x0F leaves the flags unset, 0x41 sets them to the first four
    // characters of the flag text.
    if ((protection & 0xF0) != 0) flags = lhx::amigaFlags(protection).substr(0, 4);
    std::optional<std::string> comment;
    if (entry.comment) {
        comment = entry.comment->text;
        if (!comment) {
            comment.emplace();
            // Without decoded text each byte goes in as a number from 0 to 255; lacking the cast,
            // 0xE9 in a signed char would arrive as -23.
            for (const char c : entry.comment->bytes) lhx::appendUtf8(*comment, static_cast<uint8_t>(c));
        }
    }
    const FileSystem::ExtendedAttributeOutcome outcome = FileSystem::setExtendedAttributes(
        target, rootLength, {{"amiga_protection", flags}, {"amiga_comment", comment}, {"xdg.comment", comment}});
    if (outcome.reason.empty()) return;
    if (!outcome.unsupported) return fail(target, "set extended attributes: " + outcome.reason);
    failed_ = true;
    // exchange returns the earlier value: the first unsupported target is printed, later ones only
    // count as failed until takeFailed() resets the flag.
    if (std::exchange(unsupportedReported_, true)) return;
    report(target + ": set extended attributes: " + outcome.reason + " (reported once per archive)");
}

}  // namespace AmigaSidecars
