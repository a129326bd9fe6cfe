// make_bench_archive: writes the archives that ./dev.sh bench and ./dev.sh memory
// measure lhx with.
//
//   make_bench_archive stored ARCHIVE NAME FILE [NAME FILE ...]
//       One stored (-lh0-) member per NAME FILE pair, holding the bytes of FILE.
//   make_bench_archive worstcase ARCHIVE CONTENT SIZE
//       One hostile -lh5- member "worstcase.bin" of SIZE bytes: every block
//       yields a single literal yet carries a code table of all 511 symbols,
//       so table building dominates. CONTENT receives the bytes the member
//       must extract to.
//   make_bench_archive joined ARCHIVE NAME SOURCE
//       One member NAME holding every member of the level-0 or level-2
//       archive SOURCE back to back, all of one static-Huffman method
//       (-lh4- to -lh7-): each body's blocks follow the last token of the
//       body before, so the member decodes to the members' contents joined,
//       as an archiver would have written one large file.
//   make_bench_archive floor ARCHIVE DIR
//       The write floor: copies the body of every member of a stored ARCHIVE
//       (as this tool writes them) into a new file DIR/0, DIR/1, ..., in
//       pieces of 128 KiB read and written with one system call each, the
//       least an extraction of the stored copy must do.
//
// Every member has a level-0 header with its correct sizes, header checksum and
// CRC-16 of its bytes, built as the tests build theirs (tests/support); the
// archive ends with a 0 byte. Memory does not grow with the members: data is
// copied in fixed chunks and the header, written first as a placeholder, is
// rewritten once the size and CRC are known.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ArchiveBuilder.h"
#include "Crc16Reference.h"
#include "decode/StaticHuffman.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "make_bench_archive: %s\n", message.c_str());
    std::exit(1);
}

// A level-0 header with its checksum (tests/support/ArchiveBuilder.h), for the
// sizes a header of that level can hold.
Bytes level0Header(std::string_view method, std::string_view name, uint64_t compSize, uint64_t origSize, uint16_t crc) {
    if (name.empty() || name.size() > 233) fail("member name must have 1 to 233 bytes: " + std::string(name));
    if (compSize > UINT32_MAX || origSize > UINT32_MAX) fail(std::string(name) + ": member over 4 GiB");
    const std::string header = archive::withChecksum(
        archive::level0Header(method, name, static_cast<uint32_t>(compSize), static_cast<uint32_t>(origSize), crc));
    return Bytes(header.begin(), header.end());
}

class Output {
public:
    explicit Output(const char* path) : path_(path), file_(std::fopen(path, "wb")) {
        if (!file_) fail(std::string(path) + ": " + std::strerror(errno));
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (file_) std::fclose(file_);
    }

    void write(const uint8_t* data, size_t size) {
        if (std::fwrite(data, 1, size, file_) != size) fail(path_ + ": write: " + std::strerror(errno));
    }
    void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
    long tell() { return std::ftell(file_); }
    void seek(long offset) {
        if (std::fseek(file_, offset, SEEK_SET) != 0) fail(path_ + ": seek: " + std::strerror(errno));
    }
    void close() {
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!ok) fail(path_ + ": close: " + std::strerror(errno));
    }

private:
    std::string path_;
    std::FILE* file_;
};

struct MemberData {
    uint64_t size = 0;
    uint16_t crc = 0;
    void add(const uint8_t* data, size_t n) {
        crc = testcrc::crc16BitByBit(std::string_view(reinterpret_cast<const char*>(data), n), crc);
        size += n;
    }
};

// Appends a member: a placeholder header, the body that writeBody writes (it
// returns the size and CRC of the member's data), then the real header over the
// placeholder.
template <class WriteBody>
void appendMember(Output& archive, std::string_view method, std::string_view name, WriteBody writeBody) {
    const long headerAt = archive.tell();
    const size_t headerSize = level0Header(method, name, 0, 0, 0).size();
    archive.write(Bytes(headerSize));
    const MemberData data = writeBody();
    const long end = archive.tell();
    archive.seek(headerAt);
    archive.write(level0Header(method, name, static_cast<uint64_t>(end - headerAt) - headerSize, data.size, data.crc));
    archive.seek(end);
}

void appendStored(Output& archive, std::string_view name, const char* path) {
    appendMember(archive, "-lh0-", name, [&] {
        std::FILE* in = std::fopen(path, "rb");
        if (!in) fail(std::string(path) + ": " + std::strerror(errno));
        Bytes chunk(1 << 20);
        MemberData data;
        size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
            data.add(chunk.data(), n);
            archive.write(chunk.data(), n);
        }
        const bool readFailed = std::ferror(in) != 0;
        std::fclose(in);
        if (readFailed) fail(std::string(path) + ": read failed");
        return data;
    });
}

// Bits appended most significant first, written out in chunks.
class BitSink {
public:
    explicit BitSink(Output& out) : out_(out) {}

    void put(uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>(byte_ << 1 | ((value >> i) & 1));
            if (++filled_ == 8) {
                bytes_.push_back(byte_);
                byte_ = 0;
                filled_ = 0;
                if (bytes_.size() == 1 << 16) flush();
            }
        }
    }
    // Pads the last byte with 0 bits and writes everything out.
    void finish() {
        if (filled_ > 0) put(0, 8 - filled_);
        flush();
    }

private:
    void flush() {
        out_.write(bytes_);
        bytes_.clear();
    }

    Output& out_;
    Bytes bytes_;
    uint8_t byte_ = 0;
    int filled_ = 0;
};

// One block per output byte, 52 bits each:
//   token count 1 (16 bits);
//   code-length tree: count 0, then its single code 11 (5 + 5 bits), so each of
//   the 511 symbol lengths decodes to 11 - 2 = 9 without reading a bit;
//   symbol table count 511 (9 bits): 511 codes of 9 bits, symbol s has code s;
//   position tree: count 0, single symbol 0 (4 + 4 bits), never used;
//   the literal: its byte value as a 9-bit code.
// The body ends with fewer than 16 padding bits, which end the block sequence.
void writeWorstCase(const char* archivePath, const char* contentPath, uint32_t size) {
    Output archive(archivePath);
    Output content(contentPath);
    appendMember(archive, "-lh5-", "worstcase.bin", [&] {
        BitSink body(archive);
        MemberData data;
        uint32_t state = 0x9E3779B9;  // xorshift: varied bytes
        for (uint32_t i = 0; i < size; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const uint8_t byte = static_cast<uint8_t>(state >> 24);
            data.add(&byte, 1);
            content.write(&byte, 1);
            body.put(1, 16);
            body.put(0, 5);
            body.put(11, 5);
            body.put(511, 9);
            body.put(0, 4);
            body.put(0, 4);
            body.put(byte, 9);
        }
        body.finish();
        return data;
    });
    archive.write(Bytes{0});
    archive.close();
    content.close();
}

// A body held in memory, handed out as one piece.
class WholeBody : public lhx::ByteSource {
public:
    explicit WholeBody(const Bytes& bytes) : bytes_(bytes) {}
    std::span<const uint8_t> nextChunk() override { return std::exchange(bytes_, {}); }

private:
    std::span<const uint8_t> bytes_;
};

// Decodes a static-Huffman body of `size` bytes into `data` and returns the
// bit where its last token ends; what follows is padding.
uint64_t tokensEndBit(const lhx::StaticHuffmanParams& params, const Bytes& body, uint64_t size, MemberData& data,
                      const std::string& name) {
    lhx::StaticHuffmanDecoding decoding(params, static_cast<int64_t>(size));
    WholeBody source(body);
    uint64_t produced = 0;
    for (std::span<const uint8_t> piece; !(piece = lhx::nextPiece(decoding, source)).empty();) {
        data.add(piece.data(), piece.size());
        produced += piece.size();
    }
    if (produced != size) fail(name + ": the body decodes to fewer bytes than its header says");
    if (decoding.blocks.tokensLeft != 0) fail(name + ": the last block holds tokens past the member's end");
    return decoding.blocks.bits.consumedBits();
}

// Reads the next header of a level-0 or level-2 archive: the method, the
// sizes and the name; false at the end mark.
struct SourceMember {
    std::string method;
    std::string name;
    uint64_t compressed = 0;
    uint64_t size = 0;
    unsigned index = 0;  // counted from 1, for messages
};

bool readSourceHeader(std::FILE* in, SourceMember& member) {
    uint8_t head[22];
    if (std::fread(head, 1, 1, in) != 1 || head[0] == 0) return false;
    if (std::fread(head + 1, 1, 21, in) != 21) fail("source: short header");
    const auto le32 = [&](size_t at) {
        return uint64_t{head[at]} | uint64_t{head[at + 1]} << 8 | uint64_t{head[at + 2]} << 16 |
               uint64_t{head[at + 3]} << 24;
    };
    member.method.assign(reinterpret_cast<const char*>(head + 2), 5);
    member.compressed = le32(7);
    member.size = le32(11);
    size_t headerSize = 0;
    if (head[20] == 0) {
        headerSize = size_t{head[0]} + 2;
    } else if (head[20] == 2) {
        headerSize = size_t{head[0]} | size_t{head[1]} << 8;
    } else {
        fail("source: only level-0 and level-2 headers are read");
    }
    if (headerSize < 22) fail("source: header too short");
    Bytes rest(headerSize - 22);
    if (std::fread(rest.data(), 1, rest.size(), in) != rest.size()) fail("source: short header");
    member.name = "member at header " + std::to_string(++member.index);
    return true;
}

void writeJoined(const char* archivePath, std::string_view name, const char* sourcePath) {
    std::FILE* in = std::fopen(sourcePath, "rb");
    if (!in) fail(std::string(sourcePath) + ": " + std::strerror(errno));
    SourceMember member;
    if (!readSourceHeader(in, member)) fail("source: no member");
    const std::string method = member.method;
    const bool staticHuffman = method == "-lh4-" || method == "-lh5-" || method == "-lh6-" || method == "-lh7-";
    if (!staticHuffman) fail("source: " + method + " is not -lh4- to -lh7-");
    const lhx::StaticHuffmanParams params = *lhx::staticHuffmanParams(lhx::toCompType(method));
    Output archive(archivePath);
    appendMember(archive, method, name, [&] {
        BitSink joined(archive);
        MemberData data;
        do {
            if (member.method != method) fail("source: members of more than one method");
            Bytes body(member.compressed);
            if (std::fread(body.data(), 1, body.size(), in) != body.size()) fail("source: short body");
            const uint64_t endBit = tokensEndBit(params, body, member.size, data, member.name);
            for (uint64_t bit = 0; bit + 8 <= endBit; bit += 8) joined.put(body[bit / 8], 8);
            const auto tail = static_cast<int>(endBit % 8);
            if (tail > 0) joined.put(static_cast<uint32_t>(body[endBit / 8] >> (8 - tail)), tail);
        } while (readSourceHeader(in, member));
        joined.finish();
        return data;
    });
    std::fclose(in);
    archive.write(Bytes{0});
    archive.close();
}

// Reads exactly n bytes, or fails.
void readExactly(int from, uint8_t* dst, size_t n, const char* what) {
    while (n > 0) {
        const ssize_t got = ::read(from, dst, n);
        if (got <= 0) fail(std::string(what) + ": short read");
        dst += got;
        n -= static_cast<size_t>(got);
    }
}

void writeFloor(const char* archivePath, const std::string& dir) {
    const int archive = ::open(archivePath, O_RDONLY);
    if (archive < 0) fail(std::string(archivePath) + ": " + std::strerror(errno));
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) fail(dir + ": " + std::strerror(errno));
    std::vector<uint8_t> piece(size_t{1} << 17);
    for (unsigned index = 0;; ++index) {
        uint8_t header[256];
        readExactly(archive, header, 1, archivePath);
        if (header[0] == 0) break;
        // Level 0: the size byte and checksum, then the header's header[0] bytes;
        // the compressed size is at offset 7.
        readExactly(archive, header + 1, size_t{header[0]} + 1, archivePath);
        uint64_t left = header[7] | header[8] << 8 | header[9] << 16 | uint64_t{header[10]} << 24;
        const std::string path = dir + "/" + std::to_string(index);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (file < 0) fail(path + ": " + std::strerror(errno));
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
            const ssize_t got = ::read(archive, piece.data(), n);
            if (got <= 0) fail(std::string(archivePath) + ": short read");
            if (::write(file, piece.data(), static_cast<size_t>(got)) != got) fail(path + ": short write");
            left -= static_cast<uint64_t>(got);
        }
        if (::close(file) != 0) fail(path + ": " + std::strerror(errno));
    }
    ::close(archive);
}

[[noreturn]] void usage() {
    std::fputs(
        "usage: make_bench_archive stored ARCHIVE NAME FILE [NAME FILE ...]\n"
        "       make_bench_archive worstcase ARCHIVE CONTENT SIZE\n"
        "       make_bench_archive joined ARCHIVE NAME SOURCE\n"
        "       make_bench_archive floor ARCHIVE DIR\n",
        stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "stored" && argc >= 5 && argc % 2 == 1) {
        Output archive(argv[2]);
        for (int i = 3; i < argc; i += 2) appendStored(archive, argv[i], argv[i + 1]);
        archive.write(Bytes{0});
        archive.close();
        return 0;
    }
    if (mode == "worstcase" && argc == 5) {
        char* end = nullptr;
        const unsigned long size = std::strtoul(argv[4], &end, 10);
        if (*argv[4] == '\0' || *end != '\0' || size == 0 || size > (1u << 30)) fail("SIZE must be 1 to 2^30");
        writeWorstCase(argv[2], argv[3], static_cast<uint32_t>(size));
        return 0;
    }
    if (mode == "joined" && argc == 5) {
        writeJoined(argv[2], argv[3], argv[4]);
        return 0;
    }
    if (mode == "floor" && argc == 4) {
        writeFloor(argv[2], argv[3]);
        return 0;
    }
    usage();
}
