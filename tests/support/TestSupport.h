// Helpers shared by the unit tests: bytes written bit by bit, member bodies
// handed out in small pieces, in-memory archives, header bytes and static-Huffman
// block tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ArchiveBuilder.h"
#include "common/CanonicalCode.h"
#include "decode/Archive.h"
#include "decode/BitReader.h"
#include "common/Error.h"
#include "common/InputBuffer.h"
#include "common/MemoryInput.h"
#include "decode/SlideDic.h"

namespace lhatest {

using ByteVector = std::vector<uint8_t>;

// The message of the lhx::Error that f throws, or "no failure".
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const lhx::Error& e) {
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
class ChunkedSource final : public lhx::ByteSource {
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
using MemoryStream = lhx::MemoryInput;

// Bytes written as hexadecimal pairs, spaces and line feeds between them ignored.
inline std::string fromHex(std::string_view text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return out;
}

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

using archive::ExtEntry;
using archive::FixedPart;

inline ByteVector bytesOf(std::string_view text) { return ByteVector(text.begin(), text.end()); }

inline ByteWriter& fixedPart(ByteWriter& w, const FixedPart& f) { return w.text(archive::fixedPart(f)); }
inline ByteWriter& extChain(ByteWriter& w, const std::vector<ExtEntry>& entries) {
    return w.text(archive::extChain(entries));
}

// Headers whose CRC-16 field holds 0x1234: no member check runs on them here.
inline ByteVector level0Header(std::string_view method, std::string_view name, uint32_t compSize, uint32_t origSize,
                               std::string_view ext = {}) {
    return bytesOf(archive::level0Header(method, name, compSize, origSize, 0x1234, ext));
}
inline ByteVector level1Header(std::string_view method, std::string_view name, uint32_t skipSize, uint32_t origSize,
                               const std::vector<ExtEntry>& chain) {
    return bytesOf(archive::level1Header(method, name, skipSize, origSize, 0x1234, chain));
}
inline ByteVector level2Header(std::string_view method, uint32_t compSize, uint32_t origSize,
                               const std::vector<ExtEntry>& chain) {
    return bytesOf(archive::level2Header(method, compSize, origSize, 0x1234, chain));
}

inline ByteVector level3Header(std::string_view method, uint32_t compSize, uint32_t origSize,
                               const std::vector<ExtEntry>& chain) {
    return bytesOf(archive::level3Header(method, compSize, origSize, 0x1234, chain));
}

inline ByteVector concat(std::initializer_list<ByteVector> parts) {
    ByteVector out;
    for (const ByteVector& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Canonical codes of a length table (common/CanonicalCode.h). codes[i] is
// meaningful where lengths[i] > 0.
inline std::vector<uint32_t> canonicalCodes(std::span<const int64_t> lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    const int64_t longest = lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
    lhx::forEachCanonicalCode(lengths, longest, [&](size_t symbol, int64_t, uint32_t code) { codes[symbol] = code; });
    return codes;
}

// Static-Huffman block tables in a plain form: every code-length symbol has a
// 5-bit code (its own value), so the symbol table is easy to write by hand.
class BlockWriter {
public:
    BlockWriter(BitWriter& out, int positionBits) : out_(out), positionBits_(positionBits) {}

    // One length of a code-length table: 3 bits, with the escape for 7 and more.
    static void lengthField(BitWriter& out, int64_t length) {
        if (length < 7) {
            out.value(static_cast<uint64_t>(length), 3);
            return;
        }
        out.bits("111");
        for (int64_t extra = 7; extra < length; ++extra) out.bits("1");
        out.bits("0");
    }

    // A plain code-length table: count, the lengths, and an empty zero-run field after entry k.
    static void tableLen(BitWriter& out, int w, int k, std::span<const int64_t> lengths) {
        out.value(lengths.size(), w);
        for (size_t i = 0; i < lengths.size(); ++i) {
            lengthField(out, lengths[i]);
            if (static_cast<int>(i) + 1 == k) out.bits("00");
        }
    }

    // Block count, the three tables; symbolLengths[s] and positionLengths[p] as
    // given (0: no code), the symbol lengths through a code-length code of
    // codeLengthLengths (by default 19 codes of 5 bits, each its own value).
    void begin(unsigned count, std::vector<int64_t> symbolLengths, std::vector<int64_t> positionLengths,
               const std::vector<int64_t>& codeLengthLengths = std::vector<int64_t>(19, 5)) {
        symbolLengths_ = std::move(symbolLengths);
        positionLengths_ = std::move(positionLengths);
        symbolCodes_ = canonicalCodes(symbolLengths_);
        positionCodes_ = canonicalCodes(positionLengths_);

        if (symbolLengths_.size() > 511) throw std::logic_error("a symbol table has at most 511 entries");
        out_.value(count, 16);
        tableLen(out_, 5, 3, codeLengthLengths);
        const std::vector<uint32_t> codeLengthCodes = canonicalCodes(codeLengthLengths);
        const auto codeLength = [&](size_t c) { put(codeLengthCodes, codeLengthLengths, c); };
        out_.value(symbolLengths_.size(), 9);
        size_t zeros = 0;
        auto flushZeros = [&] {
            while (zeros >= 20) {
                const size_t run = std::min<size_t>(zeros, 531);
                codeLength(2);
                out_.value(run - 20, 9);
                zeros -= run;
            }
            if (zeros == 19) {
                codeLength(0);
                --zeros;
            }
            if (zeros >= 3) {
                codeLength(1);
                out_.value(zeros - 3, 4);
                zeros = 0;
            }
            for (; zeros > 0; --zeros) codeLength(0);
        };
        for (const int64_t length : symbolLengths_) {
            if (length == 0) {
                ++zeros;
                continue;
            }
            flushZeros();
            codeLength(static_cast<size_t>(length + 2));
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

    // A copy in LHARK's form: symbol s (256 to 288) with the extra bits that
    // make len, then offset (1 to 65536) as position code 0 to 31 with its own.
    void copyLhark(size_t s, int len, int64_t offset) {
        symbol(s);
        if (s >= 264 && s < 288) {
            const int e = static_cast<int>(s - 260) / 4;
            out_.value(static_cast<uint64_t>(len - ((4 + static_cast<int>(s % 4)) << e) - 3), e);
        }
        const int64_t position = offset - 1;
        if (position <= 3) {
            put(positionCodes_, positionLengths_, static_cast<size_t>(position));
            return;
        }
        const int j = static_cast<int>(std::bit_width(static_cast<uint64_t>(position))) - 1;
        const int half = static_cast<int>((position >> (j - 1)) & 1);
        put(positionCodes_, positionLengths_, static_cast<size_t>(2 * j + half));
        out_.value(static_cast<uint64_t>(position - ((int64_t{2} + half) << (j - 1))), j - 1);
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

// A token list drawn one token at a time, counting the draws.
class TokenList {
public:
    explicit TokenList(std::span<const lhx::SlideToken> tokens) : tokens_(tokens) {}
    std::optional<lhx::SlideToken> operator()() {
        ++draws_;
        if (next_ == tokens_.size()) return std::nullopt;
        return tokens_[next_++];
    }
    size_t draws() const { return draws_; }

private:
    std::span<const lhx::SlideToken> tokens_;
    size_t next_ = 0;
    size_t draws_ = 0;
};

// The careful expansion of a token source into `out`: the first `size` bytes of
// the output, or all of them if there are fewer, dictionary block by dictionary
// block with no fast fill. Stops with the failure of the first faulty byte asked
// for, or of the token source, `out` holding every byte before it. A consumer
// that asks once more past the end (pullsPastTheEnd) also meets a failure of
// the token source after the last byte.
template <class NextToken>
void expandTokens(std::string& out, int64_t size, int32_t windowSize, NextToken&& nextToken,
                  bool pullsPastTheEnd = true) {
    lhx::SlideDic dic(windowSize);
    while (static_cast<int64_t>(out.size()) < size) {
        const lhx::SlideDic::DicBlock block = dic.fillDicBlock([] {}, nextToken);
        if (block.filled == 0) {
            block.tokenFailure.get();
            break;
        }
        const auto wanted = static_cast<size_t>(size - static_cast<int64_t>(out.size()));
        out.append(reinterpret_cast<const char*>(block.valid.data()), std::min(wanted, block.valid.size()));
        if (wanted > block.valid.size()) block.rest.get();
        if (pullsPastTheEnd) block.tokenFailure.get();
    }
}

// A static-Huffman member's bytes as the careful path alone decodes them: tokens
// drawn one by one through nextToken (the body handed out in pieces of
// `pieceSize`) and expanded dictionary block by dictionary block; with the
// failure that ends them, "" for none.
struct CarefulDecode {
    std::string bytes;
    std::string failure;
};

inline CarefulDecode decodeCarefully(std::span<const uint8_t> body, lhx::StaticHuffmanParams params, int64_t origSize,
                                     size_t pieceSize = 5, bool pullsPastTheEnd = true) {
    ChunkedSource source(ByteVector(body.begin(), body.end()), {pieceSize});
    lhx::BlockDecoder blocks;
    blocks.positionBits = params.positionBits;
    blocks.tokens = params.tokens;
    CarefulDecode d;
    d.failure = failureOf([&] {
        expandTokens(
            d.bytes, origSize, params.windowSize, [&] { return lhx::nextToken(blocks, source); }, pullsPastTheEnd);
    });
    if (d.failure == "no failure") d.failure.clear();
    return d;
}

inline std::string slideDecode(int64_t size, int32_t windowSize, std::span<const lhx::SlideToken> tokens) {
    std::string out;
    expandTokens(out, size, windowSize, TokenList(tokens));
    return out;
}

// Lengths that give each listed symbol the same code length, `bits`.
inline std::vector<int64_t> equalLengths(std::initializer_list<size_t> symbols, int64_t bits) {
    std::vector<int64_t> lengths(std::max(symbols) + 1, 0);
    for (const size_t s : symbols) lengths[s] = bits;
    return lengths;
}

// A block of literals only, each an 8-bit code that is its own value, so that
// the block's tokens are the bytes as they are: a complete code-length code
// (symbols 0 and 10, one bit each), 256 symbol lengths of 8, a position table
// of one symbol.
inline void literalBlock(BitWriter& out, const ByteVector& literals) {
    out.value(literals.size(), 16);
    const std::vector<int64_t> codeLengths = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    BlockWriter::tableLen(out, 5, 3, codeLengths);
    out.value(256, 9);
    for (int k = 0; k < 256; ++k) out.bits("1");
    out.value(0, 4).value(0, 4);
    for (const uint8_t byte : literals) out.value(byte, 8);
}

}  // namespace lhatest
