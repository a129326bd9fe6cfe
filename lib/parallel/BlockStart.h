// Static-Huffman bodies decoded from the middle: finding where a block starts
// without knowing what came before, and decoding from there with the window
// before that point unknown. The words (block, share, stretch, unit, marker,
// window) are those of ParallelHuffman.h.
//
// Units: a stretch's output starts as 16-bit units, one per byte. A value below
// 256 is the byte; a value v >= 256 stands for position markerBase + v - 256 of
// the window of `windowSize` bytes just before the stretch (0 is the oldest),
// which only the stretch before can tell. Copies copy units, so an unknown byte
// stays a marker wherever it is copied to, until the stretch is resolved against
// the window. A window longer than 65280 bytes has more positions than markers:
// its oldest markerBase positions are out of reach, and a copy from there stops
// the stretch (see the invariant below).
// Once the last window of units holds no marker (the end of the last copy that
// carried one along, or the window's own last position, is a window back), no
// later copy can reach one, and the rest of the output is plain bytes: the
// units' last window becomes the bytes' history. Both phases decode the plain
// tokens through the trees' lookup tables into buffers sized ahead, and take
// anything else through the careful token path.
//
// Invariant: a decode here is stricter than the member's sequential decoding.
// Every block it keeps decodes there to the same units without any fault; at
// anything the sequential decoding might judge otherwise (a failure, a copy
// from further back than one window or than the known output, the body's end
// inside a block) it stops before that block, and whoever owns the decode
// takes over from that block start with the sequential decoder.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decode/StaticHuffman.h"

namespace lhx {

// An allocator that leaves new elements uninitialized: a stretch's buffers are
// sized ahead of the decode, which writes every element it keeps.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Unit = uint16_t;
using ByteBuffer = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// The first position of the window before a stretch that a marker can name.
constexpr size_t markerBase(size_t windowSize) {
    constexpr size_t markers = 65536 - 256;
    return windowSize > markers ? windowSize - markers : 0;
}

// Compressed bytes in memory: body bytes [base, base + bytes.size()).
struct BodySpan {
    std::span<const uint8_t> bytes;
    uint64_t base = 0;
    bool bodyEnd = false;  // the span reaches the end of the body
    uint64_t endBit() const { return (base + bytes.size()) * 8; }
};

// Cheap necessary conditions of a block start at body bit `bit`: a non-zero
// token count, then three tables whose codes of at most 16 bits fill the code
// space exactly (or the one-symbol form), the symbol lengths read through the
// code-length code without a run past their count. Stricter than the decoder
// (which takes any lengths), never throwing, false near the span's end.
bool blockStartPlausible(const BodySpan& span, uint64_t bit, int32_t positionBits);

// The search's first test: a non-zero token count and a code-length code that
// fills the code space exactly (the one-symbol form only where its symbol lengths
// can). A necessary condition of blockStartPlausible, except that it takes no
// code-length code of 16 bits, which needs more counts than a table has. `bit`
// counts from data[0]; quickBytes of data from its byte on must be there.
inline constexpr size_t quickBytes = 48;  // the longest table: 21 + 19 * 13 + 2 bits
bool quickBlockStart(const uint8_t* data, uint64_t bit);

// The same test for a batch of consecutive positions at a fraction of the
// cost: each bit is read once as a length field, and backwards from the end each
// gets the code space of the fields from it on and the fields 1, 2, 4, 8 and 16
// on, so that a position's table takes a few lookups and no branch. Kept on the
// heap (it is tens of kilobytes).
class QuickBatch {
public:
    static constexpr size_t positions = 1024;
    static constexpr size_t bytesNeeded = positions / 8 + quickBytes;
    // Judges the positions [bit, bit + positions); bytesNeeded of data from bit's byte on must be there.
    void judge(const uint8_t* data, uint64_t bit);
    // The first position from k on that passed (relative to bit), or `positions`.
    size_t nextPassed(size_t k) const;

private:
    // Fields read: the first three, the run of zeros, 16 more; each at most 12 bits.
    static constexpr size_t fieldsKept = positions + 3 * 12 + 2 + 16 * 12;
    static_assert((21 + fieldsKept) / 8 + 9 <= bytesNeeded);
    struct Fields {
        uint32_t total;              // the space of the fields from here to the last one kept
        std::array<uint16_t, 6> on;  // this field, then the field 1, 2, 4, 8 and 16 fields on
        uint16_t third;              // the end of the three fields from here
        uint8_t run;                 // the 2 bits here, as a run of zeros
    };
    std::array<Fields, fieldsKept + 1> fields_;  // the last one stands for the end of those kept
    std::array<uint64_t, positions / 64> passed_;
    std::array<uint16_t, positions> candidates_;
    std::span<const uint16_t> headCandidates(const uint8_t* data, uint64_t bit);
};

// Why a stretch ended.
enum class StretchStop : uint8_t {
    Target,       // at a block start at or past the target bit
    TokensEnded,  // the body ended where a block could start
    Stopped,      // before a block the sequential decoder must judge (see above)
    Full,         // at a block start, the stretch reached its limit (stretchBytes)
    NoStart,      // the search found no block start before the target
};

// One stretch: a share's output from one block start to a later one.
struct Stretch {
    uint64_t startBit = 0;
    uint64_t endBit = 0;  // a block start, or where the tokens ended
    StretchStop end = StretchStop::NoStart;
    // The output from startBit: the units (windowSize units of history first),
    // then, once they switched, the bytes (windowSize bytes of history first).
    std::vector<Unit, UninitializedAllocator<Unit>> units;
    ByteBuffer bytes;
    // Output bytes, with windowSize units of history.
    size_t outputSize(size_t windowSize) const {
        return units.size() - windowSize + (bytes.empty() ? 0 : bytes.size() - windowSize);
    }
};

// Each decode below writes into `spare`'s buffers when given, a stretch done with:
// buffers of megabytes are then not mapped and faulted in again for every stretch.

// Decodes whole blocks from startBit, a known block start, until a block start
// at or past targetBit. `history` is the output before startBit (its last
// windowSize bytes at most); copies may not reach before it.
Stretch decodeFromBlockStart(const StaticHuffmanParams& params, const BodySpan& span, uint64_t startBit,
                             uint64_t targetBit, std::span<const uint8_t> history, size_t stretchBytes,
                             Stretch spare = {});

// Where a stretch ended full, and its output's last window (units while it has
// markers, else bytes): what the stretch after it starts from.
struct StretchTail {
    uint64_t endBit;
    std::vector<Unit> units;
    std::vector<uint8_t> bytes;
};
StretchTail tailOf(const Stretch& stretch, size_t windowSize);

// Decodes on from where a stretch ended full, with its last window as history:
// plain bytes, or units whose markers stand for that window's positions once
// the stretch is resolved.
Stretch decodeOnAfter(const StaticHuffmanParams& params, const BodySpan& span, const StretchTail& before,
                      uint64_t targetBit, size_t stretchBytes, Stretch spare = {});

// Searches bit by bit from searchBit (up to targetBit) for the first position
// that passes blockStartPlausible, whose three tables are complete prefix codes
// and whose first block decodes without a fault against an unknown window; then
// decodes from there as decodeFromBlockStart does. The search gives up, as if
// it found nothing, at searchEndBit (when given) and, once `cancelled` (when
// given) is set, at its next batch.
Stretch decodeSpeculatively(const StaticHuffmanParams& params, const BodySpan& span, uint64_t searchBit,
                            uint64_t targetBit, size_t stretchBytes, Stretch spare = {},
                            const std::atomic<bool>* cancelled = nullptr, uint64_t searchEndBit = UINT64_MAX);

// Follows a share's markers from stretch to stretch: sinceShareStart, the last
// window of units so far with each marker naming a position of the window
// before the share, becomes that of the stretch whose last window is
// `lastWindow` (its markers naming positions of the window before it, as
// decodeOnAfter numbers them). Empty before the share's first stretch.
void composeMarkers(std::vector<Unit>& sinceShareStart, std::span<const Unit> lastWindow);

// A window of units with every marker replaced from `window`, the windowSize bytes before the share.
std::vector<uint8_t> resolvedWindow(std::span<const Unit> units, std::span<const uint8_t> window);

// The units after the history, with every marker replaced from `window` (the
// windowSize bytes before the stretch), appended to `out`. The stretch's plain
// bytes, which follow them in the output, are left where they are.
void resolveUnits(const Stretch& stretch, int32_t windowSize, std::span<const uint8_t> window, ByteBuffer& out);

// The same into the stretch's own units, which it overwrites from their first
// byte on (a byte never lands on a unit not yet read): the resolved bytes,
// without a buffer of their own. The stretch's units are spent.
std::span<const uint8_t> resolveUnitsInPlace(Stretch& stretch, size_t windowSize, std::span<const uint8_t> window);

}  // namespace lhx
