// A member source for the archive writer that cannot start again and hands
// out at most `piece` bytes a read, as a pipe does: what makes the writer keep
// a compressed body it cannot store. The bytes must outlive it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encode/ArchiveWriter.h"

namespace lhatest {

class PipeSource final : public lhx::MemberSource {
public:
    PipeSource(std::span<const uint8_t> bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    size_t read(std::span<uint8_t> into) override {
        const size_t n = std::min({into.size(), piece_, bytes_.size() - at_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), n, into.begin());
        at_ += n;
        return n;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t piece_;
    size_t at_ = 0;
};

}  // namespace lhatest
