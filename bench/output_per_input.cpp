// output_per_input: the most output a crafted body gives per byte of it, for
// every method, and how long the decoder takes for it (bench/NOTES.md).
//
//   output_per_input
//
// Each body is the costliest one the method's codes allow: the longest copy
// in the fewest bits, over and over, behind the few literals it needs. The
// member claims 4 GiB, so it ends where the body does (or, for "-pm1-", after
// the zeros it reads past it). Prints one Markdown table row per method: the
// body's bytes, the bytes decoded, their ratio, and the decoding time. The
// ratio times the largest body an input can hold bounds a decoder's work.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "PmarcMethods.h"
#include "RingMethods.h"
#include "TestSupport.h"
#include "common/Error.h"
#include "common/MemoryInput.h"
#include "decode/Archive.h"

namespace {

using lhatest::BitWriter;
using lhatest::ByteVector;

struct Crafted {
    const char* method;
    const char* how;
    ByteVector body;
};

// Static-Huffman blocks whose three tables each hold a single symbol, so that
// every token costs no bits at all: one block of a literal, then blocks of the
// most tokens a block can count (65535), each a copy of 256 at distance 1.
ByteVector staticHuffmanBody(int positionBits, int blocks) {
    BitWriter w;
    const auto block = [&](uint32_t tokens, uint32_t symbol) {
        w.value(tokens, 16);
        w.value(0, 5).value(0, 5);                        // code-length code: the single length 0
        w.value(0, 9).value(symbol, 9);                   // symbol code: the single symbol
        w.value(0, positionBits).value(0, positionBits);  // position code: the single distance 1
    };
    block(1, 'A');
    for (int i = 0; i < blocks; ++i) block(65535, 256 + 256 - 3);
    return w.bytes();
}

// "-pm1-": a literal, then copies of 244 (the longest) at distance 1, each
// coded with the selector of the shortest count and distance codes.
ByteVector pm1Body(int copies) {
    lhatest::Pm1Writer w(31);
    w.run(std::vector<size_t>{0});
    for (int i = 0; i < copies; ++i) w.copy(2, 244, 1);
    return w.body();
}

// "-pm2-": a code table of the single symbol 28 (a run of 256 at distance 1),
// which costs no bits; every table update point (each 4096 bytes) reads one
// bit that keeps the table.
ByteVector pm2Body(int points) {
    BitWriter w;
    w.bits("1").value(29, 5).value(0, 3);
    w.zeros(static_cast<size_t>(points));
    return w.bytes();
}

ByteVector lh1Body(int copies) {
    lhatest::Lh1Writer w;
    for (int i = 0; i < copies; ++i) w.copy(60, 1);
    return w.body();
}

ByteVector lzsBody(int copies) {
    lhatest::LzsWriter w;
    w.literal('A');
    for (int i = 0; i < copies; ++i) w.copy(0, 17);
    return w.body();
}

ByteVector lz5Body(int copies) {
    lhatest::Lz5Writer w;
    for (int i = 0; i < copies; ++i) w.copy(0, 18);
    return w.body();
}

struct Decoded {
    uint64_t bytes = 0;
    double seconds = 0;
    std::string end;
};

Decoded decode(const Crafted& c) {
    const ByteVector bytes =
        lhatest::concat({lhatest::level0Header(c.method, "m", static_cast<uint32_t>(c.body.size()), 0xFFFFFFFF), c.body,
                         ByteVector{0}});
    lhx::MemoryInput stream(bytes);
    lhx::MemberSequence members(stream);
    Decoded d;
    const auto start = std::chrono::steady_clock::now();
    try {
        members.next();
        for (std::span<const uint8_t> piece = members.readData(); !piece.empty(); piece = members.readData()) {
            d.bytes += piece.size();
        }
        d.end = "the body";
    } catch (const lhx::Error& e) {
        d.end = e.message();
    }
    d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return d;
}

}  // namespace

int main() {
    const ByteVector stored(4096, 'A');
    const std::vector<Crafted> crafted{
        {"-lh0-", "stored", stored},
        {"-lh1-", "copies of 60 at distance 1", lh1Body(4000)},
        {"-lzs-", "copies of 17", lzsBody(20000)},
        {"-lz5-", "copies of 18", lz5Body(20000)},
        {"-lh4-", "65535 copies of 256 a block, tables of one symbol", staticHuffmanBody(4, 4)},
        {"-lh5-", "65535 copies of 256 a block, tables of one symbol", staticHuffmanBody(4, 4)},
        {"-lh6-", "65535 copies of 256 a block, tables of one symbol", staticHuffmanBody(5, 4)},
        {"-lh7-", "65535 copies of 256 a block, tables of one symbol", staticHuffmanBody(5, 4)},
        {"-lhx-", "65535 copies of 256 a block, tables of one symbol", staticHuffmanBody(5, 4)},
        {"-pm1-", "copies of 244 at distance 1", pm1Body(20000)},
        {"-pm2-", "runs of 256 from a table of one symbol", pm2Body(16384)},
    };
    std::printf("| method | crafted body | body bytes | output bytes | output per body byte | seconds |\n");
    std::printf("| --- | --- | ---: | ---: | ---: | ---: |\n");
    for (const Crafted& c : crafted) {
        const Decoded d = decode(c);
        std::printf("| %s | %s | %zu | %llu | %.0f | %.3f |\n", c.method, c.how, c.body.size(),
                    static_cast<unsigned long long>(d.bytes),
                    static_cast<double>(d.bytes) / static_cast<double>(c.body.size()), d.seconds);
        std::fprintf(stderr, "%s: ended by %s\n", c.method, d.end.c_str());
    }
    return 0;
}
