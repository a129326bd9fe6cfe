// The static-Huffman methods "-lh4-" to "-lh7-" and "-lhx-": the pull of a
// member's bytes through the sliding dictionary, one dictionary block at a
// time, from the tokens of its body (StaticHuffmanTokens.h).
//
// The methods differ only in their window and in the width of the position
// table's count field (format/Methods.h, StaticHuffmanParams), except LHARK's "-lh7-", which
// also reads its tokens its own way (TokenForm::Lhark): copy lengths up to 514
// with extra bits, and position codes that split each power of two into two
// halves. A body is a series of blocks, each
// with its own token count and trees. Tokens are drawn on demand: the
// dictionary asks for the units of one window at a time, so decoding runs at
// most one window ahead of the writer and stops with the window that holds the
// member's last byte.
//
// Two paths decode the same tokens. The careful one, nextToken with the
// dictionary's own token expansion, reads symbol by symbol through the tree
// functions and raises every failure where it belongs. The fast one
// (PlainTokens.h) writes the plain tokens of a block straight into the
// dictionary block through the trees' lookup tables, and hands over to the
// careful one, before the token's first bit, wherever anything unusual could
// happen. The tests and the fuzz target
// hold the two to the same bytes and failures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/Error.h"
#include "decode/BitReader.h"
#include "decode/SlideDic.h"
#include "decode/StaticHuffmanTokens.h"

namespace lhx {

// One member's decoding: the first `size` bytes of its body's expansion.
struct StaticHuffmanDecoding {
    StaticHuffmanDecoding(StaticHuffmanParams params, int64_t size);
    BlockDecoder blocks;
    SlideDic dic;
    int64_t remaining;          // bytes of the member not yet handed out
    Deferred<> pendingFailure;  // the fault of the byte after those handed out, or of the body, if any
};

// The member's next piece of bytes (one dictionary block, or what is left of the
// member in it, or the part of it before a fault); empty once the member is
// complete or its tokens have ended. A fault is raised on the call after the
// bytes before it.
std::span<const uint8_t> nextPiece(StaticHuffmanDecoding& d, ByteSource& body);

}  // namespace lhx
