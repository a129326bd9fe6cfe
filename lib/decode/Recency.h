// The recency list of PMarc's methods: the 256 byte values ordered by how
// recently each was output, place 0 holding the last. Literals are coded as
// places in it, so bytes that recur soon get short codes.
//
// Invariant: every byte value appears exactly once. The list starts in a fixed
// order (printable ASCII, control codes, then the upper half in three runs) and
// changes only through use(), which moves a value to the front.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace lhx {

class RecencyList {
public:
    RecencyList() {
        size_t place = 0;
        const auto run = [&](unsigned first, unsigned last) {
            for (unsigned v = first; v <= last; ++v) byPlace_[place++] = static_cast<uint8_t>(v);
        };
        run(0x20, 0x7F);
        run(0x00, 0x1F);
        run(0xA0, 0xDF);
        run(0x80, 0x9F);
        run(0xE0, 0xFF);
    }

    uint8_t at(uint32_t place) const { return byPlace_[place & 0xFFu]; }

    // Moves v to place 0; the values in front of its old place move up by one.
    void use(uint8_t v) {
        if (byPlace_[0] == v) return;
        const auto* found = static_cast<const uint8_t*>(std::memchr(byPlace_.data(), v, byPlace_.size()));
        const auto place = static_cast<size_t>(found - byPlace_.data());
        std::memmove(byPlace_.data() + 1, byPlace_.data(), place);
        byPlace_[0] = v;
    }

private:
    std::array<uint8_t, 256> byPlace_;
};

}  // namespace lhx
