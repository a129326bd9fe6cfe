// libFuzzer target: static-Huffman members decoded in shares on several
// threads (lib/parallel/ParallelHuffman.h), held to the sequential decoder.
//
// The input is an archive. Its members are walked four times: sequentially,
// and split into tiny shares on 2 and on 4 threads (shares of a few dozen to a
// few hundred bytes, with small stretches, so that the fuzzer's small bodies
// split into many shares, false starts and stops included), the last walk
// copying the bytes into buffers and counting them only, as the library's
// reader and the program's writer do while the pieces keep the CRC-16. Each walk records,
// per member, the count and a digest of the bytes handed out and the failure
// that ended it; the three records must be identical, so the failure point
// (the bytes before it) and the message are the sequential ones.
//
// lhx::Error is the normal end of damaged input; a difference between the
// walks aborts, and so does anything else (a crash, a sanitizer report).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decode/Archive.h"
#include "parallel/ParallelHuffman.h"
#include "common/Crc16.h"
#include "common/Error.h"
#include "common/MemoryInput.h"
#include "format/Header.h"
#include "TestSupport.h"
#include "FuzzSupport.h"

namespace {

using Bytes = std::span<const uint8_t>;

// Past this much decoded data an input has nothing new to show.
constexpr uint64_t decodedBytesLimit = uint64_t{16} << 20;

// The member's next bytes: handed out and checked by the walk, or copied into
// `buffer` and checked by the caller, counted only where the decoding keeps the CRC-16.
std::span<const uint8_t> nextBytes(lhx::MemberSequence& members, std::vector<uint8_t>* buffer, lhx::DataCheck& check) {
    if (buffer == nullptr) return members.readData();
    const size_t n = members.readDataInto(*buffer);
    const std::span<const uint8_t> piece(buffer->data(), n);
    if (members.decodingKeepsCrc()) {
        check.count(piece);
    } else {
        check.add(piece);
    }
    return piece;
}

std::string walk(Bytes archive, const lhx::SharePlan& plan, bool intoBuffers = false) {
    lhx::MemoryInput stream(archive, 4096);
    lhx::MemberSequence members(stream);
    const lhx::ShareSplitter splitter(plan);
    members.setSplitter(&splitter);
    std::string record;
    uint64_t decoded = 0;
    try {
        while (members.next()) {
            if (lhx::memberKind(members.header()) != lhx::MemberKind::File) continue;
            uint64_t count = 0;
            uint64_t digest = fuzzsupport::fnv1aStart;
            std::vector<uint8_t> buffer(intoBuffers ? 1000 : 0);
            lhx::DataCheck check;
            try {
                for (;;) {
                    const std::span<const uint8_t> piece = nextBytes(members, intoBuffers ? &buffer : nullptr, check);
                    if (piece.empty()) break;
                    count += piece.size();
                    digest = fuzzsupport::fnv1a(piece, digest);
                    decoded += piece.size();
                    if (decoded > decodedBytesLimit) return record + "limit";
                }
                if (intoBuffers) {
                    members.verifyData("m", check);
                } else {
                    members.verifyData("m");
                }
            } catch (const lhx::Error& e) {
                record += std::to_string(count) + " " + std::to_string(digest) + " " + e.message() + "\n";
                return record;
            }
            record += std::to_string(count) + " " + std::to_string(digest) + "\n";
        }
    } catch (const lhx::Error& e) {
        record += "walk: " + e.message() + "\n";
    }
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes archive(data, size);
    const std::string sequential = walk(archive, lhx::SharePlan{});
    // Share sizes from the input's length, so that the corpus tries many.
    const uint64_t small = 24 + size % 97;
    const lhx::SharePlan plans[] = {{2, small, 0, 4096}, {4, small * 3 + 5, 0, 1 << 16}};
    for (const lhx::SharePlan& plan : plans) {
        for (const bool intoBuffers : {false, true}) {
            if (intoBuffers && plan.threads != 4) continue;
            const std::string parallel = walk(archive, plan, intoBuffers);
            if (parallel != sequential) {
                fuzzsupport::breach(std::to_string(plan.threads) + " threads, shares of " +
                                    std::to_string(plan.shareBytes) + " bytes" + (intoBuffers ? ", into buffers" : "") +
                                    "\nsequential:\n" + sequential + "\nparallel:\n" + parallel);
            }
        }
    }
    return 0;
}
