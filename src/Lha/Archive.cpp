#include "Lha/Archive.h"

#include <algorithm>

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
        TreeRead symbols = readSymbolTree(9, count.state, source);
        TreeRead positions = readTree(blocks.positionBits, -1, positionTableBits, symbols.state, source);
        blocks.symbolTree = std::move(symbols.tree);
        blocks.positionTree = std::move(positions.tree);
        blocks.bits = positions.state;
        blocks.tokensLeft = std::max<int64_t>(count.value, 1);  // a count of 0 still holds one token
    }
    const TokenRead t = decodeToken(blocks.symbolTree, blocks.positionTree, blocks.bits, source);
    blocks.bits = t.state;
    --blocks.tokensLeft;
    return t.token;
}

MemberSequence::HuffmanDecoding::HuffmanDecoding(StaticHuffmanParams params, int64_t size)
    : dic(params.windowSize), remaining(size) {
    blocks.positionBits = params.positionBits;
}

void MemberSequence::openBody() {
    if (bodyOpen_) return;
    if (current_->restUnknown) fail(*current_->restUnknown);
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
    bodyOpen_ = false;
    stage_ = Stage::NotStarted;
    if (in_.atEnd() || in_.onlyZeroByteLeft()) return false;
    current_ = readHeader(in_);
    return true;
}

std::span<const uint8_t> MemberSequence::readData() {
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
    if (!h.pendingFailure.empty()) fail(h.pendingFailure);
    const SlideDic::Block block = h.dic.fillBlock([&] { return nextToken(h.blocks, body_); });
    if (block.filled == 0) {
        h.remaining = 0;  // the tokens ended at a window boundary: the output is shorter
        return {};
    }
    const auto take = static_cast<size_t>(std::min<int64_t>(h.remaining, static_cast<int64_t>(block.valid.size())));
    h.remaining -= static_cast<int64_t>(take);
    if (h.remaining > 0 && !block.failure.empty()) {
        if (take == 0) fail(block.failure);
        h.pendingFailure = block.failure;
    }
    return block.valid.first(take);
}

}  // namespace Lha
