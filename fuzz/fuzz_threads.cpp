// libFuzzer target: static-Huffman members decoded in shares on several
// threads (lib/parallel/ParallelHuffman.h), held to the sequential decoder.
//
// The input is an archive. Its members are walked three times: sequentially,
// and split into tiny shares on 2 and on 4 threads (shares of a few dozen to a
// few hundred bytes, with small stretches, so that the fuzzer's small bodies
// split into many shares, false starts and stops included). Each walk records,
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

std::string walk(Bytes archive, const lhx::SharePlan& plan) {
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
            try {
                for (;;) {
                    const std::span<const uint8_t> piece = members.readData();
                    if (piece.empty()) break;
                    count += piece.size();
                    digest = fuzzsupport::fnv1a(piece, digest);
                    decoded += piece.size();
                    if (decoded > decodedBytesLimit) return record + "limit";
                }
                members.verifyData("m");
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
        const std::string parallel = walk(archive, plan);
        if (parallel != sequential) {
            fuzzsupport::breach(std::to_string(plan.threads) + " threads, shares of " +
                                std::to_string(plan.shareBytes) + " bytes\nsequential:\n" + sequential +
                                "\nparallel:\n" + parallel);
        }
    }
    return 0;
}
