#include "format/Sfx.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/Crc16.h"
#include "format/Header.h"

namespace lhx {
namespace {

namespace at = HeaderLayout;

// The file as the search reads it: its first bytes kept whole, and one page
// for the reads beyond them, refilled wherever a read lands outside it.
class FileView {
public:
    static constexpr size_t pageCapacity = 8192;
    static constexpr uint64_t pageLeadIn = 64;

    FileView(RandomAccess& file, uint64_t keptBytes) : file_(file), size_(file.size()) {
        head_.resize(static_cast<size_t>(std::min(keptBytes, size_)));
        head_.resize(readFully(0, head_.data(), head_.size()));
    }

    uint64_t size() const { return size_; }

    // Up to max bytes from offset on; at least one unless the file ends there.
    std::span<const uint8_t> piece(uint64_t offset, uint64_t max) {
        if (offset >= size_ || max == 0) return {};
        if (offset < head_.size()) return slice(head_, offset, max);
        if (offset < pageStart_ || offset - pageStart_ >= page_.size()) {
            // A header is read from a few bytes in (its identifier) onwards;
            // starting the page a little before keeps all of it in one page.
            const uint64_t start = std::max<uint64_t>(head_.size(), offset - std::min<uint64_t>(offset, pageLeadIn));
            page_.resize(static_cast<size_t>(std::min<uint64_t>(pageCapacity, size_ - start)));
            page_.resize(readFully(start, page_.data(), page_.size()));
            pageStart_ = start;
        }
        return slice(page_, std::min<uint64_t>(offset - pageStart_, page_.size()), max);
    }

    // The byte at offset, or -1 beyond the end of the file.
    int at(uint64_t offset) {
        const std::span<const uint8_t> p = piece(offset, 1);
        return p.empty() ? -1 : p[0];
    }

    // The little-endian number in `width` bytes at offset, or nothing when the file ends first.
    std::optional<uint64_t> le(uint64_t offset, uint64_t width) {
        uint64_t value = 0;
        for (uint64_t i = 0; i < width; ++i) {
            const int b = at(offset + i);
            if (b < 0) return std::nullopt;
            value |= static_cast<uint64_t>(b) << (8 * i);
        }
        return value;
    }

private:
    static std::span<const uint8_t> slice(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t max) {
        const auto begin = static_cast<size_t>(from);
        const auto length = static_cast<size_t>(std::min<uint64_t>(max, bytes.size() - begin));
        return std::span<const uint8_t>(bytes).subspan(begin, length);
    }

    size_t readFully(uint64_t offset, uint8_t* dst, size_t n) {
        size_t got = 0;
        while (got < n) {
            const size_t more = file_.readAt(offset + got, dst + got, n - got);
            if (more == 0) break;
            got += more;
        }
        return got;
    }

    RandomAccess& file_;
    uint64_t size_;
    std::vector<uint8_t> head_;
    std::vector<uint8_t> page_;
    uint64_t pageStart_ = 0;
};

struct Chain {
    uint64_t end = 0;               // offset in the file just past the terminating size
    uint64_t total = 0;             // the sum of the stated sizes
    std::optional<uint64_t> crcAt;  // where the header CRC of the first 0x00 entry is
};

// Walks the extended headers whose first size field is at `first`: an entry of
// size F holds its type, F - (width + 1) data bytes and the next size field, so
// that field is F bytes after the entry's own. Every size is 0 (the end) or
// leaves room for the type; the whole chain lies in the file and within
// maxSearchedHeader bytes of the header's start.
std::optional<Chain> walkChain(FileView& file, uint64_t headerStart, uint64_t first, uint64_t width) {
    Chain chain;
    for (uint64_t p = first;;) {
        if (p + width - headerStart > maxSearchedHeader) return std::nullopt;
        const std::optional<uint64_t> size = file.le(p, width);
        if (!size) return std::nullopt;
        if (*size == 0) {
            chain.end = p + width;
            return chain;
        }
        if (*size < width + 1) return std::nullopt;
        if (!chain.crcAt && *size - (width + 1) >= 2 && file.at(p + width) == 0x00) chain.crcAt = p + width + 1;
        chain.total += *size;
        p += *size;
    }
}

uint16_t crcOf(FileView& file, uint64_t from, uint64_t to, uint16_t crc) {
    while (from < to) {
        const std::span<const uint8_t> piece = file.piece(from, to - from);
        if (piece.empty()) break;
        crc = crc16Update(crc, piece);
        from += piece.size();
    }
    return crc;
}

// The CRC stored at crcAt equals the CRC-16 of the header's `length` bytes from
// k, computed with the two stored bytes taken as 0.
bool headerCrcHolds(FileView& file, uint64_t k, uint64_t length, uint64_t crcAt) {
    if (length > maxSearchedHeader || k + length > file.size()) return false;
    static constexpr std::array<uint8_t, 2> storedAsZero{};
    uint16_t crc = crcOf(file, k, crcAt, 0);
    crc = crc16Update(crc, storedAsZero);
    crc = crcOf(file, crcAt + storedAsZero.size(), k + length, crc);
    return file.le(crcAt, 2) == crc;
}

// Where a header that passes its checks ends its member, or the first check it fails.
struct HeaderVerdict {
    std::optional<uint64_t> end;  // possibly beyond the end of the file
    std::string_view fault;       // when no end: the check that failed
};

HeaderVerdict faulty(std::string_view fault) { return {std::nullopt, fault}; }

constexpr std::string_view unknownMethod = "unknown compression method";

// Levels 0 and 1: S at offset 0 counts the header's bytes after the first two,
// whose sum is the checksum at offset 1.
HeaderVerdict level01End(FileView& file, uint64_t k, int level, uint64_t sizeAt7) {
    const int s = file.at(k + at::sizeByte);
    const int n = file.at(k + at::nameLength);
    if (n < 0) return faulty("the archive ends inside the header");
    const int64_t smallest = level == 0 ? at::level0ExtensionAfterName(n) - 2 : at::level1ExtensionAfterName(n);
    if (s < smallest) return faulty("the header size is too small for its name");
    const uint64_t fixedEnd = k + static_cast<uint64_t>(s) + 2;
    if (fixedEnd > file.size()) return faulty("the archive ends inside the header");
    unsigned sum = 0;
    for (uint64_t p = k + at::method; p < fixedEnd; ++p) sum += static_cast<unsigned>(file.at(p));
    if (static_cast<int>(sum & 0xFF) != file.at(k + at::checkSum)) return faulty("the header checksum is wrong");
    if (level == 0) return {fixedEnd + sizeAt7, {}};
    // Level 1: the first extended header's size is the fixed part's last field;
    // the skip size at offset 7 covers the chain and the body.
    const std::optional<Chain> chain = walkChain(file, k, fixedEnd - 2, 2);
    if (!chain) return faulty("the extended headers do not end");
    if (sizeAt7 < chain->total) return faulty("the extended headers are larger than the skip size");
    return {fixedEnd + sizeAt7, {}};
}

// Levels 2 and 3: the header size H and the chain, with the header CRC checked
// when the chain holds one; the header spans max(H, end of the chain).
HeaderVerdict level23End(FileView& file, uint64_t k, int level, uint64_t sizeAt7) {
    uint64_t h = 0;
    std::optional<Chain> chain;
    if (level == 2) {
        h = file.le(k + at::sizeByte, 2).value_or(0);
        if (h < static_cast<uint64_t>(at::level2FixedSize)) return faulty("the header size is too small");
        chain = walkChain(file, k, k + at::level2FirstExtSize, 2);
    } else {
        if (file.le(k, 2) != static_cast<uint64_t>(at::level3WordSize)) return faulty("the word size is not 4");
        h = file.le(k + at::level3HeaderSize, 4).value_or(0);
        if (h < static_cast<uint64_t>(at::level3FixedSize)) return faulty("the header size is too small");
        chain = walkChain(file, k, k + at::level3FirstExtSize, 4);
    }
    if (!chain) return faulty("the extended headers do not end");
    const uint64_t length = std::max(h, chain->end - k);
    if (chain->crcAt && !headerCrcHolds(file, k, length, *chain->crcAt)) return faulty("the header CRC is wrong");
    return {k + length + sizeAt7, {}};
}

// Five bytes that name a method the way every identifier does: "-", three
// letters or digits, "-" ("-lh9-"). A header of this form names a method lhx
// may not know; bytes of another form are damage.
bool hasIdentifierForm(std::string_view bytes) {
    const auto letterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return bytes.size() == static_cast<size_t>(at::methodLength) && bytes.front() == '-' && bytes.back() == '-' &&
           std::all_of(bytes.begin() + 1, bytes.end() - 1, letterOrDigit);
}

// The checks of a header at k: its identifier (one of the table's, or with
// anyMethod one of that form), its level, and the level's structure and
// checksum or header CRC.
HeaderVerdict checkHeader(FileView& file, uint64_t k, bool anyMethod) {
    std::array<char, at::methodLength> identifier{};
    for (size_t i = 0; i < identifier.size(); ++i) {
        const int b = file.at(k + at::method + i);
        if (b < 0) return faulty("the archive ends inside the header");
        identifier[i] = static_cast<char>(b);
    }
    const std::string_view method(identifier.data(), identifier.size());
    if (!(anyMethod ? hasIdentifierForm(method) : isMethodIdentifier(method))) {
        return faulty(unknownMethod);
    }
    const int level = file.at(k + at::level);
    const uint64_t sizeAt7 = file.le(k + at::sizeAt7, 4).value_or(0);  // present: it lies before the level
    switch (level) {
    case 0:
    case 1:
        return level01End(file, k, level, sizeAt7);
    case 2:
    case 3:
        return level23End(file, k, level, sizeAt7);
    default:
        return faulty("the header level is unknown");
    }
}

// Where the member whose header is a candidate at k ends (possibly beyond the
// end of the file); nothing when no candidate starts at k.
std::optional<uint64_t> memberEnd(FileView& file, uint64_t k) { return checkHeader(file, k, false).end; }

// Offsets from which the members were found not to reach the end of the file.
// A walk from offset to offset is fixed by the file, so a later walk that lands
// on one of them fails the same way. Each walk keeps its offsets at every
// stride-th step; when the store is full the stride doubles and the offsets off
// the new stride go. A walk that joins a failed one then meets a kept offset
// within one stride, so memory stays fixed and no chain is walked twice beyond
// a stride. The first offset of a walk is never kept: later walks start
// further on and only move forward.
class FailedWalks {
public:
    static constexpr size_t capacity = size_t{1} << 14;

    bool contains(uint64_t offset) const { return steps_.contains(offset); }

    void add(uint64_t offset, uint64_t step) {
        if (step == 0 || step % stride_ != 0) return;
        steps_.emplace(offset, step);
        while (steps_.size() > capacity) {
            stride_ *= 2;
            std::erase_if(steps_, [this](const auto& entry) { return entry.second % stride_ != 0; });
        }
    }

private:
    std::unordered_map<uint64_t, uint64_t> steps_;  // offset -> its step in the walk that reached it
    uint64_t stride_ = 1;
};

bool reachesEnd(FileView& file, uint64_t k, FailedWalks* failed) {
    uint64_t p = k;
    for (uint64_t step = 0;; ++step) {
        if (p == file.size() || (p + 1 == file.size() && file.at(p) == 0x00)) return true;
        if (failed != nullptr) {
            if (failed->contains(p)) return false;
            failed->add(p, step);  // harmless if the walk succeeds: the search then ends
        }
        const std::optional<uint64_t> end = memberEnd(file, p);
        if (!end || *end > file.size()) return false;
        p = *end;
    }
}

}  // namespace

bool isAmigaProgram(std::span<const uint8_t> firstBytes) {
    constexpr std::array<uint8_t, 4> hunkHeader{0x00, 0x00, 0x03, 0xF3};
    return firstBytes.size() >= hunkHeader.size() &&
           std::equal(hunkHeader.begin(), hunkHeader.end(), firstBytes.begin());
}

bool isExecutable(std::span<const uint8_t> firstBytes) {
    static constexpr std::array<std::string_view, 6> signatures{
        std::string_view("MZ"),       std::string_view("\xEB"),
        std::string_view("\xE9"),     std::string_view("\0\0\x03\xF3", 4),
        std::string_view("\x60\x1A"), std::string_view("HU"),
    };
    const auto startsWith = [&firstBytes](std::string_view signature) {
        return firstBytes.size() >= signature.size() &&
               std::equal(signature.begin(), signature.end(), firstBytes.begin(),
                          [](char s, uint8_t b) { return static_cast<uint8_t>(s) == b; });
    };
    // PMarc's programs disguise themselves as a member header: a jump, then "-pms-".
    constexpr std::string_view pmarcProgram("-pms-");
    if (firstBytes.size() >= at::method + at::methodLength &&
        std::equal(pmarcProgram.begin(), pmarcProgram.end(), firstBytes.begin() + at::method,
                   [](char s, uint8_t b) { return static_cast<uint8_t>(s) == b; })) {
        return true;
    }
    if (std::none_of(signatures.begin(), signatures.end(), startsWith)) return false;
    // A member header may begin with a signature's bytes (a level-0 header of
    // S = 235 begins with EB); its identifier tells it apart.
    if (firstBytes.size() < at::method + at::methodLength) return true;
    const std::string_view identifier(reinterpret_cast<const char*>(firstBytes.data() + at::method), at::methodLength);
    return !isMethodIdentifier(identifier);
}

bool isCandidate(RandomAccess& file, uint64_t k) {
    FileView view(file, 0);
    return memberEnd(view, k).has_value();
}

std::optional<uint64_t> candidateEnd(RandomAccess& file, uint64_t k, Identifiers identifiers) {
    FileView view(file, 0);
    return checkHeader(view, k, identifiers == Identifiers::Shaped).end;
}

bool chainComplete(RandomAccess& file, uint64_t k) {
    FileView view(file, 0);
    return reachesEnd(view, k, nullptr);
}

std::optional<uint64_t> findArchiveStart(RandomAccess& file) {
    FileView view(file, archiveSearchLimit);
    FailedWalks failed;
    std::optional<uint64_t> first;
    const uint64_t end = std::min(archiveSearchLimit, view.size());
    for (uint64_t k = 0; k < end; ++k) {
        if (view.at(k + at::method) != '-' || !memberEnd(view, k)) continue;
        if (!first) first = k;
        if (reachesEnd(view, k, &failed)) return k;
    }
    return first;
}

std::optional<std::string> headerFault(RandomAccess& file, uint64_t k, uint64_t left) {
    FileView view(file, 0);
    const HeaderVerdict verdict = checkHeader(view, k, true);
    if (verdict.fault == unknownMethod) {
        std::string identifier;
        for (uint64_t i = 0; i < at::methodLength; ++i) identifier += static_cast<char>(view.at(k + at::method + i));
        return "readHeader: " + std::string(unknownMethod) + " \"" + identifier + "\"";
    }
    if (!verdict.end) return "readHeader: " + std::string(verdict.fault);
    if (*verdict.end - k > left) return std::string("readHeader: the member runs past the end of the archive");
    return std::nullopt;
}

Error noArchiveFound(const std::string& name) {
    return Error(name + ": no LHA archive found in the first " + std::to_string(archiveSearchLimit) +
                     " bytes of this executable",
                 ErrorCode::NoArchive);
}

}  // namespace lhx
