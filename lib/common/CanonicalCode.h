// Canonical prefix codes from code lengths, the one rule every table of codes
// here is built by: symbols in order of code length, by symbol within a
// length; the first code is 0, and each next one is the one before plus one,
// shifted left by the growth in length. The arithmetic is 32-bit, so a growth
// of 32 bits or more leaves 0: first(L) = 2 * (first(L-1) + count(L-1)) mod 2^32.
// Length 0 means the symbol has no code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lhx {

// The codes of symbols taken in canonical order.
class CanonicalCodeCounter {
public:
    // The code of the next symbol, whose code has `length` bits (at least as
    // many as the one before).
    uint32_t next(int64_t length) {
        const int64_t growth = length - length_;
        code_ = growth >= 32 ? 0 : code_ << growth;
        length_ = length;
        return code_++;
    }

private:
    uint32_t code_ = 0;
    int64_t length_ = 0;
};

// Calls visit(symbol, length, code) for every symbol whose length is 1 to
// `longest`, in canonical order. Without allocating: for short tables of
// short codes, where sorting would cost more than one pass per length.
template <class Length, class Visit>
constexpr void forEachCanonicalCode(std::span<const Length> lengths, int64_t longest, Visit&& visit) {
    CanonicalCodeCounter counter;
    for (int64_t length = 1; length <= longest; ++length) {
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (static_cast<int64_t>(lengths[symbol]) == length) visit(symbol, length, counter.next(length));
        }
    }
}

}  // namespace lhx
