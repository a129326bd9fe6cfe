// The compression methods a member header can name, in one table: each
// method's identifier in the header ("-lh5-"), the name it is shown by, the
// decoder that reads its bodies and, for the static-Huffman methods, the
// dictionary window and the width of the position table's count field. Every
// other part of the library asks this table; none keeps a list of its own.
//
// Invariant: the rows are in CompType order, one per method, and an
// identifier is five bytes, '-' first and last.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace lhx {

// PM0 to PM2 are PMarc's methods: its archives are LHA archives in everything else.
enum class CompType : uint8_t { LH0, LH1, LH2, LH3, LH4, LH5, LH6, LH7, LZ4, LZ5, LZS, LHD, LHX, PM0, PM1, PM2 };

// What reads a method's bodies.
enum class MethodDecoder : uint8_t {
    None,         // a directory: no body to decode
    Unsupported,  // a method this library does not decode
    Stored,       // the body is the data
    AdaptiveHuffman,
    StaticHuffman,  // in blocks of trees (decode/StaticHuffman.h)
    Lz5,
    Lzs,
    Pm1,
    Pm2,
};

struct Method {
    CompType type;
    std::string_view identifier;  // as in the header: "-lh5-"
    std::string_view displayName;
    MethodDecoder decoder;
    bool pmarc;                // one of PMarc's, whose level-0 extension area is a comment
    int32_t windowSize = 0;    // static Huffman: the dictionary window in bytes
    int32_t positionBits = 0;  // static Huffman: the width of the position table's count field
};

inline constexpr std::array<Method, 16> methods{{
    {CompType::LH0, "-lh0-", "LH0", MethodDecoder::Stored, false},
    {CompType::LH1, "-lh1-", "LH1", MethodDecoder::AdaptiveHuffman, false},
    {CompType::LH2, "-lh2-", "LH2", MethodDecoder::Unsupported, false},
    {CompType::LH3, "-lh3-", "LH3", MethodDecoder::Unsupported, false},
    {CompType::LH4, "-lh4-", "LH4", MethodDecoder::StaticHuffman, false, 4096, 4},
    {CompType::LH5, "-lh5-", "LH5", MethodDecoder::StaticHuffman, false, 8192, 4},
    {CompType::LH6, "-lh6-", "LH6", MethodDecoder::StaticHuffman, false, 65536, 5},
    {CompType::LH7, "-lh7-", "LH7", MethodDecoder::StaticHuffman, false, 65536, 5},
    {CompType::LZ4, "-lz4-", "LZ4", MethodDecoder::Stored, false},
    {CompType::LZ5, "-lz5-", "LZ5", MethodDecoder::Lz5, false},
    {CompType::LZS, "-lzs-", "LZS", MethodDecoder::Lzs, false},
    {CompType::LHD, "-lhd-", "LHD", MethodDecoder::None, false},
    {CompType::LHX, "-lhx-", "LHX", MethodDecoder::StaticHuffman, false, 524288, 5},
    {CompType::PM0, "-pm0-", "PM0", MethodDecoder::Stored, true},
    {CompType::PM1, "-pm1-", "PM1", MethodDecoder::Pm1, true},
    {CompType::PM2, "-pm2-", "PM2", MethodDecoder::Pm2, true},
}};

constexpr const Method& methodOf(CompType type) { return methods[static_cast<size_t>(type)]; }

constexpr bool rowsInOrder() {
    for (size_t k = 0; k < methods.size(); ++k) {
        const std::string_view id = methods[k].identifier;
        if (static_cast<size_t>(methods[k].type) != k || id.size() != 5 || id.front() != '-' || id.back() != '-') {
            return false;
        }
    }
    return true;
}
static_assert(rowsInOrder(), "one row per method, in CompType order");

std::string_view displayName(CompType type);
std::string_view methodIdentifier(CompType type);  // "-lh5-"
CompType toCompType(std::string_view identifier);  // fails for an identifier outside the table
bool isMethodIdentifier(std::string_view bytes);   // one of the table's, exactly ("-pms-" is not)
bool isPmarc(CompType type);
// Whether this library decodes the method's bodies (a directory has none to decode).
bool isDecoded(CompType type);

}  // namespace lhx
