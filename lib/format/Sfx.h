// Archives inside executable programs (self-extracting files): whether a file
// begins like a program, and where in it the archive's first member header is.
//
// A file that begins with a program's signature, and not with a member header,
// or with PMarc's "-pms-" at offset 2 where a header's method would stand,
// is searched. A header at offset k is a candidate when it passes the checks a
// real header passes: a method identifier, a level of 0 to 3 and, by level,
// the header checksum, an extended-header chain that can be walked, the header
// CRC. The archive starts at the first candidate whose members follow one
// another to the end of the file, or else at the first candidate: a stub may
// carry a member of its own before the real archive, and a program may go on
// after the end marker of an archive placed inside it.
//
// The search reads the file through RandomAccess and keeps its memory fixed
// whatever the file: the first 256 KiB, where candidates may start, one page
// for the headers it reads beyond them, and a thinned store of the member
// chains already found not to reach the end. Bodies are skipped, never read.
// Its time is bounded too: no chain is walked again beyond one stride of that
// store, and no header is read for more than maxSearchedHeader bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/Error.h"

#include "common/Input.h"

namespace lhx {

// Candidates start below this offset: the first 256 KiB.
inline constexpr uint64_t archiveSearchLimit = 262144;
// The first bytes isExecutable looks at: a signature, and a method identifier at offsets 2 to 6.
inline constexpr size_t executableTestBytes = 7;
// The most bytes of one header the search reads: a header whose extended-header
// chain, or whose header CRC, needs more is no candidate. Real headers are far
// smaller (a level-2 header cannot say more than 65535); the bound keeps a
// hostile stub full of candidates from costing more than a moment each.
inline constexpr uint64_t maxSearchedHeader = 131072;

// The file begins with a program's signature (MZ; EB or E9; 00 00 03 F3; 60 1A;
// HU) and has no method identifier at offsets 2 to 6. firstBytes: the first
// executableTestBytes bytes of the file, or all of a shorter one.
bool isExecutable(std::span<const uint8_t> firstBytes);
// The program is one of AmigaOS (its hunk signature, 00 00 03 F3): an archive
// inside it was written by an Amiga archiver.
bool isAmigaProgram(std::span<const uint8_t> firstBytes);
// A member header that looks valid starts at offset k.
bool isCandidate(RandomAccess& file, uint64_t k);
// Which method identifiers a candidate may have: one of the table's
// (isMethodIdentifier), or any of the form "-", three letters or digits, "-",
// as an archive's first header may name a method this library does not know.
enum class Identifiers { Known, Shaped };
// Where the member whose header is a candidate at k ends (its header, then
// its compressed size; possibly beyond the end of the file); nothing when no
// candidate starts at k.
std::optional<uint64_t> candidateEnd(RandomAccess& file, uint64_t k, Identifiers identifiers = Identifiers::Known);
// Why the header at k is not to be trusted, or nothing when it passes the
// checks of a candidate (its method identifier need only have the form of
// one: "-", three letters or digits, "-") and its member ends within `left`
// bytes of k. What a walk that goes on after damage asks of every header.
std::optional<std::string> headerFault(RandomAccess& file, uint64_t k, uint64_t left);
// The members that start at k follow one another to the end of the file, or to
// a single 0 byte that is its last.
bool chainComplete(RandomAccess& file, uint64_t k);
// The first candidate below archiveSearchLimit whose chain is complete, else the
// first candidate; nothing without one.
std::optional<uint64_t> findArchiveStart(RandomAccess& file);
// The failure of an executable program named `name` in which
// findArchiveStart found nothing (ErrorCode::NoArchive).
Error noArchiveFound(const std::string& name);

}  // namespace lhx
