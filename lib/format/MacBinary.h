// Members wrapped in a MacBinary header: what archivers on classic Mac OS store
// for each file of a "Mac" archive. The decoded bytes are a 128-byte header
// (the Mac name, type, creator, dates and the lengths of the two forks), the
// data fork and the resource fork, each padded to a multiple of 128 bytes; the
// member's size and CRC-16 cover all of it. Only the data fork (or, when it is
// empty, the resource fork) is the file a user on another system wants.
//
// The test is strict, so that a member that merely begins like such a header
// is handed out whole: only level-1 to level-3 file members whose OS byte is
// 'm' are candidates, and their first 128 bytes must be a header of the form
// those archivers write, naming the member's own file name, with fork lengths
// that add up to the member's size. Level 0 has no OS byte and is never a
// candidate.
//
// MacBinaryFork sits between a candidate's decoding and its consumer: it holds
// the first 128 bytes back, then hands out either all the bytes or the fork
// alone, and decodes what follows the fork without handing it out. The member
// check is the caller's, over every byte pulled: that is what the header's
// size and CRC-16 describe. Memory: the 128 bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "format/Entry.h"
#include "format/Meta.h"
#include "common/Error.h"

namespace lhx {

inline constexpr size_t macBinaryHeaderSize = 128;

bool isMacBinaryCandidate(const Entry& entry);

// The member's file name as the MacBinary header must repeat it: the stored
// bytes after the last separator of the name (before any decoding or mapping).
std::string_view macBinaryFileName(const Entry& entry);

// The length of the fork to hand out when `header` is a MacBinary header for a
// member of that file name and original size; nothing when it is not one.
std::optional<uint64_t> macBinaryForkLength(std::span<const uint8_t, macBinaryHeaderSize> header,
                                            std::string_view fileName, int64_t origSize);

class MacBinaryFork {
public:
    MacBinaryFork(std::string_view fileName, int64_t origSize) : fileName_(fileName), origSize_(origSize) {}

    // The member's next piece as handed out; empty once done. `pull` returns
    // the decoding's next piece (empty at its end) and may throw.
    template <class Pull>
    std::span<const uint8_t> next(Pull&& pull);
    // The Finder's facts of the header, once it is held and found to be one; else null.
    const MacInfo* macInfo() const { return macInfo_ ? &*macInfo_ : nullptr; }

private:
    enum class Phase : uint8_t { Collecting, Whole, Fork, Done };

    bool startsFork();  // once the header is held: whether it is one, and so the fork's length

    std::string_view fileName_;
    int64_t origSize_;
    Phase phase_ = Phase::Collecting;
    std::array<uint8_t, macBinaryHeaderSize> header_{};
    size_t held_ = 0;
    std::span<const uint8_t> pending_;  // of the last piece pulled, what is not handed out yet
    uint64_t forkLeft_ = 0;
    Deferred<> failure_;  // met while the header was held back: raised after its bytes
    std::optional<MacInfo> macInfo_;
};

template <class Pull>
std::span<const uint8_t> MacBinaryFork::next(Pull&& pull) {
    if (phase_ == Phase::Collecting) {
        try {
            while (held_ < header_.size()) {
                const std::span<const uint8_t> piece = pull();
                if (piece.empty()) break;
                const size_t take = std::min(piece.size(), header_.size() - held_);
                std::copy_n(piece.begin(), take, header_.begin() + static_cast<std::ptrdiff_t>(held_));
                held_ += take;
                pending_ = piece.subspan(take);
            }
        } catch (const Error& e) {
            // The bytes decoded before the fault go out first, as they would unheld.
            if (held_ == 0) throw;
            failure_ = Deferred<>::failed(e.message());
        }
        if (!failure_.ok() || !startsFork()) {
            phase_ = Phase::Whole;
            return std::span<const uint8_t>(header_).first(held_);
        }
        phase_ = Phase::Fork;
    }
    switch (phase_) {
    case Phase::Whole:
        failure_.get();
        if (!pending_.empty()) return std::exchange(pending_, {});
        return pull();
    case Phase::Fork: {
        if (forkLeft_ == 0) {
            // What follows the fork is decoded for the member check only.
            while (!pull().empty()) {
            }
            phase_ = Phase::Done;
            return {};
        }
        std::span<const uint8_t> piece = !pending_.empty() ? std::exchange(pending_, {}) : pull();
        piece = piece.first(static_cast<size_t>(std::min<uint64_t>(piece.size(), forkLeft_)));
        forkLeft_ -= piece.size();
        if (piece.empty()) phase_ = Phase::Done;  // the decoding ended inside the fork
        return piece;
    }
    default:
        return {};
    }
}

}  // namespace lhx
