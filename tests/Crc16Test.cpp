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
