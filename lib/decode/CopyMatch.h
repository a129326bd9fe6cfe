// The copy of an LZ77 match inside an output buffer, shared by every
// dictionary method: the source is `offset` bytes before the destination and
// may overlap it, so a copy from fewer bytes back than its length repeats the
// bytes it is itself producing.
#pragma once

#include <cstdint>
#include <cstring>

namespace lhx {

// Copies len bytes from offset bytes back, the source overlapping the destination
// when offset < len. Writes up to 15 bytes past the end when offset >= 8.
inline void copyMatch(uint8_t* dst, int64_t offset, int32_t len) {
    const uint8_t* src = dst - offset;
    if (offset >= 16) {
        // Most copies are short: one 16-byte step without a loop decision.
        std::memcpy(dst, src, 16);
        for (int32_t k = 16; k < len; k += 16) std::memcpy(dst + k, src + k, 16);
    } else if (offset >= 8) {
        for (int32_t k = 0; k < len; k += 8) std::memcpy(dst + k, src + k, 8);
    } else if (offset == 1) {
        std::memset(dst, *src, static_cast<size_t>(len));
    } else {
        for (int32_t k = 0; k < len; ++k) dst[k] = src[k];
    }
}

// The same copy by its definition: one byte at a time, each stored before the
// next is read. The reference of the careful paths; writes nothing past the end.
inline uint8_t* copyByteByByte(uint8_t* dst, int64_t offset, int32_t len) {
    for (int32_t k = 0; k < len; ++k) dst[k] = dst[k - offset];
    return dst + len;
}

}  // namespace lhx
