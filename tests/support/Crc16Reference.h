// The archive format's CRC-16 computed one bit at a time: the oracle for the
// table-driven routine and the value test archives put in their headers.
#pragma once

#include <cstdint>
#include <string_view>

namespace testcrc {

// `crc` is that of the bytes before these, for data that comes in pieces.
inline uint16_t crc16BitByBit(std::string_view bytes, uint16_t crc = 0) {
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

}  // namespace testcrc
