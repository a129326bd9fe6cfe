#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Crc16Reference.h"
#include "Lha/Crc16.h"

namespace {

using Update = uint16_t (*)(uint16_t, std::span<const uint8_t>);

// The routine as called (folding where the processor can) and the portable path alone.
class Crc16 : public testing::TestWithParam<Update> {
protected:
    uint16_t crcOf(const std::string& bytes, uint16_t start = 0) const {
        return GetParam()(start, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
};

TEST_P(Crc16, CheckValue) {
    EXPECT_EQ(crcOf("123456789"), 0xBB3D);
    EXPECT_EQ(crcOf(""), 0);
}

// Every length up to 160 crosses the eight-byte steps, the 64- and 16-byte folds
// and their tails; the large ones run the main loops long. Split points check
// that updates chain.
TEST_P(Crc16, MatchesTheBitByBitCrc) {
    std::mt19937 random(20261213);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 160; ++n) lengths.push_back(n);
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

INSTANTIATE_TEST_SUITE_P(Paths, Crc16, testing::Values(&Lha::crc16Update, &Lha::crc16UpdatePortable),
                         [](const testing::TestParamInfo<Update>& info) {
                             return info.param == &Lha::crc16Update ? std::string("AsCalled") : std::string("Portable");
                         });

}  // namespace
