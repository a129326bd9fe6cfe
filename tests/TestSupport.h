// Helpers shared by the unit tests: bytes written bit by bit, member bodies
// handed out in small pieces, in-memory archives, header bytes and static-Huffman
// block tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Lha/BitReader.h"
#include "Lha/Error.h"
#include "Lha/InputBuffer.h"

namespace lhatest {

using ByteVector = std::vector<uint8_t>;

// The message of the Lha::Error that f throws, or "no failure".
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const Lha::Error& e) {
        return e.message();
    }
    return "no failure";
}

// The end-of-list failure of an n-bit read at byte cnt, bit pos.
inline std::string endOfList(int n, uint64_t cnt, int pos) {
    return "readBits: end of list.  bits:" + std::to_string(n) + " cnt:" + std::to_string(cnt) +
           " pos:" + std::to_string(pos);
}

// Bits appended most significant first; the last byte is padded with 0 bits.
class BitWriter {
public:
    // '0' and '1'; any other character (a blank between fields) is skipped.
    BitWriter& bits(std::string_view pattern) {
        for (const char c : pattern) {
            if (c == '0' || c == '1') bits_.push_back(c == '1');
        }
        return *this;
    }
    // The low `width` bits of v, highest first.
    BitWriter& value(uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) bits_.push_back(((v >> i) & 1u) != 0);
        return *this;
    }
    BitWriter& zeros(size_t count) {
        bits_.insert(bits_.end(), count, false);
        return *this;
    }
    size_t size() const { return bits_.size(); }
    ByteVector bytes() const {
        ByteVector out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); ++i) {
            if (bits_[i]) out[i / 8] = static_cast<uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
        }
        return out;
    }

private:
    std::vector<bool> bits_;
};

inline ByteVector bitBytes(std::string_view pattern) { return BitWriter().bits(pattern).bytes(); }

// A member body handed out in pieces whose sizes cycle through pieceSizes.
class ChunkedSource final : public Lha::ByteSource {
public:
    explicit ChunkedSource(ByteVector body, std::vector<size_t> pieceSizes = {SIZE_MAX})
        : body_(std::move(body)), pieceSizes_(std::move(pieceSizes)) {}

    std::span<const uint8_t> nextChunk() override {
        const size_t size = std::min(pieceSizes_[piece_++ % pieceSizes_.size()], body_.size() - at_);
        const std::span<const uint8_t> chunk(body_.data() + at_, size);
        at_ += size;
        return chunk;
    }

private:
    ByteVector body_;
    std::vector<size_t> pieceSizes_;
    size_t at_ = 0;
    size_t piece_ = 0;
};

// An archive in memory that answers every read with at most maxRead bytes.
class MemoryStream final : public Lha::InputStream {
public:
    explicit MemoryStream(ByteVector bytes, size_t maxRead = SIZE_MAX)
        : bytes_(std::move(bytes)), maxRead_(maxRead) {}

    size_t read(uint8_t* dst, size_t max) override {
        const size_t n = std::min({max, maxRead_, bytes_.size() - at_});
        if (n > 0) std::memcpy(dst, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    ByteVector bytes_;
    size_t maxRead_;
    size_t at_ = 0;
};

// Little-endian header bytes.
class ByteWriter {
public:
    ByteWriter& u8(unsigned v) {
        bytes_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    ByteWriter& le16(unsigned v) { return u8(v & 0xFF).u8(v >> 8 & 0xFF); }
    ByteWriter& le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    ByteWriter& text(std::string_view s) {
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& append(std::span<const uint8_t> b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    size_t size() const { return bytes_.size(); }
    const ByteVector& bytes() const { return bytes_; }

private:
    ByteVector bytes_;
};

// The 21 bytes every header level starts with.
struct FixedPart {
    unsigned byte0 = 0;  // levels 0 and 1: S; level 2: low byte of H
    unsigned byte1 = 0;  // levels 0 and 1: checksum; level 2: high byte of H
    std::string method = "-lh0-";
    uint32_t sizeAt7 = 0;  // compressed size, or the level-1 skip size
    uint32_t origSize = 0;
    uint32_t time = 0;
    unsigned attr = 0x20;
    unsigned level = 0;
};

inline ByteWriter& fixedPart(ByteWriter& w, const FixedPart& f) {
    return w.u8(f.byte0).u8(f.byte1).text(f.method).le32(f.sizeAt7).le32(f.origSize).le32(f.time).u8(f.attr).u8(f.level);
}

struct ExtEntry {
    unsigned type;
    std::string data;
    size_t statedSize() const { return data.size() + 3; }
};

// A chain of extended headers from the first size field on, ended by a 0 size.
inline ByteWriter& extChain(ByteWriter& w, const std::vector<ExtEntry>& entries) {
    for (const ExtEntry& e : entries) w.le16(static_cast<unsigned>(e.statedSize())).u8(e.type).text(e.data);
    return w.le16(0);
}

inline size_t chainSize(const std::vector<ExtEntry>& entries) {
    size_t total = 0;
    for (const ExtEntry& e : entries) total += e.statedSize();
    return total;
}

// A level-0 header with the given extension area.
inline ByteVector level0Header(std::string_view method, std::string_view name, uint32_t compSize,
                               uint32_t origSize, std::string_view ext = {}) {
    ByteWriter w;
    fixedPart(w, {static_cast<unsigned>(22 + name.size() + ext.size()), 0, std::string(method), compSize, origSize,
                  0x00210000, 0x20, 0});
    w.u8(static_cast<unsigned>(name.size())).text(name).le16(0x1234).text(ext);
    return w.bytes();
}

// A level-1 header: S = 25 + name length, then the chain.
inline ByteVector level1Header(std::string_view method, std::string_view name, uint32_t skipSize,
                               uint32_t origSize, const std::vector<ExtEntry>& chain) {
    ByteWriter w;
    fixedPart(w, {static_cast<unsigned>(25 + name.size()), 0, std::string(method), skipSize, origSize, 0x00210000,
                  0x20, 1});
    w.u8(static_cast<unsigned>(name.size())).text(name).le16(0x1234).u8('M');
    extChain(w, chain);
    return w.bytes();
}

// A level-2 header whose size H is the bytes it actually has.
inline ByteVector level2Header(std::string_view method, uint32_t compSize, uint32_t origSize,
                               const std::vector<ExtEntry>& chain) {
    const auto h = static_cast<unsigned>(26 + chainSize(chain));
    ByteWriter w;
    fixedPart(w, {h & 0xFF, h >> 8, std::string(method), compSize, origSize, 1118916303, 0x20, 2});
    w.le16(0x1234).u8('U');
    extChain(w, chain);
    return w.bytes();
}

inline ByteVector concat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const ByteVector& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Canonical codes of a length table: by length, then by symbol, first(L) =
// 2 * (first(L-1) + count(L-1)) in 32-bit arithmetic. codes[i] is meaningful
// where lengths[i] > 0.
inline std::vector<uint32_t> canonicalCodes(std::span<const int64_t> lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    const int64_t longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    uint32_t first = 0;
    uint32_t countBefore = 0;
    for (int64_t length = 1; length <= longest; ++length) {
        if (length > 1) first = 2 * (first + countBefore);
        countBefore = 0;
        for (size_t i = 0; i < lengths.size(); ++i) {
            if (lengths[i] == length) codes[i] = first + countBefore++;
        }
    }
    return codes;
}

// Static-Huffman block tables in a plain form: every code-length symbol has a
// 5-bit code (its own value), so the symbol table is easy to write by hand.
class BlockWriter {
public:
    BlockWriter(BitWriter& out, int positionBits) : out_(out), positionBits_(positionBits) {}

    // A plain code-length table: count, 3-bit lengths with the escape for 7 and
    // more, and an empty zero-run field after entry k.
    static void tableLen(BitWriter& out, int w, int k, std::span<const int64_t> lengths) {
        out.value(lengths.size(), w);
        for (size_t i = 0; i < lengths.size(); ++i) {
            const int64_t length = lengths[i];
            if (length < 7) {
                out.value(static_cast<uint64_t>(length), 3);
            } else {
                out.bits("111");
                for (int64_t extra = 7; extra < length; ++extra) out.bits("1");
                out.bits("0");
            }
            if (static_cast<int>(i) + 1 == k) out.bits("00");
        }
    }

    // Block count, the three tables; symbolLengths[s] and positionLengths[p] as given (0: no code).
    void begin(unsigned count, std::vector<int64_t> symbolLengths, std::vector<int64_t> positionLengths) {
        symbolLengths_ = std::move(symbolLengths);
        positionLengths_ = std::move(positionLengths);
        symbolCodes_ = canonicalCodes(symbolLengths_);
        positionCodes_ = canonicalCodes(positionLengths_);

        if (symbolLengths_.size() > 511) throw std::logic_error("a symbol table has at most 511 entries");
        out_.value(count, 16);
        const std::vector<int64_t> codeLengthLengths(19, 5);
        tableLen(out_, 5, 3, codeLengthLengths);
        out_.value(symbolLengths_.size(), 9);
        size_t zeros = 0;
        auto flushZeros = [&] {
            while (zeros >= 20) {
                const size_t run = std::min<size_t>(zeros, 531);
                out_.value(2, 5).value(run - 20, 9);
                zeros -= run;
            }
            if (zeros == 19) {
                out_.value(0, 5);
                --zeros;
            }
            if (zeros >= 3) {
                out_.value(1, 5).value(zeros - 3, 4);
                zeros = 0;
            }
            for (; zeros > 0; --zeros) out_.value(0, 5);
        };
        for (const int64_t length : symbolLengths_) {
            if (length == 0) {
                ++zeros;
                continue;
            }
            flushZeros();
            out_.value(static_cast<uint64_t>(length + 2), 5);
        }
        flushZeros();
        tableLen(out_, positionBits_, -1, positionLengths_);
    }

    void literal(uint8_t byte) { symbol(byte); }

    // A copy of len bytes (3 to 258) from offset bytes back.
    void copy(int len, int64_t offset) {
        symbol(static_cast<size_t>(len + 253));
        const int64_t position = offset - 1;
        const int code = position == 0 ? 0 : static_cast<int>(std::bit_width(static_cast<uint64_t>(position)));
        put(positionCodes_, positionLengths_, static_cast<size_t>(code));
        if (code > 1) out_.value(static_cast<uint64_t>(position - (int64_t{1} << (code - 1))), code - 1);
    }

    void symbol(size_t s) { put(symbolCodes_, symbolLengths_, s); }

private:
    void put(const std::vector<uint32_t>& codes, const std::vector<int64_t>& lengths, size_t s) {
        if (s >= lengths.size() || lengths[s] == 0) throw std::logic_error("no code for this symbol");
        out_.value(codes[s], static_cast<int>(lengths[s]));
    }

    BitWriter& out_;
    int positionBits_;
    std::vector<int64_t> symbolLengths_;
    std::vector<int64_t> positionLengths_;
    std::vector<uint32_t> symbolCodes_;
    std::vector<uint32_t> positionCodes_;
};

// Lengths that give each listed symbol the same code length, `bits`.
inline std::vector<int64_t> equalLengths(std::initializer_list<size_t> symbols, int64_t bits) {
    std::vector<int64_t> lengths(std::max(symbols) + 1, 0);
    for (const size_t s : symbols) lengths[s] = bits;
    return lengths;
}

}  // namespace lhatest
