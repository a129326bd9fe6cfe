// An archive in memory, as a stream and as a file read at offsets: the C
// API's lhx_open_memory, the resync search over the input buffer, the fuzz
// targets and the tests all read memory through this one class.
//
// The bytes are viewed (they must outlive it) or held. A read hands out at
// most maxRead bytes, so that tests can make every field cross a refill of the
// reader's buffer; readAt is never cut short but at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/Input.h"

namespace lhx {

class MemoryInput final : public ArchiveInput {
public:
    explicit MemoryInput(std::span<const uint8_t> bytes, size_t maxRead = SIZE_MAX)
        : bytes_(bytes), maxRead_(maxRead) {}
    explicit MemoryInput(std::vector<uint8_t> held, size_t maxRead = SIZE_MAX)
        : held_(std::move(held)), bytes_(held_), maxRead_(maxRead) {}
    // The view would outlive the held bytes of a copy's source.
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;

    size_t read(uint8_t* dst, size_t max) override {
        const size_t n = std::min({max, maxRead_, bytes_.size() - position_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, dst);
        position_ += n;
        return n;
    }
    uint64_t skip(uint64_t n) override {
        const size_t skipped = static_cast<size_t>(std::min<uint64_t>(n, bytes_.size() - position_));
        position_ += skipped;
        return skipped;
    }
    size_t peekStart(std::span<uint8_t> dst) override {
        const size_t n = std::min(dst.size(), bytes_.size() - position_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, dst.begin());
        return n;
    }
    bool canSeek() override { return true; }
    // Beyond the end, read() is at the end.
    void seek(uint64_t offset) override { position_ = static_cast<size_t>(std::min<uint64_t>(offset, bytes_.size())); }

    uint64_t size() override { return bytes_.size(); }
    size_t readAt(uint64_t offset, uint8_t* dst, size_t n) override {
        if (offset >= bytes_.size()) return 0;
        const size_t got = std::min<size_t>(n, bytes_.size() - static_cast<size_t>(offset));
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, dst);
        return got;
    }

private:
    std::vector<uint8_t> held_;
    std::span<const uint8_t> bytes_;
    size_t maxRead_;
    size_t position_ = 0;
};

}  // namespace lhx
