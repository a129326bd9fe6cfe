#include "decode/Huffman.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>

#include "common/CanonicalCode.h"

namespace lhx {
namespace {

constexpr const char* emptySlotMessage = "decodeSymbol: no Huffman code continues with this bit";
constexpr const char* noCodeMessage = "decodeSymbol: Huffman table without any code";
constexpr const char* illegalMessage = "Illegal huffman tree.";

// Bit t (1-based) of a leaf's sequence.
inline uint32_t sequenceBit(const HTree::Leaf& x, int64_t t) {
    const int64_t d = x.org - t;
    return (d >= 0 && d <= 31) ? (x.huf >> d) & 1u : 0u;
}

// Lexicographic order of leaf sequences: all-zero sequences first, then by the
// position of the first 1 (later is smaller), then by the bits after it.
struct SequenceKey {
    bool nonZero;
    int64_t firstOne;
    uint32_t mantissa;

    explicit SequenceKey(const HTree::Leaf& x) {
        const uint32_t bits = x.org >= 32 ? x.huf : x.huf & ((uint32_t{1} << x.org) - 1);
        nonZero = bits != 0;
        if (!nonZero) {
            firstOne = 0;
            mantissa = 0;
            return;
        }
        const int msb = 31 - std::countl_zero(bits);
        firstOne = x.org - msb;
        mantissa = bits << (31 - msb);
    }

    bool operator<(const SequenceKey& o) const {
        if (nonZero != o.nonZero) return !nonZero;
        if (!nonZero) return false;
        if (firstOne != o.firstOne) return firstOne > o.firstOne;
        return mantissa < o.mantissa;
    }
};

// First leaf of [lo, hi) whose bit t is 1; the range shares its first t-1 bits.
int32_t splitAt(const std::vector<HTree::Leaf>& leaves, int32_t lo, int32_t hi, int64_t t) {
    const auto it = std::partition_point(leaves.begin() + lo, leaves.begin() + hi,
                                         [t](const HTree::Leaf& x) { return sequenceBit(x, t) == 0; });
    return static_cast<int32_t>(it - leaves.begin());
}

// The bit-by-bit walk from the node holding [lo, hi) after t-1 bits.
SymbolRead walkFrom(const HTree& tree, int32_t lo, int32_t hi, int64_t t, BitState s, ByteSource& source) {
    const std::vector<HTree::Leaf>& leaves = tree.leaves();
    for (;;) {
        if (hi - lo == 1) {
            const HTree::Leaf& x = leaves[static_cast<size_t>(lo)];
            if (x.org == t - 1) return {x.symbol, s};
            if (x.org < t - 1) fail(illegalMessage);
        }
        const BitsRead bit = readBits(1, s, source);
        s = bit.state;
        const int32_t split = splitAt(leaves, lo, hi, t);
        if (bit.value != 0) {
            lo = split;
        } else {
            hi = split;
        }
        ++t;
        if (lo == hi) fail(emptySlotMessage);
    }
}

// Stable sort by code length: a counting sort for the usual short lengths.
void sortByLength(std::vector<HTree::Leaf>& leaves) {
    const auto byLength = [](const HTree::Leaf& a, const HTree::Leaf& b) { return a.org < b.org; };
    if (std::is_sorted(leaves.begin(), leaves.end(), byLength)) return;  // for instance all of one length
    constexpr int64_t countingLimit = 64;
    const auto longest = std::max_element(leaves.begin(), leaves.end(),
                                          [](const HTree::Leaf& a, const HTree::Leaf& b) { return a.org < b.org; });
    if (longest->org > countingLimit) {
        std::stable_sort(leaves.begin(), leaves.end(),
                         [](const HTree::Leaf& a, const HTree::Leaf& b) { return a.org < b.org; });
        return;
    }
    std::array<size_t, countingLimit + 2> starts{};
    for (const HTree::Leaf& x : leaves) ++starts[static_cast<size_t>(x.org) + 1];
    for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<HTree::Leaf> sorted(leaves.size());
    for (const HTree::Leaf& x : leaves) sorted[starts[static_cast<size_t>(x.org)]++] = x;
    leaves.swap(sorted);
}

constexpr uint32_t packEntry(uint32_t kind, uint32_t bitsRead, uint32_t a, uint32_t b) {
    return bitsRead | (kind << 6) | (a << 8) | (b << 20);
}

}  // namespace

CodeLengthsRead readTableLen(int32_t w, int32_t k, BitState s, ByteSource& source) {
    BitsRead r = readBits(w, s, source);
    int64_t remaining = r.value;
    int32_t untilZeroRun = k - 1;
    CodeLengths lengths;
    for (;;) {
        if (remaining == 0) return {std::move(lengths), r.state};
        if (remaining < 0) fail("readTableLen: minus length:" + std::to_string(remaining));
        r = readBits(3, r.state, source);
        int64_t length = r.value;
        if (length == 7) {
            for (;;) {
                r = readBits(1, r.state, source);
                if (r.value == 0) break;
                ++length;
            }
        }
        lengths.push_back(length);
        int64_t zeros = 0;
        if (untilZeroRun == 0) {
            r = readBits(2, r.state, source);
            zeros = r.value;
            lengths.insert(lengths.end(), static_cast<size_t>(zeros), 0);
        }
        remaining -= 1 + zeros;
        --untilZeroRun;
    }
}

HTree HTree::single(int32_t symbol, int32_t tableBits) {
    HTree tree;
    tree.kind_ = Kind::Single;
    tree.singleSymbol_ = symbol;
    tree.tableBits_ = tableBits;
    tree.table_.assign(size_t{1} << tableBits, packEntry(EntrySymbol, 0, static_cast<uint32_t>(symbol), 0));
    return tree;
}

HTree HTree::canonical(std::span<const int64_t> lengths, int32_t tableBits) {
    HTree tree;
    tree.leaves_.reserve(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] > 0) tree.leaves_.push_back({lengths[i], 0, static_cast<int32_t>(i)});
    }
    tree.tableBits_ = tableBits;
    if (tree.leaves_.empty()) {
        tree.table_.assign(size_t{1} << tableBits, packEntry(EntryEmpty, 0, 0, 0));
        return tree;
    }
    tree.kind_ = Kind::Coded;

    // Canonical order: by length, then by symbol (lengths here may be of any size).
    sortByLength(tree.leaves_);
    CanonicalCodeCounter codes;
    for (Leaf& x : tree.leaves_) x.huf = codes.next(x.org);
    // For a prefix-free code (no code longer than 31 bits, Kraft sum at most 1) the
    // canonical order already is the sequence order.
    uint64_t kraftSum = 0;
    for (const Leaf& x : tree.leaves_) kraftSum += x.org > 31 ? uint64_t{1} << 32 : uint64_t{1} << (31 - x.org);
    const bool prefixFree = kraftSum <= uint64_t{1} << 31;
    const auto bySequence = [](const Leaf& a, const Leaf& b) { return SequenceKey(a) < SequenceKey(b); };
    if (!prefixFree && !std::is_sorted(tree.leaves_.begin(), tree.leaves_.end(), bySequence)) {
        std::stable_sort(tree.leaves_.begin(), tree.leaves_.end(), bySequence);
    }

    tree.buildTable(prefixFree);
    return tree;
}

// A prefix-free code (the usual case, complete or not) fills its table straight
// from the codes. Canonical codes take the table from its start without gaps, so
// what follows the last code is where the walk finds no leaf: after the bits it
// shares with the last code, and one more.
void HTree::fillPrefixFreeCode() {
    // Canonical order is code order here, so codes sharing a table prefix are neighbours.
    uint32_t lastSlot = 0;
    for (size_t i = 0; i < leaves_.size();) {
        const Leaf& x = leaves_[i];
        if (x.org <= tableBits_) {
            const auto free = static_cast<uint32_t>(tableBits_ - x.org);
            std::fill_n(table_.begin() + (static_cast<std::ptrdiff_t>(x.huf) << free), size_t{1} << free,
                        packEntry(EntrySymbol, static_cast<uint32_t>(x.org), static_cast<uint32_t>(x.symbol), 0));
            lastSlot = static_cast<uint32_t>(((x.huf + 1) << free) - 1);
            ++i;
            continue;
        }
        const uint32_t prefix = x.huf >> (x.org - tableBits_);
        size_t j = i + 1;
        while (j < leaves_.size() && leaves_[j].huf >> (leaves_[j].org - tableBits_) == prefix) ++j;
        table_[prefix] = packEntry(EntryContinue, static_cast<uint32_t>(tableBits_), static_cast<uint32_t>(i),
                                   static_cast<uint32_t>(j));
        lastSlot = prefix;
        i = j;
    }
    for (uint32_t slot = lastSlot + 1; slot < table_.size(); ++slot) {
        // Both slots are below 1 << tableBits_, so they differ in at most tableBits_ bits.
        const auto differing = static_cast<int32_t>(std::bit_width(slot ^ lastSlot));
        const auto sharedBits = static_cast<uint32_t>(tableBits_ - differing);
        table_[slot] = packEntry(EntryEmpty, sharedBits + 1, 0, 0);
    }
}

void HTree::buildTable(bool prefixFree) {
    table_.assign(size_t{1} << tableBits_, 0);
    if (prefixFree) {
        fillPrefixFreeCode();
        return;
    }
    // Any other table: walk the tree's first tableBits levels.
    struct Node {
        int32_t lo, hi;
        int32_t bitsRead;
        uint32_t prefix;
    };
    std::vector<Node> stack{{0, static_cast<int32_t>(leaves_.size()), 0, 0}};
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        const auto bitsRead = static_cast<uint32_t>(node.bitsRead);
        uint32_t entry = 0;
        if (node.lo == node.hi) {
            entry = packEntry(EntryEmpty, bitsRead, 0, 0);
        } else if (node.hi - node.lo == 1 && leaves_[static_cast<size_t>(node.lo)].org <= node.bitsRead) {
            const Leaf& x = leaves_[static_cast<size_t>(node.lo)];
            entry = x.org == node.bitsRead ? packEntry(EntrySymbol, bitsRead, static_cast<uint32_t>(x.symbol), 0)
                                           : packEntry(EntryIllegal, bitsRead, 0, 0);
        } else if (node.bitsRead == tableBits_) {
            entry = packEntry(EntryContinue, bitsRead, static_cast<uint32_t>(node.lo), static_cast<uint32_t>(node.hi));
        } else {
            const int32_t split = splitAt(leaves_, node.lo, node.hi, node.bitsRead + 1);
            stack.push_back({node.lo, split, node.bitsRead + 1, node.prefix << 1});
            stack.push_back({split, node.hi, node.bitsRead + 1, (node.prefix << 1) | 1u});
            continue;
        }
        const uint32_t free = static_cast<uint32_t>(tableBits_) - bitsRead;
        const size_t first = size_t{node.prefix} << free;
        std::fill_n(table_.begin() + static_cast<std::ptrdiff_t>(first), size_t{1} << free, entry);
    }
}

TreeRead makeTree(int32_t w, std::span<const int64_t> lengths, int32_t tableBits, BitState s, ByteSource& source) {
    if (lengths.empty()) {
        const BitsRead r = readBits(w, s, source);
        return {HTree::single(r.value, tableBits), r.state};
    }
    return {HTree::canonical(lengths, tableBits), s};
}

TreeRead readTree(int32_t w, int32_t k, int32_t tableBits, BitState s, ByteSource& source) {
    CodeLengthsRead table = readTableLen(w, k, s, source);
    return makeTree(w, table.lengths, tableBits, table.state, source);
}

namespace {

// decodeSymbol, with its usual case (a table entry that is a symbol, its bits in
// hand) taken without a call, for loops that decode many symbols.
int32_t nextSymbol(const HTree& tree, BitState& s, ByteSource& source) {
    if (tree.kind() == HTree::Kind::Coded) {
        const int32_t tableBits = tree.tableBits();
        if (s.count < tableBits) refill(s, source);
        if (s.count >= tableBits) {
            const uint32_t entry = tree.entry(peekBits(s, tableBits));
            if (HTree::isSymbolEntry(entry)) {
                dropBits(s, static_cast<int32_t>(HTree::entryBits(entry)));
                return static_cast<int32_t>(HTree::entryValue(entry));
            }
        }
    }
    const SymbolRead d = decodeSymbol(tree, s, source);
    s = d.state;
    return d.symbol;
}

}  // namespace

CodeLengthsRead readSymbolLengths(int32_t w, BitState s, ByteSource& source) {
    const TreeRead codeLengthTree = readTree(5, 3, codeLengthTableBits, s, source);
    BitsRead r = readBits(w, codeLengthTree.state, source);
    const int64_t count = r.value;
    s = r.state;
    // A zero run past the count can never complete the table: keep decoding
    // (the next failure ends it) but stop keeping lengths.
    CodeLengths lengths;
    lengths.reserve(static_cast<size_t>(count));
    auto append = [&](int64_t length, int64_t times) {
        const int64_t room = count - static_cast<int64_t>(lengths.size());
        lengths.insert(lengths.end(), static_cast<size_t>(std::clamp<int64_t>(times, 0, room)), length);
    };
    // A code-length tree of one symbol that is no run gives every length from 0 bits.
    const HTree& c = codeLengthTree.tree;
    if (count > 0 && c.kind() == HTree::Kind::Single && c.singleSymbol() != 1 && c.singleSymbol() != 2) {
        append(c.singleSymbol() == 0 ? 0 : c.singleSymbol() - 2, count);
        return {std::move(lengths), s};
    }
    for (int64_t remaining = count; remaining != 0;) {
        const int32_t symbol = nextSymbol(c, s, source);
        if (symbol == 1 || symbol == 2) {
            const int32_t runBits = symbol == 1 ? 4 : w;
            const int32_t runBase = symbol == 1 ? 3 : 20;
            r = readBits(runBits, s, source);
            s = r.state;
            append(0, r.value + runBase);
            remaining -= r.value + runBase;
        } else {
            if (static_cast<int64_t>(lengths.size()) < count) lengths.push_back(symbol == 0 ? 0 : symbol - 2);
            remaining -= 1;
        }
    }
    return {std::move(lengths), s};
}

TreeRead readSymbolTree(int32_t w, BitState s, ByteSource& source) {
    CodeLengthsRead symbols = readSymbolLengths(w, s, source);
    return makeTree(w, symbols.lengths, symbolTableBits, symbols.state, source);
}

SymbolRead decodeSymbolBitByBit(const HTree& tree, BitState s, ByteSource& source) {
    switch (tree.kind()) {
    case HTree::Kind::Single:
        return {tree.singleSymbol(), s};
    case HTree::Kind::NoCode:
        fail(noCodeMessage);
    case HTree::Kind::Coded:
        break;
    }
    return walkFrom(tree, 0, static_cast<int32_t>(tree.leaves().size()), 1, s, source);
}

SymbolRead decodeSymbol(const HTree& tree, BitState s, ByteSource& source) {
    if (tree.kind() != HTree::Kind::Coded) return decodeSymbolBitByBit(tree, s, source);
    const int32_t tableBits = tree.tableBits();
    if (s.count < tableBits) refill(s, source);
    // Past the end of the body the window holds 0 bits, so a short tail looks
    // up the walk it would take if zeros followed; an event beyond the real bits
    // means the walk runs out first.
    const uint32_t entry = tree.entry(peekBits(s, tableBits));
    const auto bitsRead = static_cast<int32_t>(HTree::entryBits(entry));
    if (bitsRead > s.count) {
        dropBits(s, s.count);
        failEndOfList(1, s);
    }
    switch (HTree::entryKind(entry)) {
    case HTree::EntrySymbol:
        dropBits(s, bitsRead);
        return {static_cast<int32_t>(HTree::entryValue(entry)), s};
    case HTree::EntryEmpty:
        fail(emptySlotMessage);
    case HTree::EntryIllegal:
        fail(illegalMessage);
    default:
        dropBits(s, tableBits);
        return walkFrom(tree, static_cast<int32_t>(HTree::entryValue(entry)),
                        static_cast<int32_t>(HTree::entryRangeEnd(entry)), tableBits + 1, s, source);
    }
}

PositionRead decodePosition(const HTree& tree, BitState s, ByteSource& source) {
    const SymbolRead p = decodeSymbol(tree, s, source);
    if (p.symbol == 0) return {0, p.state};
    const BitsRead extra = readBits(p.symbol - 1, p.state, source);
    return {(int64_t{1} << (p.symbol - 1)) + extra.value, extra.state};
}

}  // namespace lhx
