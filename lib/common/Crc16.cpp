#include "common/Crc16.h"

#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#define LHX_CRC16_CLMUL 1
#include <immintrin.h>
#endif

namespace lhx {
namespace {

constexpr uint16_t reflectedPolynomial = 0xA001;

// tables[0][b] is the CRC of the byte b alone; tables[k][b] carries it k more
// zero bytes on, so eight bytes fold into the CRC with eight independent lookups.
using SliceTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr SliceTables makeSliceTables() {
    SliceTables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ reflectedPolynomial : crc >> 1;
        tables[0][b] = static_cast<uint16_t>(crc);
    }
    for (size_t k = 1; k < tables.size(); ++k) {
        for (size_t b = 0; b < 256; ++b) {
            const uint16_t previous = tables[k - 1][b];
            tables[k][b] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr SliceTables sliceTables = makeSliceTables();

uint16_t crc16UpdatePortable(uint16_t crc, std::span<const uint8_t> bytes) {
    const SliceTables& t = sliceTables;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left >= 8) {
        const uint32_t first = static_cast<uint32_t>(p[0] | p[1] << 8) ^ crc;
        crc = static_cast<uint16_t>(t[7][first & 0xFF] ^ t[6][first >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                    t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
        p += 8;
        left -= 8;
    }
    for (; left > 0; --left, ++p) crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

#ifdef LHX_CRC16_CLMUL

// Folding works on the message as a polynomial over GF(2) whose first bit (bit 0
// of the first byte) is the highest term. A 16-byte register R read as a
// little-endian number holds that order reflected: bit i stands for x^(127-i), so
// its low half is the high part H and its high half the low part L of
// R = H x^64 + L. Moving R on by D bits, H x^(D+64) + L x^D, is replaced by the
// same value mod P, H (x^(D+64) mod P) + L (x^D mod P), which fits in 128 bits.
// The carry-less product of two reflected 64-bit values is the reflected product
// times x, hence the constants x^(D+63) and x^(D-1).
//
// Whatever the folding leaves is congruent to the message mod P, and the CRC
// (with initial value 0 and no final XOR) is (message x^16) mod P: the 16 bytes
// of the last register, run through the tables from 0, give it.

// x^n mod P in plain bit order, P = x^16 + x^15 + x^2 + 1.
constexpr uint32_t xPowerModP(int n) {
    uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x10000) != 0) r ^= 0x18005;
    }
    return r;
}

// A polynomial of degree below 16 as a reflected 64-bit value: x^j at bit 63-j.
constexpr uint64_t reflected64(uint32_t poly) {
    uint64_t r = 0;
    for (int j = 0; j < 16; ++j) {
        if (((poly >> j) & 1) != 0) r |= uint64_t{1} << (63 - j);
    }
    return r;
}

struct FoldConstants {
    uint64_t forHigh;  // x^(D+63) mod P
    uint64_t forLow;   // x^(D-1) mod P
};

constexpr FoldConstants foldBy(int bits) {
    return {reflected64(xPowerModP(bits + 63)), reflected64(xPowerModP(bits - 1))};
}

constexpr FoldConstants fold128 = foldBy(128), fold256 = foldBy(256), fold384 = foldBy(384), fold512 = foldBy(512),
                        fold1024 = foldBy(1024);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i r, FoldConstants k) {
    const __m128i constants = _mm_set_epi64x(static_cast<long long>(k.forLow), static_cast<long long>(k.forHigh));
    return _mm_xor_si128(_mm_clmulepi64_si128(r, constants, 0x00), _mm_clmulepi64_si128(r, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the 16-byte pieces left after the wide steps, then runs the last
// register and the tail of fewer than 16 bytes through the tables.
__attribute__((target("pclmul,sse2"))) uint16_t finishClmul(__m128i r, const uint8_t* p, size_t left) {
    for (; left >= 16; p += 16, left -= 16) r = _mm_xor_si128(fold(r, fold128), load(p));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), r);
    return crc16UpdatePortable(crc16UpdatePortable(0, last), {p, left});
}

// Needs at least 64 bytes. Four independent registers hide the multiplier's latency.
__attribute__((target("pclmul,sse2"))) uint16_t crc16Clmul(uint16_t crc, std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    // The initial value enters as the table path lets it: XORed into the first two bytes.
    __m128i r0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(crc));
    __m128i r1 = load(p + 16), r2 = load(p + 32), r3 = load(p + 48);
    p += 64;
    left -= 64;
    for (; left >= 64; p += 64, left -= 64) {
        r0 = _mm_xor_si128(fold(r0, fold512), load(p));
        r1 = _mm_xor_si128(fold(r1, fold512), load(p + 16));
        r2 = _mm_xor_si128(fold(r2, fold512), load(p + 32));
        r3 = _mm_xor_si128(fold(r3, fold512), load(p + 48));
    }
    const __m128i r =
        _mm_xor_si128(_mm_xor_si128(fold(r0, fold384), fold(r1, fold256)), _mm_xor_si128(fold(r2, fold128), r3));
    return finishClmul(r, p, left);
}

// The same with 32-byte registers, two 16-byte lanes each, where the processor
// multiplies both in one instruction: 128 bytes a step. Needs at least 128 bytes.
#define LHX_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul")))

LHX_WIDE_TARGET inline __m256i foldWide(__m256i r, FoldConstants k) {
    const auto high = static_cast<long long>(k.forHigh), low = static_cast<long long>(k.forLow);
    const __m256i constants = _mm256_set_epi64x(low, high, low, high);
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(r, constants, 0x00), _mm256_clmulepi64_epi128(r, constants, 0x11));
}

LHX_WIDE_TARGET inline __m256i loadWide(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

LHX_WIDE_TARGET uint16_t crc16ClmulWide(uint16_t crc, std::span<const uint8_t> bytes) {
    constexpr size_t registers = 4;
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    __m256i r[registers];
    for (size_t i = 0; i < registers; ++i) r[i] = loadWide(p + 32 * i);
    r[0] = _mm256_xor_si256(r[0], _mm256_set_epi64x(0, 0, 0, crc));
    p += 32 * registers;
    left -= 32 * registers;
    for (; left >= 32 * registers; p += 32 * registers, left -= 32 * registers) {
        for (size_t i = 0; i < registers; ++i) r[i] = _mm256_xor_si256(foldWide(r[i], fold1024), loadWide(p + 32 * i));
    }
    // The eight lanes in message order, folded into one.
    __m128i folded = _mm256_castsi256_si128(r[0]);
    folded = _mm_xor_si128(fold(folded, fold128), _mm256_extracti128_si256(r[0], 1));
    for (size_t i = 1; i < registers; ++i) {
        folded = _mm_xor_si128(fold(folded, fold128), _mm256_castsi256_si128(r[i]));
        folded = _mm_xor_si128(fold(folded, fold128), _mm256_extracti128_si256(r[i], 1));
    }
    return finishClmul(folded, p, left);
}

#endif

// Polynomials mod P in the register's reflected order: bit 15 is x^0, bit 0 is x^15.
constexpr uint16_t multiplyModP(uint16_t a, uint16_t b) {
    uint16_t product = 0;
    for (uint16_t term = 0x8000; term != 0; term = static_cast<uint16_t>(term >> 1)) {
        if ((a & term) != 0) product ^= b;
        b = (b & 1) != 0 ? static_cast<uint16_t>((b >> 1) ^ reflectedPolynomial) : static_cast<uint16_t>(b >> 1);
    }
    return product;
}

// zeroBytePowers[k] is x^(8 * 2^k) mod P: moving a CRC on by 2^k zero bytes.
constexpr std::array<uint16_t, 64> makeZeroBytePowers() {
    std::array<uint16_t, 64> powers{};
    powers[0] = 0x0080;  // x^8
    for (size_t k = 1; k < powers.size(); ++k) powers[k] = multiplyModP(powers[k - 1], powers[k - 1]);
    return powers;
}

constexpr std::array<uint16_t, 64> zeroBytePowers = makeZeroBytePowers();

}  // namespace

uint16_t crc16Combine(uint16_t first, uint16_t second, uint64_t secondLength) {
    // With an initial value of 0 and no final XOR the CRC is linear: A then B is
    // A moved on by B's length in zero bytes, plus B.
    uint16_t moved = first;
    for (size_t k = 0; secondLength != 0; ++k, secondLength >>= 1) {
        if ((secondLength & 1) != 0) moved = multiplyModP(moved, zeroBytePowers[k]);
    }
    return static_cast<uint16_t>(moved ^ second);
}

bool crc16PathAvailable(Crc16Path path) {
    switch (path) {
    case Crc16Path::Portable:
        return true;
#ifdef LHX_CRC16_CLMUL
    case Crc16Path::Clmul:
        return __builtin_cpu_supports("pclmul");
    case Crc16Path::ClmulWide:
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("vpclmulqdq");
#endif
    default:
        return false;
    }
}

uint16_t crc16UpdateWith(Crc16Path path, uint16_t crc, std::span<const uint8_t> bytes) {
#ifdef LHX_CRC16_CLMUL
    if (path == Crc16Path::ClmulWide && bytes.size() >= 128) return crc16ClmulWide(crc, bytes);
    if (path != Crc16Path::Portable && bytes.size() >= 64) return crc16Clmul(crc, bytes);
#else
    (void)path;
#endif
    return crc16UpdatePortable(crc, bytes);
}

uint16_t crc16Update(uint16_t crc, std::span<const uint8_t> bytes) {
    // Most pieces are whole dictionary blocks; short ones are not worth a check of the processor.
    if (bytes.size() < 64) return crc16UpdatePortable(crc, bytes);
    const Crc16Path best = crc16PathAvailable(Crc16Path::ClmulWide) ? Crc16Path::ClmulWide
                           : crc16PathAvailable(Crc16Path::Clmul)   ? Crc16Path::Clmul
                                                                    : Crc16Path::Portable;
    return crc16UpdateWith(best, crc, bytes);
}

}  // namespace lhx
