// libFuzzer target: the whole extraction pipeline over an in-memory archive,
// without the file system. Each member's path is built from its header, its
// bytes are decoded and thrown away, and the member check runs on them.
//
// Lha::Error is the normal end of damaged input and ends the run quietly;
// anything else (a crash, a sanitizer report, a leak, another exception) is a
// finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "Lha/Archive.h"
#include "Lha/Error.h"
#include "Lha/Header.h"
#include "Lha/InputBuffer.h"

namespace {

class MemoryStream final : public Lha::InputStream {
public:
    explicit MemoryStream(std::span<const uint8_t> bytes) : rest_(bytes) {}

    size_t read(uint8_t* dst, size_t max) override {
        const size_t n = std::min(max, rest_.size());
        if (n > 0) std::memcpy(dst, rest_.data(), n);
        rest_ = rest_.subspan(n);
        return n;
    }

private:
    std::span<const uint8_t> rest_;
};

// A few hundred bytes can legitimately describe gigabytes of output (a block
// of zero-bit copy tokens, a large original size). Past this much decoded data
// an input has nothing new to show, only time to burn.
constexpr uint64_t decodedBytesLimit = uint64_t{64} << 20;

void extractAll(std::span<const uint8_t> archive) {
    MemoryStream stream(archive);
    Lha::MemberSequence members(stream);
    uint64_t decoded = 0;
    while (members.next()) {
        const Lha::Header& header = members.header();
        const std::string path = Lha::dirPart('\\', header) + Lha::fileNamePart(header);
        for (;;) {
            const std::span<const uint8_t> piece = members.readData();
            if (piece.empty()) break;
            decoded += piece.size();
            if (decoded > decodedBytesLimit) return;
        }
        members.verifyData(path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        extractAll(std::span<const uint8_t>(data, size));
    } catch (const Lha::Error&) {
        // A fatal failure is what the program does with a damaged archive.
    }
    return 0;
}
