#include "format/MacBinary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A header for the file "hi.txt" with a data fork of `dataLength` bytes; the
// member's size is then 128 and the fork padded to a multiple of 128.
std::string header(uint8_t dataLength) {
    std::string m(128, '\0');
    m[1] = 6;
    m.replace(2, 6, "hi.txt");
    m[86] = static_cast<char>(dataLength);
    m.replace(95, 4, "\xCB\x8D\x3F\x1A");
    return m;
}

// Everything the fork hands out, the decoded stream given in pieces of `pieceSize`;
// `failAt`: the stream stops there with a failure instead of going on.
struct Handed {
    std::string bytes;
    std::string failure;
    size_t pulled = 0;
};

Handed handOut(const std::string& stream, size_t pieceSize, size_t failAt = std::string::npos) {
    lhx::MacBinaryFork fork("hi.txt", static_cast<int64_t>((stream.size() + 127) / 128 * 128));
    Handed h;
    const auto pull = [&]() -> std::span<const uint8_t> {
        if (h.pulled >= failAt) lhx::fail("decoding failed");
        const size_t n = std::min({pieceSize, stream.size() - h.pulled, failAt - h.pulled});
        const auto* at = reinterpret_cast<const uint8_t*>(stream.data()) + h.pulled;
        h.pulled += n;
        return {at, n};
    };
    try {
        for (std::span<const uint8_t> piece = fork.next(pull); !piece.empty(); piece = fork.next(pull)) {
            h.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
    } catch (const lhx::Error& e) {
        h.failure = e.message();
    }
    return h;
}

// Whatever the pieces, the fork alone comes out and the whole stream is pulled.
TEST(MacBinaryFork, HandsOutTheForkWhateverThePieces) {
    std::string stream = header(200) + std::string(200, 'd');
    stream.resize(384, '\0');
    for (const size_t pieceSize : {size_t{1}, size_t{7}, size_t{127}, size_t{128}, size_t{129}, size_t{1000}}) {
        SCOPED_TRACE(pieceSize);
        const Handed h = handOut(stream, pieceSize);
        EXPECT_EQ(h.bytes, std::string(200, 'd'));
        EXPECT_EQ(h.pulled, stream.size());
        EXPECT_EQ(h.failure, "");
    }
}

// A stream that is not a MacBinary one comes out whole, in any pieces.
TEST(MacBinaryFork, HandsOutEverythingOtherwise) {
    std::string stream = header(200) + std::string(200, 'd');
    stream[0] = 1;
    stream.resize(384, '\0');
    for (const size_t pieceSize : {size_t{1}, size_t{128}, size_t{129}, size_t{1000}}) {
        EXPECT_EQ(handOut(stream, pieceSize).bytes, stream) << pieceSize;
    }
    const std::string shortStream = stream.substr(0, 100);
    EXPECT_EQ(handOut(shortStream, 30).bytes, shortStream);
}

// A failure while the header is held back comes after the bytes before it.
TEST(MacBinaryFork, FailureAfterTheBytesBeforeIt) {
    std::string stream = header(200) + std::string(200, 'd');
    stream.resize(384, '\0');
    const Handed early = handOut(stream, 30, 50);
    EXPECT_EQ(early.bytes, stream.substr(0, 50));
    EXPECT_EQ(early.failure, "decoding failed");
    const Handed inFork = handOut(stream, 30, 200);
    EXPECT_EQ(inFork.bytes, std::string(200 - 128, 'd'));
    EXPECT_EQ(inFork.failure, "decoding failed");
    const Handed atOnce = handOut(stream, 30, 0);
    EXPECT_EQ(atOnce.bytes, "");
    EXPECT_EQ(atOnce.failure, "decoding failed");
}

// The size test: the forks padded to 128 bytes, plus the header, make the member.
TEST(MacBinaryForkLength, ForksMustFillTheMember) {
    const std::string m = header(3);
    const std::span<const uint8_t, 128> bytes(reinterpret_cast<const uint8_t*>(m.data()), 128);
    EXPECT_EQ(lhx::macBinaryForkLength(bytes, "hi.txt", 256), 3u);
    EXPECT_EQ(lhx::macBinaryForkLength(bytes, "hi.txt", 384), std::nullopt);
    EXPECT_EQ(lhx::macBinaryForkLength(bytes, "hi.txt", 128), std::nullopt);
    EXPECT_EQ(lhx::macBinaryForkLength(bytes, "hi.tx", 256), std::nullopt);
    std::string both = header(128);
    both[90] = 1;  // and one byte of resource fork: 128 + 128 + 1 rounds up to 384
    const std::span<const uint8_t, 128> bothBytes(reinterpret_cast<const uint8_t*>(both.data()), 128);
    EXPECT_EQ(lhx::macBinaryForkLength(bothBytes, "hi.txt", 384), 128u);
}

}  // namespace
