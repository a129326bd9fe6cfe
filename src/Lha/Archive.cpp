#include "Lha/Archive.h"

#include <algorithm>
#include <cstdio>

#include "Lha/Crc16.h"

namespace Lha {

std::optional<StaticHuffmanParams> staticHuffmanParams(CompType type) {
    switch (type) {
    case CompType::LH4:
        return StaticHuffmanParams{4096, 4};
    case CompType::LH5:
        return StaticHuffmanParams{8192, 4};
    case CompType::LH6:
        return StaticHuffmanParams{65536, 5};
    case CompType::LH7:
        return StaticHuffmanParams{65536, 5};
    default:
        return std::nullopt;
    }
}

TokenRead decodeToken(const HTree& symbolTree, const HTree& positionTree, BitState s, ByteSource& source) {
    const SymbolRead symbol = decodeSymbol(symbolTree, s, source);
    if ((symbol.symbol & 0x100) == 0) return {SlideToken::literal(static_cast<uint8_t>(symbol.symbol)), symbol.state};
    const int64_t length = (symbol.symbol & 0xFF) + 3;
    const PositionRead position = decodePosition(positionTree, symbol.state, source);
    return {SlideToken::copy(position.position + 1, length), position.state};
}

std::optional<SlideToken> nextToken(BlockDecoder& blocks, ByteSource& source) {
    if (blocks.ended) return std::nullopt;
    if (blocks.tokensLeft == 0) {
        // A body that ends where a block could start simply ends the tokens.
        const BitsRead count = getBits(16, blocks.bits, source);
        if (count.value < 0) {
            blocks.ended = true;
            return std::nullopt;
        }
        CodeLengthsRead symbolLengths = readSymbolLengths(9, count.state, source);
        BitState s = symbolLengths.state;
        // Blocks often repeat their tables; the same lengths make the same tree.
        // An empty list reads its single symbol, so it is always made anew.
        if (symbolLengths.lengths.empty() || symbolLengths.lengths != blocks.symbolLengths) {
            TreeRead symbols = makeTree(9, symbolLengths.lengths, symbolTableBits, s, source);
            blocks.symbolTree = std::move(symbols.tree);
            blocks.symbolLengths = std::move(symbolLengths.lengths);
            s = symbols.state;
        }
        TreeRead positions = readTree(blocks.positionBits, -1, positionTableBits, s, source);
        blocks.positionTree = std::move(positions.tree);
        blocks.bits = positions.state;
        blocks.tokensLeft = std::max<int64_t>(count.value, 1);  // a count of 0 still holds one token
    }
    const TokenRead t = decodeToken(blocks.symbolTree, blocks.positionTree, blocks.bits, source);
    blocks.bits = t.state;
    --blocks.tokensLeft;
    return t.token;
}

namespace {

std::string hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The fast path: decodes the plain tokens of the current block straight into the
// dictionary block while nothing unusual can happen: enough bits in hand for the
// whole token, table entries that resolve to symbols, a copy that stays inside
// the dictionary block and within reach. Anything else stops it before the
// token's first bit is taken, and the careful path (nextToken and the
// dictionary's own token expansion) takes over for that token, so both consume
// the same bits and raise the same failures at the same byte.
void decodeFast(SlideDic& dic, BlockDecoder& blocks) {
    if (!dic.faultFree() || blocks.tokensLeft == 0) return;
    static_assert(symbolTableBits + positionTableBits + 30 <= refilledBits,
                  "a refill must hold the longest token the tables resolve: symbol, position code, 30 extra bits");
    // A local copy: the output pointer may alias anything, so fields reached
    // through a reference would be reloaded after every byte written.
    BitState bits = blocks.bits;
    uint8_t* const start = dic.cursor();
    uint8_t* out = start;
    uint8_t* const end = start + dic.room();
    // A copy may reach back to here: the previous dictionary block, if any, and this one so far.
    const uint8_t* const reachLimit = start - dic.reach();
    const uint32_t* const symbolTable = blocks.symbolTree.table();
    const uint32_t* const positionTable = blocks.positionTree.table();
    int64_t tokensLeft = blocks.tokensLeft;

    if (out == end || bits.end - bits.next < 8) return;
    // A refill reads 8 bytes; the chunk's last few are left to the careful path.
    const uint8_t* const lastRefill = bits.end - 8;
    refillFromChunk(bits);
    uint32_t symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
    for (;;) {
        if (!HTree::isSymbolEntry(symbolEntry)) break;
        // Every token here takes fewer than 64 bits, so plain shifts drop them.
        const auto symbolBits = static_cast<int32_t>(HTree::entryBits(symbolEntry));
        const uint32_t symbol = HTree::entryValue(symbolEntry);
        if (symbol < 256) {
            bits.window <<= symbolBits;
            bits.count -= symbolBits;
            *out++ = static_cast<uint8_t>(symbol);
        } else {
            const auto length = static_cast<int32_t>((symbol & 0xFFu) + 3);
            const uint64_t afterSymbol = bits.window << symbolBits;
            const uint32_t positionEntry = positionTable[afterSymbol >> (64 - positionTableBits)];
            if (!HTree::isSymbolEntry(positionEntry)) break;
            const auto positionBits = static_cast<int32_t>(HTree::entryBits(positionEntry));
            const auto code = static_cast<int32_t>(HTree::entryValue(positionEntry));
            const uint64_t afterPosition = afterSymbol << positionBits;
            // Position code p stands for 2^(p-1) + (p-1 extra bits); code 0 for 0.
            const int32_t extraBits = code - (code > 0 ? 1 : 0);
            const uint64_t extra = (afterPosition >> (63 - extraBits)) >> 1;
            const int64_t offset = 1 + ((int64_t{1} << code) >> 1) + static_cast<int64_t>(extra);
            if (offset > out - reachLimit || length > end - out) break;
            bits.window = afterPosition << extraBits;
            bits.count -= symbolBits + positionBits + extraBits;
            copyMatch(out, offset, length);
            out += length;
        }
        if (--tokensLeft == 0 || out >= end || bits.next > lastRefill) break;
        // Look the next symbol up before the refill when the window already holds its bits.
        const bool enoughForSymbol = bits.count >= symbolTableBits;
        symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
        refillFromChunk(bits);
        if (!enoughForSymbol) symbolEntry = symbolTable[bits.window >> (64 - symbolTableBits)];
    }
    blocks.bits = bits;
    blocks.tokensLeft = tokensLeft;
    dic.advance(static_cast<int32_t>(out - start));
}

}  // namespace

MemberSequence::HuffmanDecoding::HuffmanDecoding(StaticHuffmanParams params, int64_t size)
    : dic(params.windowSize), remaining(size) {
    blocks.positionBits = params.positionBits;
}

void MemberSequence::openBody() {
    if (bodyOpen_) return;
    current_->restKnown.get();
    const int64_t size = compSize(current_->header);
    if (size < 0 && !in_.atEnd()) {
        fail("readLHA: negative compressed size " + std::to_string(size) + " in a header followed by more data");
    }
    body_.reset(static_cast<uint64_t>(std::max<int64_t>(size, 0)));
    bodyOpen_ = true;
}

bool MemberSequence::next() {
    if (current_) {
        openBody();
        in_.skip(body_.left());
        body_.reset(0);
    }
    current_.reset();
    huffman_.reset();
    handedOut_ = 0;
    crc_ = 0;
    bodyOpen_ = false;
    stage_ = Stage::NotStarted;
    if (atArchiveEnd()) return false;
    current_ = readHeader(in_);
    return true;
}

bool MemberSequence::atArchiveEnd() {
    namespace at = HeaderLayout;
    // A damaged size can land the walk inside a member's data, where a 0x00 byte
    // is common: only a short tail after the marker ends the archive quietly.
    constexpr size_t maxTailAfterMarker = 127;
    const auto isPadding = [](uint8_t b) { return b == 0x00 || b == 0x1A; };

    const std::span<const uint8_t> ahead = in_.peek(at::method + at::methodLength + maxTailAfterMarker);
    if (ahead.empty()) return true;
    if (ahead[0] == 0x00) {
        const bool identifierFollows =
            ahead.size() >= at::method + at::methodLength &&
            isMethodIdentifier(std::string_view(reinterpret_cast<const char*>(ahead.data() + at::method),
                                                  at::methodLength));
        if (!identifierFollows && (embedded_ || ahead.size() <= 1 + maxTailAfterMarker)) return true;
    }
    if (!isPadding(ahead[0])) return false;
    // Padding to the end of the file, of any length, looked through a buffer at a time.
    uint64_t consumed = 0;
    for (;;) {
        const std::span<const uint8_t> window = in_.peek(InputBuffer::capacity);
        if (window.empty()) return true;
        if (std::find_if_not(window.begin(), window.end(), isPadding) != window.end()) {
            if (consumed == 0) return false;  // a header, parsed from its first byte
            fail("readLHA: " + std::to_string(consumed) +
                 " bytes of padding (0x00, 0x1A) followed by other data where a header was expected");
        }
        in_.skip(window.size());
        consumed += window.size();
    }
}

std::span<const uint8_t> MemberSequence::readData() {
    const std::span<const uint8_t> piece = decodeData();
#ifndef LHX_UNCHECKED_FOR_BENCHMARK
    handedOut_ += piece.size();
    crc_ = crc16Update(crc_, piece);
#endif
    return piece;
}

void MemberSequence::verifyData(const std::string& outputPath) const {
#ifdef LHX_UNCHECKED_FOR_BENCHMARK
    return;  // the benchmark's baseline, never shipped
#endif
    const int64_t expected = origSize(current_->header);
    if (expected < 0 || handedOut_ != static_cast<uint64_t>(expected)) {
        fail(outputPath + ": " + std::to_string(handedOut_) + " bytes written, the header says " +
             std::to_string(expected));
    }
    const uint16_t stored = crc16(current_->header);
    if (crc_ != stored) fail(outputPath + ": CRC-16 is " + hex16(crc_) + ", the header says " + hex16(stored));
}

std::span<const uint8_t> MemberSequence::decodeData() {
    if (stage_ == Stage::NotStarted) {
        const CompType type = compType(current_->header);
        if (type == CompType::LH0) {
            openBody();
            stage_ = Stage::Stored;
        } else if (const std::optional<StaticHuffmanParams> params = staticHuffmanParams(type)) {
            const int64_t size = origSize(current_->header);
            if (size == 0) {
                stage_ = Stage::Done;
            } else {
                openBody();
                huffman_.emplace(*params, size);
                stage_ = Stage::Huffman;
            }
        } else {
            fail("readLHA:not supported compress type:" + std::string(displayName(type)));
        }
    }
    switch (stage_) {
    case Stage::Stored:
        return body_.nextChunk();
    case Stage::Huffman:
        return readHuffman();
    default:
        return {};
    }
}

std::span<const uint8_t> MemberSequence::readHuffman() {
    HuffmanDecoding& h = *huffman_;
    if (h.remaining == 0) return {};
    h.pendingFailure.get();
    const SlideDic::DicBlock block = h.dic.fillDicBlock([&] { decodeFast(h.dic, h.blocks); },
                                                         [&] { return nextToken(h.blocks, body_); });
    if (block.filled == 0) {
        h.remaining = 0;  // the tokens ended at a window boundary: the output is shorter
        return {};
    }
    const auto take = static_cast<size_t>(std::min<int64_t>(h.remaining, static_cast<int64_t>(block.valid.size())));
    h.remaining -= static_cast<int64_t>(take);
    if (h.remaining > 0) {
        if (take == 0) block.rest.get();
        h.pendingFailure = block.rest;
    }
    return block.valid.first(take);
}

}  // namespace Lha
