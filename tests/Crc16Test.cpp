#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "common/Crc16.h"

namespace {

// The routine as called, and each path on its own where the processor has it.
// nullopt stands for crc16Update.
using Path = std::optional<lhx::Crc16Path>;

class Crc16 : public testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        if (GetParam() && !lhx::crc16PathAvailable(*GetParam())) GTEST_SKIP() << "the processor lacks this path";
    }
    uint16_t crcOf(const std::string& bytes, uint16_t start = 0) const {
        const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        return GetParam() ? lhx::crc16UpdateWith(*GetParam(), start, span) : lhx::crc16Update(start, span);
    }
};

TEST_P(Crc16, CheckValue) {
    EXPECT_EQ(crcOf("123456789"), 0xBB3D);
    EXPECT_EQ(crcOf(""), 0);
}

// Every length up to 300 crosses the eight-byte steps, the 128-, 64- and 16-byte folds
// and their tails; the large ones run the main loops long. Split points check
// that updates chain.
TEST_P(Crc16, MatchesTheBitByBitCrc) {
    std::mt19937 random(20261213);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {1000, 8191, 65537, 300001});
    for (const size_t n : lengths) {
        std::string bytes(n, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        const uint16_t expected = testcrc::crc16BitByBit(bytes);
        EXPECT_EQ(crcOf(bytes), expected) << "length " << n;
        const size_t split = n / 3;
        EXPECT_EQ(crcOf(bytes.substr(split), crcOf(bytes.substr(0, split))), expected) << "length " << n;
    }
}

// Pieces checked apart combine into the CRC of the whole, whatever their
// lengths: empty ones, ones that cross no byte step, and a second piece of
// zeros as long as the powers table reaches.
TEST(Crc16Combine, MatchesTheCrcOfTheJoinedBytes) {
    std::mt19937 random(20270103);
    const auto crcOf = [](const std::string& bytes) {
        return lhx::crc16Update(0, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    };
    const std::vector<std::pair<size_t, size_t>> lengths = {
        {0, 0}, {0, 5}, {5, 0}, {1, 1}, {3, 8}, {9, 255}, {256, 257}, {4096, 1}, {1, 65536}, {70000, 123457}};
    for (const auto& [firstLength, secondLength] : lengths) {
        std::string first(firstLength, '\0');
        std::string second(secondLength, '\0');
        for (char& c : first) c = static_cast<char>(random());
        for (char& c : second) c = static_cast<char>(random());
        EXPECT_EQ(lhx::crc16Combine(crcOf(first), crcOf(second), second.size()), crcOf(first + second))
            << firstLength << " then " << secondLength;
    }
    // Zeros leave the CRC of a piece of them at 0, so only the moving counts.
    const std::string zeros(1 << 20, '\0');
    const uint16_t start = crcOf("123456789");
    EXPECT_EQ(lhx::crc16Combine(start, 0, zeros.size()),
              lhx::crc16Update(start, {reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size()}));
    const uint64_t huge = uint64_t{1} << 62;
    EXPECT_EQ(lhx::crc16Combine(lhx::crc16Combine(start, 0, huge), 0, huge - 1),
              lhx::crc16Combine(lhx::crc16Combine(start, 0, huge - 1), 0, huge));
    EXPECT_EQ(lhx::crc16Combine(lhx::crc16Combine(start, 0, huge), 0, zeros.size()),
              lhx::crc16Combine(lhx::crc16Combine(start, 0, zeros.size()), 0, huge));
}

std::string pathName(const testing::TestParamInfo<Path>& info) {
    if (!info.param) return "AsCalled";
    switch (*info.param) {
    case lhx::Crc16Path::Portable:
        return "Portable";
    case lhx::Crc16Path::Clmul:
        return "Clmul";
    case lhx::Crc16Path::ClmulWide:
        return "ClmulWide";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc16,
                         testing::Values(Path{}, Path{lhx::Crc16Path::Portable}, Path{lhx::Crc16Path::Clmul},
                                         Path{lhx::Crc16Path::ClmulWide}),
                         pathName);

}  // namespace
