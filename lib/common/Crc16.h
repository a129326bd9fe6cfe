// The archive format's CRC-16 of a member's original bytes: the reflected
// polynomial 0xA001 (0x8005 bit-reversed), initial value 0, no final XOR.
// The CRC of the nine bytes "123456789" is 0xBB3D.
//
// Checking a member must cost far less than decoding it. On x86-64 processors
// with carry-less multiplication, crc16Update folds 64 bytes per step, or 128
// where the multiplier takes 32-byte registers; the portable path, taken
// elsewhere and for short pieces, consumes eight bytes per step through eight
// 256-entry tables (slicing by 8). All give the same value; the tables and
// folding constants are built at compile time.
#pragma once

#include <cstdint>
#include <span>

namespace lhx {

// The CRC of the bytes before `bytes` (crc) extended over `bytes`, by the fastest
// path the processor has.
uint16_t crc16Update(uint16_t crc, std::span<const uint8_t> bytes);

// The CRC of bytes A then B from the CRC of A, that of B (each started at 0)
// and B's length, in steps logarithmic in that length: pieces of a member
// checked on threads of their own give the member's CRC.
uint16_t crc16Combine(uint16_t first, uint16_t second, uint64_t secondLength);

// Each path on its own, so that every one the machine has is tested.
enum class Crc16Path { Portable, Clmul, ClmulWide };
bool crc16PathAvailable(Crc16Path path);
uint16_t crc16UpdateWith(Crc16Path path, uint16_t crc, std::span<const uint8_t> bytes);

}  // namespace lhx
