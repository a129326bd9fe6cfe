#include "decode/OpenArchive.h"

#include <array>
#include <optional>
#include <span>

#include "format/Sfx.h"

namespace lhx {

ArchiveOpening openArchive(ArchiveInput& input, const std::string& name, bool searchPrograms) {
    ArchiveOpening opening;
    // Looked at even when programs are not searched: an input that fails
    // fails at the opening, whatever it holds.
    std::array<uint8_t, executableTestBytes> first{};
    const size_t peeked = input.peekStart(first);
    opening.embedded = searchPrograms && isExecutable(std::span(first).first(peeked));
    if (!opening.embedded) return opening;
    opening.context.amigaProgram = isAmigaProgram(std::span(first).first(peeked));
    if (!input.canSeek()) {
        opening.failure = Error(name + ": an executable program, and the input cannot seek to search it for an archive",
                                ErrorCode::Io);
        return opening;
    }
    const std::optional<uint64_t> start = findArchiveStart(input);
    if (!start) {
        opening.failure = noArchiveFound(name);
        return opening;
    }
    input.seek(*start);
    opening.start = *start;
    return opening;
}

}  // namespace lhx
