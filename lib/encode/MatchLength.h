// How far two byte strings agree, eight bytes at a time: the match finders'
// innermost step.
//
// Reads a[0..limit) and b[0..limit) only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace lhx {

inline int commonLength(const uint8_t* a, const uint8_t* b, int limit) {
    int n = 0;
    while (n + 8 <= limit) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return n + std::countr_zero(diff) / 8;
            } else {
                return n + std::countl_zero(diff) / 8;
            }
        }
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

}  // namespace lhx
