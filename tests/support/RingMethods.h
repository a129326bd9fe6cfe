// The ring-dictionary methods ("-lh1-", "-lz5-", "-lzs-") as the tests see
// them: the -lh1- model written the plain way (linear scans, insertion), body
// writers that code items into bits or bytes, and reference decoders that keep
// a real ring. Slow and simple on purpose: they are what the program's decoders
// are held to.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace lhatest {

// ------------------------------------------------------------------ -lh1-

// The adaptive tree slot by slot: weight, leaf or inner node, link (symbol or
// first child), parent; and the slot of each symbol's leaf.
struct Lh1Model {
    static constexpr int symbols = 314;
    static constexpr int slots = 627;
    static constexpr int root = 626;

    std::array<int, slots> weight{};
    std::array<bool, slots> isLeaf{};
    std::array<int, slots> link{};
    std::array<int, slots> up{};
    std::array<int, symbols> leafSlot{};

    Lh1Model() {
        for (int x = 0; x < symbols; ++x) {
            isLeaf[x] = true;
            link[x] = x;
            weight[x] = 1;
            leafSlot[x] = x;
        }
        for (int j = symbols; j < slots; ++j) {
            const int c = 2 * (j - symbols);
            isLeaf[j] = false;
            link[j] = c;
            weight[j] = weight[c] + weight[c + 1];
            up[c] = up[c + 1] = j;
        }
    }

    void repair(int s) {
        if (isLeaf[s]) {
            leafSlot[link[s]] = s;
        } else {
            up[link[s]] = up[link[s] + 1] = s;
        }
    }

    void update(int x) {
        if (weight[root] == 32768) rebuild();
        int s = leafSlot[x];
        for (;;) {
            const int w = weight[s];
            int t = s;
            while (t < root && weight[t + 1] == w) ++t;
            if (t > s) {
                std::swap(isLeaf[s], isLeaf[t]);
                std::swap(link[s], link[t]);
                repair(s);
                repair(t);
                s = t;
            }
            weight[s] = w + 1;
            if (s == root) return;
            s = up[s];
        }
    }

    void rebuild() {
        int k = 0;
        for (int s = 0; s < slots; ++s) {
            if (!isLeaf[s]) continue;
            weight[k] = (weight[s] + 1) / 2;
            isLeaf[k] = true;
            link[k] = link[s];
            ++k;
        }
        for (int j = symbols; j < slots; ++j) {
            const int c = 2 * (j - symbols);
            const int f = weight[c] + weight[c + 1];
            int at = j;
            while (weight[at - 1] > f) --at;
            for (int m = j; m > at; --m) {
                weight[m] = weight[m - 1];
                isLeaf[m] = isLeaf[m - 1];
                link[m] = link[m - 1];
            }
            weight[at] = f;
            isLeaf[at] = false;
            link[at] = c;
        }
        for (int s = 0; s < slots; ++s) repair(s);
    }

    // The bits from the root to the symbol's leaf.
    std::string code(int x) const {
        std::string bits;
        for (int s = leafSlot[x]; s != root; s = up[s]) bits.insert(bits.begin(), s == link[up[s]] ? '0' : '1');
        return bits;
    }
};

// The code of the high 6 bits of a position: (bits, length).
inline std::pair<uint32_t, int> lh1PositionCode(uint32_t high) {
    if (high == 0) return {0, 3};
    if (high < 4) return {high + 1, 4};
    if (high < 12) return {high + 6, 5};
    if (high < 24) return {high + 24, 6};
    if (high < 48) return {high + 72, 7};
    return {high + 192, 8};
}

// Codes literals and copies, keeping the bytes they stand for (after 4096
// spaces of history).
class Lh1Writer {
public:
    Lh1Writer& literal(uint8_t byte) {
        symbol(byte);
        text_ += static_cast<char>(byte);
        return *this;
    }
    // length 3 to 60, distance 1 to 4096
    Lh1Writer& copy(int length, int distance) {
        if (length < 3 || length > 60 || distance < 1 || distance > 4096) throw std::logic_error("no such copy");
        symbol(length + 253);
        const auto position = static_cast<uint32_t>(distance - 1);
        const auto [code, bits] = lh1PositionCode(position >> 6);
        out_.value(code, bits).value(position & 63, 6);
        for (int i = 0; i < length; ++i) text_ += text_[text_.size() - static_cast<size_t>(distance)];
        return *this;
    }
    const BitWriter& bits() const { return out_; }
    ByteVector body() const { return out_.bytes(); }
    std::string output() const { return text_.substr(4096); }
    size_t size() const { return text_.size() - 4096; }

private:
    void symbol(int x) {
        out_.bits(model_.code(x));
        model_.update(x);
    }

    Lh1Model model_;
    BitWriter out_;
    std::string text_ = std::string(4096, ' ');
};

// Reads one bit most significant first; -1 past the end.
class BitSource {
public:
    explicit BitSource(const ByteVector& bytes) : bytes_(bytes) {}
    int bit() {
        if (at_ >= bytes_.size() * 8) return -1;
        const int b = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1;
        ++at_;
        return b;
    }
    // n bits as a number, or -1 when they run out
    int64_t bits(int n) {
        if (at_ + static_cast<size_t>(n) > bytes_.size() * 8) return -1;
        int64_t v = 0;
        for (int i = 0; i < n; ++i) v = v * 2 + bit();
        return v;
    }

private:
    const ByteVector& bytes_;
    size_t at_ = 0;
};

// The first `size` bytes of a -lh1- body, fewer when it runs out.
inline std::string lh1Reference(const ByteVector& body, size_t size) {
    Lh1Model model;
    BitSource in(body);
    std::string text(4096, ' ');
    while (text.size() - 4096 < size) {
        int s = Lh1Model::root;
        while (!model.isLeaf[s]) {
            const int b = in.bit();
            if (b < 0) return text.substr(4096);
            s = model.link[s] + b;
        }
        const int x = model.link[s];
        model.update(x);
        if (x < 256) {
            text += static_cast<char>(x);
            continue;
        }
        uint32_t code = 0;
        int length = 0;
        uint32_t high = 64;
        while (high == 64) {
            const int b = in.bit();
            if (b < 0) return text.substr(4096);
            code = code * 2 + static_cast<uint32_t>(b);
            ++length;
            for (uint32_t v = 0; v < 64; ++v) {
                if (lh1PositionCode(v) == std::pair{code, length}) high = v;
            }
        }
        const int64_t low = in.bits(6);
        if (low < 0) return text.substr(4096);
        const size_t distance = high * 64 + static_cast<size_t>(low) + 1;
        for (int i = 0; i < x - 253; ++i) text += text[text.size() - distance];
    }
    return text.substr(4096, size);
}

// ------------------------------------------------------------------ -lz5-

// The -lz5- ring before the first byte, as the format describes it.
inline std::array<uint8_t, 4096> lz5InitialRing() {
    std::array<uint8_t, 4096> ring{};
    size_t at = 0;
    for (int v = 0; v < 256; ++v) {
        for (int i = 0; i < 13; ++i) ring[at++] = static_cast<uint8_t>(v);
    }
    for (int v = 0; v < 256; ++v) ring[at++] = static_cast<uint8_t>(v);
    for (int v = 255; v >= 0; --v) ring[at++] = static_cast<uint8_t>(v);
    for (int i = 0; i < 128; ++i) ring[at++] = 0x00;
    for (int i = 0; i < 110; ++i) ring[at++] = 0x20;
    while (at < 4096) ring[at++] = 0x00;
    return ring;
}

// Codes groups of a flag byte and up to eight items.
class Lz5Writer {
public:
    Lz5Writer& literal(uint8_t byte) {
        item(true);
        bytes_.push_back(byte);
        return *this;
    }
    // position 0 to 4095, length 3 to 18
    Lz5Writer& copy(int position, int length) {
        if (position < 0 || position > 4095 || length < 3 || length > 18) throw std::logic_error("no such copy");
        item(false);
        bytes_.push_back(static_cast<uint8_t>(position & 0xFF));
        bytes_.push_back(static_cast<uint8_t>((position >> 8) << 4 | (length - 3)));
        return *this;
    }
    ByteVector body() const { return bytes_; }

private:
    void item(bool literal) {
        if (inGroup_ == 8) inGroup_ = 0;
        if (inGroup_ == 0) {
            flagAt_ = bytes_.size();
            bytes_.push_back(0);
        }
        if (literal) bytes_[flagAt_] = static_cast<uint8_t>(bytes_[flagAt_] | 1u << inGroup_);
        ++inGroup_;
    }

    ByteVector bytes_;
    size_t flagAt_ = 0;
    int inGroup_ = 0;
};

inline std::string lz5Reference(const ByteVector& body, size_t size) {
    std::array<uint8_t, 4096> ring = lz5InitialRing();
    size_t w = 4078;
    size_t r = 0;
    std::string out;
    const auto put = [&](uint8_t byte) {
        out += static_cast<char>(byte);
        ring[w] = byte;
        w = (w + 1) % 4096;
    };
    while (out.size() < size) {
        if (r >= body.size()) return out;
        const uint8_t flags = body[r++];
        for (int k = 0; k < 8 && out.size() < size; ++k) {
            if ((flags >> k & 1) != 0) {
                if (r >= body.size()) return out;
                put(body[r++]);
            } else {
                if (r + 2 > body.size()) return out;
                const size_t position = body[r] | (body[r + 1] >> 4) << 8;
                const int length = (body[r + 1] & 15) + 3;
                r += 2;
                for (int i = 0; i < length && out.size() < size; ++i)
                    put(ring[(position + static_cast<size_t>(i)) % 4096]);
            }
        }
    }
    return out;
}

// ------------------------------------------------------------------ -lzs-

class LzsWriter {
public:
    LzsWriter& literal(uint8_t byte) {
        out_.bits("1").value(byte, 8);
        return *this;
    }
    // position 0 to 2047, length 2 to 17
    LzsWriter& copy(int position, int length) {
        if (position < 0 || position > 2047 || length < 2 || length > 17) throw std::logic_error("no such copy");
        out_.bits("0").value(static_cast<uint64_t>(position), 11).value(static_cast<uint64_t>(length - 2), 4);
        return *this;
    }
    ByteVector body() const { return out_.bytes(); }

private:
    BitWriter out_;
};

inline std::string lzsReference(const ByteVector& body, size_t size) {
    std::array<uint8_t, 2048> ring;
    ring.fill(0x20);
    size_t w = 2031;
    BitSource in(body);
    std::string out;
    while (out.size() < size) {
        const int64_t flag = in.bits(1);
        if (flag < 0) return out;
        if (flag == 1) {
            const int64_t byte = in.bits(8);
            if (byte < 0) return out;
            out += static_cast<char>(byte);
            ring[w] = static_cast<uint8_t>(byte);
            w = (w + 1) % 2048;
            continue;
        }
        const int64_t position = in.bits(11);
        const int64_t length = position < 0 ? -1 : in.bits(4);
        if (length < 0) return out;
        for (int64_t i = 0; i < length + 2 && out.size() < size; ++i) {
            const uint8_t byte = ring[static_cast<size_t>(position + i) % 2048];
            out += static_cast<char>(byte);
            ring[w] = byte;
            w = (w + 1) % 2048;
        }
    }
    return out;
}

// ------------------------------------------------------------------ decoding

// What a decoder made of one member: its bytes, and the failure that ended
// them ("" for none).
struct MemberBytes {
    std::string bytes;
    std::string failure;
    bool operator==(const MemberBytes&) const = default;
};

// One level-0 member with the method and body given, read through the walk
// (the program's path) with the archive handed out maxRead bytes at a time.
inline MemberBytes walkMember(std::string_view method, const ByteVector& body, uint32_t origSize,
                              size_t maxRead = SIZE_MAX) {
    MemoryStream stream(concat({level0Header(method, "m", static_cast<uint32_t>(body.size()), origSize), body}),
                        maxRead);
    lhx::MemberSequence members(stream);
    MemberBytes m;
    m.failure = failureOf([&] {
        if (!members.next()) throw std::logic_error("no member");
        for (std::span<const uint8_t> piece = members.readData(); !piece.empty(); piece = members.readData()) {
            m.bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }
    });
    if (m.failure == "no failure") m.failure.clear();
    return m;
}

// A decoding's bytes pulled by `next` (nextPiece or nextPieceCarefully) with the
// body in pieces of the given sizes.
template <class Decoding, class Next>
std::string pullAll(const ByteVector& body, int64_t origSize, std::vector<size_t> pieces, Next&& next) {
    ChunkedSource source(body, std::move(pieces));
    Decoding d(origSize);
    std::string out;
    for (std::span<const uint8_t> piece = next(d, source); !piece.empty(); piece = next(d, source)) {
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
    return out;
}

}  // namespace lhatest
