// The static-Huffman encoder, timed: each file encoded with each method and
// level on one thread, its size, its speed, and whether the body decodes back
// to the file through the block reader. With --archives=DIR, each body is also
// written as a one-member level-2 archive there, for checking by other tools.
//
//   encode_bench [--levels=1,6,9] [--methods=5,6,7] [--archives=DIR] FILE...
//   encode_bench --params=chain,nice,lazyBelow,insertUpTo,good,blockTokens,splitEvery,priced,threes,skipAfter[,hashBytes,fours] FILE...
//   encode_bench --stream [--levels=...] [--methods=...] FILE...
//
// --stream reads each file from disk in 64 KiB pieces and keeps only the
// body's size, unchecked, so that the process's peak RSS (/usr/bin/time -v)
// is the encoder's and not the file's.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "common/Crc16.h"
#include "decode/StaticHuffman.h"
#include "encode/StaticHuffmanEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Cuts the list at its commas and converts each part with std::stoi. "1,6,9" gives 1, 6 and 9; an
// empty list gives an empty vector, and a trailing comma adds nothing, since the loop ends once at
// reaches the size. An empty part between two commas makes stoi throw std::invalid_argument.
std::vector<int> numbers(const std::string& list) {
    std::vector<int> out;
    size_t at = 0;
    while (at < list.size()) {
        const size_t comma = list.find(',', at);
        // For the last number comma is npos, so the length comma - at runs far past the string;
        // substr cuts it off at the end.
        out.push_back(std::stoi(list.substr(at, comma - at)));
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return out;
}

// Hands a body to the decoder in pieces of at most 64 KiB: 100000 bytes come as 65536, then 34464,
// then an empty span on every later call. It keeps a reference, so the bytes must outlive it and
// stay unchanged while it is in use.
class WholeSource final : public lhx::ByteSource {
public:
    explicit WholeSource(const Bytes& bytes) : bytes_(bytes) {}
    std::span<const uint8_t> nextChunk() override {
        // at_ never passes the size, so the subtraction cannot wrap below zero.
        const size_t n = std::min<size_t>(1 << 16, bytes_.size() - at_);
        const std::span<const uint8_t> chunk(bytes_.data() + at_, n);
        at_ += n;
        return chunk;
    }

private:
    const Bytes& bytes_;
    size_t at_ = 0;
};

// Compares each decoded piece with the same stretch of data as it arrives, so no second copy of
// the file is built up. An lhx::Error from the decoder counts as a failed round trip; other
// exceptions pass through.
bool decodesTo(lhx::CompType method, const Bytes& body, const Bytes& data) {
    try {
        // The dereference needs a method that has static-Huffman parameters; methodOf yields only
        // LH5, LH6 and LH7.
        lhx::StaticHuffmanDecoding decoding(*lhx::staticHuffmanParams(method), static_cast<int64_t>(data.size()));
        WholeSource source(body);
        size_t at = 0;
        for (;;) {
            const std::span<const uint8_t> piece = nextPiece(decoding, source);
            if (piece.empty()) break;
            // The length test must come first: it stops std::equal from reading past the end of
            // data when the body decodes to too much.
            if (at + piece.size() > data.size() || !std::equal(piece.begin(), piece.end(), data.begin() + at)) {
                return false;
            }
            at += piece.size();
        }
        // Pieces that all matched may still stop short of the file's end, which is a failure too.
        return at == data.size();
    } catch (const lhx::Error&) {
        return false;
    }
}

// Bytes counted, not kept.
class CountingSink final : public lhx::ByteSink {
public:
    void put(std::span<const uint8_t> bytes) override { count_ += bytes.size(); }
    uint64_t count() const { return count_; }

private:
    uint64_t count_ = 0;
};

// Encodes straight from disk into a counter and prints one row. The clock also covers the file
// reads, so this speed is not comparable with that of the in-memory runs in main.
void stream(const std::string& file, lhx::CompType method, int level) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> piece(1 << 16);
    CountingSink sink;
    uint64_t size = 0;
    const auto start = std::chrono::steady_clock::now();
    lhx::StaticHuffmanEncoder encoder(method, level);
    // A short last read sets the stream's fail state yet still delivers bytes, so gcount is tested
    // as well. For 100000 bytes the second read fails with 34464 bytes, which are encoded; the
    // third delivers 0 and ends the loop.
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        const auto n = static_cast<size_t>(in.gcount());
        encoder.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), n), sink);
        size += n;
    }
    // Must follow the last write and precede the reading of clock and count, so that the output
    // still held back is both timed and counted.
    encoder.finish(sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::printf("%-24s %-6s %5d %12llu %12llu %9.1f streamed\n", file.substr(file.find_last_of('/') + 1).c_str(),
                std::string(lhx::methodIdentifier(method)).c_str(), level, static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(sink.count()), static_cast<double>(size) / 1e6 / seconds);
}

// Any number other than 5 and 6 gives LH7.
lhx::CompType methodOf(int m) { return m == 5 ? lhx::CompType::LH5 : m == 6 ? lhx::CompType::LH6 : lhx::CompType::LH7; }

}  // namespace

// Returns 2 without files, 1 if some body failed its round trip, otherwise 0. Arguments that match
// no option are taken as file names.
int main(int argc, char** argv) {
    std::vector<int> levels{1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<int> methods{5, 6, 7};
    std::string archives;
    int repeat = 1;           // the best of this many runs is reported
    std::vector<int> params;  // parameters of one's own instead of the levels
    std::vector<std::string> files;
    bool streamed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stream") {
            streamed = true;
        } else if (arg.starts_with("--levels=")) {
            levels = numbers(arg.substr(9));
        } else if (arg.starts_with("--methods=")) {
            methods = numbers(arg.substr(10));
        } else if (arg.starts_with("--params=")) {
            params = numbers(arg.substr(9));
            // One pass, shown as level 0. A later --levels replaces this list, and the same
            // parameters then run once for each level in it.
            levels = {0};
        } else if (arg.starts_with("--repeat=")) {
            // At least one run is needed, as the first one supplies both the time and the body.
            repeat = std::max(1, std::stoi(arg.substr(9)));
        } else if (arg.starts_with("--archives=")) {
            archives = arg.substr(11);
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: encode_bench [--levels=1,6,9] [--methods=5,6,7] [--archives=DIR] FILE...\n");
        return 2;
    }
    // Returns before --params, --repeat and --archives are looked at, so they have no effect here.
    if (streamed) {
        for (const std::string& file : files) {
            for (const int m : methods) {
                for (const int level : levels) stream(file, methodOf(m), level);
            }
        }
        return 0;
    }
    bool allRight = true;
    std::printf("%-24s %-6s %5s %12s %12s %7s %9s %s\n", "file", "method", "level", "bytes", "body", "ratio", "MB/s",
                "round trip");
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        // Read whole before any timing, so disk speed stays out of the figures, and kept for the
        // round-trip check.
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = file.substr(file.find_last_of('/') + 1);
        for (const int m : methods) {
            const lhx::CompType method = methodOf(m);
            // Ten or more parameters override the level. The sign of the third picks the parse: 32
            // is lazy, 0 greedy, -1 optimal. With fewer than ten, level 0 falls back to level 1.
            for (const int level : levels) {
                // --params=chain,nice,lazyBelow,insertUpTo,good,blockTokens,splitEvery,priced,threes,skipAfter[,hashBytes,fours]
                // (lazyBelow 0: greedy, -1: optimal)
                const lhx::EncoderLevel own =
                    params.size() >= 10 ? lhx::EncoderLevel{params[2] > 0   ? lhx::EncoderLevel::Parse::Lazy
                                                            : params[2] < 0 ? lhx::EncoderLevel::Parse::Optimal
                                                                            : lhx::EncoderLevel::Parse::Greedy,
                                                            params[0],
                                                            params[1],
                                                            params[2],
                                                            params[3],
                                                            params[4],
                                                            params[5],
                                                            params[6],
                                                            params[7] != 0,
                                                            params[8] != 0,
                                                            params[9],
                                                            params.size() > 10 ? params[10] : 4,
                                                            params.size() > 11 && params[11] != 0}
                                        : lhx::encoderLevel(level == 0 ? 1 : level);
                lhx::VectorSink sink;
                double seconds = 0;
                for (int run = 0; run < repeat; ++run) {
                    lhx::VectorSink runSink;
                    // Encoder construction and finish are timed along with the writes.
                    const auto start = std::chrono::steady_clock::now();
                    lhx::StaticHuffmanEncoder encoder(method, own);
                    // In pieces of 64 KiB, as a member writer reads a file.
                    for (size_t at = 0; at < data.size(); at += 1 << 16) {
                        const size_t n = std::min<size_t>(1 << 16, data.size() - at);
                        encoder.write(std::span<const uint8_t>(data.data() + at, n), runSink);
                    }
                    encoder.finish(runSink);
                    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    if (run == 0 || took < seconds) seconds = took;
                    // Only the first run's body is kept, moved out after its clock has stopped;
                    // later runs can only improve the time.
                    if (run == 0) sink = std::move(runSink);
                }
                const Bytes& body = sink.bytes();
                const bool right = decodesTo(method, body, data);
                // One failure decides the exit status, but the remaining combinations still run.
                allRight = allRight && right;
                std::printf(
                    "%-24s %-6s %5d %12zu %12zu %6.2f%% %9.1f %s\n", name.c_str(),
                    std::string(lhx::methodIdentifier(method)).c_str(), level, data.size(), body.size(),
                    data.empty() ? 0.0 : 100.0 * static_cast<double>(body.size()) / static_cast<double>(data.size()),
                    static_cast<double>(data.size()) / 1e6 / seconds, right ? "ok" : "FAILED");
                std::fflush(stdout);
                if (!archives.empty()) {
                    // The CRC is that of the file's data, not of the encoded body. The 0x00
                    // extension must stay first: its two zero bytes are the place for the header
                    // CRC, and the offset passed skips the fixed part and that extension's id
                    // byte.
                    const std::string header = archive::withHeaderCrc(
                        archive::level2Header(lhx::methodIdentifier(method), static_cast<uint32_t>(body.size()),
                                              static_cast<uint32_t>(data.size()), lhx::crc16Update(0, data),
                                              {{0x00, std::string(2, '\0')},
                                               {0x01, name},
                                               {0x50, std::string("\xa4\x81", 2)},
                                               {0x51, std::string("\xe8\x03\xe8\x03", 4)}}),
                        lhx::HeaderLayout::level2FixedSize + 1);
                    // Built with an explicit length because the body may contain zero bytes.
                    const std::string member =
                        header + std::string(reinterpret_cast<const char*>(body.data()), body.size());
                    // For a.txt with method 5 and level 9 this is a.txt-lh5-9.lzh. The directory
                    // must exist already; ofstream does not create it.
                    std::ofstream out(
                        archives + "/" + name + "-lh" + std::to_string(m) + "-" + std::to_string(level) + ".lzh",
                        std::ios::binary);
                    // The final zero byte stands where another header would begin and marks the
                    // archive's end.
                    out << member << '\0';
                }
            }
        }
    }
    return allRight ? 0 : 1;
}
