/*
 * Reads n bits from a state, refilling only when too few are held; a shortage either returns -1 or
 * fails.
 */
#include "decode/BitReader.h"

namespace lhx {

BitsRead getBits(int32_t n, BitState s, ByteSource& source) {
    if (s.count < n) refill(s, source);
    if (s.count < n) {
        // Shortage: everything left is consumed.
        dropBits(s, s.count);
        s.window = 0;
        return {-1, s};
    }
    // Up to 31 bits never turn negative, so -1 stays unambiguous.
    const auto value = static_cast<int32_t>(peekBits(s, n));
    dropBits(s, n);
    return {value, s};
}

void failEndOfList(int32_t n, const BitState& s) {
    fail("readBits: end of list.  bits:" + std::to_string(n) + " cnt:" + std::to_string(s.cnt()) +
         " pos:" + std::to_string(s.pos()));
}

BitsRead readBits(int32_t n, BitState s, ByteSource& source) {
    const BitsRead r = getBits(n, s, source);
    // s is still the state before the read: with 3 bits left of 2 bytes, the failure reports cnt
    // 1, pos 5.
    if (r.value < 0) failEndOfList(n, s);
    return r;
}

}  // namespace lhx
