// Fields of a packed word, as the headers' MS-DOS times and the bit reader take them.
#pragma once

#include <cstdint>

namespace lhx {

// The len-bit field of x whose lowest bit is bit pos.
inline uint64_t bitField(int32_t pos, int32_t len, uint64_t x) {
    if (pos >= 64 || len == 0) return 0;
    const uint64_t shifted = x >> pos;
    return len >= 64 ? shifted : shifted & ((uint64_t{1} << len) - 1);
}

}  // namespace lhx
