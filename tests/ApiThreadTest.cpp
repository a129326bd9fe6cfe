// Readers share nothing: two threads walk archives at the same time, each
// with its own readers (names converted from CP932, times read in the local
// zone, every decoder), and every byte is checked afterwards. The
// ThreadSanitizer run of the unit tests runs this.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ApiSupport.h"
#include "ArchiveBuilder.h"
#include "Crc16Reference.h"
#include "EndToEndSupport.h"
#include "TestSupport.h"

namespace apitest {
namespace {

struct Job {
    std::vector<std::string> fixtures;
    bool throughCallbacks;
    std::vector<Walk> walks;
    std::vector<std::vector<int64_t>> mtimes;  // of each fixture's members, -1 where none is given
};

void run(Job& job, std::latch& start) {
    start.arrive_and_wait();
    for (const std::string& fixture : job.fixtures) {
        const std::string bytes = e2e::readFile(e2e::fixturePath(fixture));
        CallbackInput input(bytes);
        input.piece = 7;
        input.withSkip = true;
        const Reader reader =
            job.throughCallbacks ? input.open() : Reader(lhx_open_path(e2e::fixturePath(fixture).c_str(), nullptr));
        Walk walk;
        job.mtimes.emplace_back();
        const lhx_entry* entry = nullptr;
        int status;
        while ((status = lhx_next(reader.get(), &entry)) == 1) {
            int64_t seconds = 0;
            job.mtimes.back().push_back(lhx_entry_mtime(entry, &seconds) == 1 ? seconds : -1);
            Member member;
            member.line = lhx_entry_path(entry);
            if (!readMember(reader.get(), 4096, member, walk)) break;
            walk.members.push_back(std::move(member));
        }
        if (status < 0) walk.failure = lhx_error(reader.get());
        job.walks.push_back(std::move(walk));
    }
}

TEST(Threads, ReadersOnTwoThreadsAtOnce) {
    std::vector<Job> jobs{
        {{"names-cp932-level0.lzh", "lh5-level2.lzh", "lh1-level0.lzh"}, false, {}, {}},
        {{"names-cp932-level1.lzh", "lh7-level1.lzh", "lzs-level0.lzh"}, true, {}, {}},
    };
    // The archiver ran on UTC: its MS-DOS times read as UTC there.
    e2e::withTimeZone("UTC", [&jobs] {
        std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
        std::vector<std::thread> threads;
        for (Job& job : jobs) threads.emplace_back(run, std::ref(job), std::ref(start));
        for (std::thread& t : threads) t.join();
    });

    const auto manifest = e2e::readManifest();
    for (const Job& job : jobs) {
        ASSERT_EQ(job.walks.size(), job.fixtures.size());
        for (size_t f = 0; f < job.fixtures.size(); ++f) {
            SCOPED_TRACE(job.fixtures[f]);
            const Walk& walk = job.walks[f];
            const std::vector<e2e::ManifestEntry>& listed = manifest.at(job.fixtures[f]);
            EXPECT_EQ(walk.failure, "");
            ASSERT_EQ(walk.members.size(), listed.size());
            for (size_t i = 0; i < listed.size(); ++i) {
                EXPECT_EQ(walk.members[i].line, slashed(listed[i].path));
                EXPECT_EQ(e2e::sha256Hex(walk.members[i].bytes), listed[i].sha256) << listed[i].path;
                if (listed[i].mtime) {
                    EXPECT_EQ(job.mtimes[f].at(i), *listed[i].mtime) << listed[i].path;
                }
            }
        }
    }
}

// A reader with threads decodes a member whose body is large enough in pieces
// behind lhx_read: the same bytes, the same failure after the same bytes, and
// the same walk after it, whatever the count. The body is blocks of literals
// of 8-bit codes, so that spoiling a byte of one block's tables or of its
// literals gives a failure of the decoding or of the member check.
TEST(ApiThreads, LargeMembersDecodeAlikeInPiecesAndInSequence) {
    std::mt19937 random(37);
    lhatest::BitWriter bits;
    std::vector<uint64_t> blockStarts;
    std::string content;
    while (bits.size() < uint64_t{9} << 22) {  // 4.5 MiB of body
        blockStarts.push_back(bits.size() / 8);
        lhatest::ByteVector literals(8000);
        for (uint8_t& b : literals) b = static_cast<uint8_t>(random() % 7 == 0 ? random() : 'a' + random() % 16);
        content.append(literals.begin(), literals.end());
        lhatest::literalBlock(bits, literals);
    }
    const lhatest::ByteVector body = bits.bytes();
    const std::string bodyText(body.begin(), body.end());
    const auto archiveOf = [&](std::string spoiledBody, uint16_t crc) {
        return archive::level0Member("-lh5-", "large.bin", spoiledBody, static_cast<uint32_t>(content.size()), crc) +
               archive::storedMember("after.txt", "after") + std::string(1, '\0');
    };
    const uint16_t crc = testcrc::crc16BitByBit(content);
    std::string tablesSpoiled = bodyText;
    tablesSpoiled[blockStarts[blockStarts.size() / 2] + 3] ^= 0x5A;
    std::string literalSpoiled = bodyText;
    literalSpoiled[literalSpoiled.size() * 2 / 3] ^= 0x01;
    const std::vector<std::pair<const char*, std::string>> archives = {
        {"intact", archiveOf(bodyText, crc)},
        {"the header's CRC-16 wrong", archiveOf(bodyText, static_cast<uint16_t>(crc ^ 0x0100))},
        {"a block's tables spoiled", archiveOf(tablesSpoiled, crc)},
        {"a literal spoiled", archiveOf(literalSpoiled, crc)},
        {"cut inside the body", archiveOf(bodyText, crc).substr(0, bodyText.size() / 2)},
    };
    for (const auto& [what, bytes] : archives) {
        SCOPED_TRACE(what);
        const auto walkWith = [&bytes](unsigned threads) {
            lhx_options options = LHX_OPTIONS_INIT;
            options.threads = threads;
            const Reader reader(lhx_open_memory(bytes.data(), bytes.size(), &options));
            return walkArchive(reader.get(), 100000);
        };
        const Walk sequential = walkWith(1);
        if (std::string(what) == "intact") {
            ASSERT_EQ(sequential.failure, "");
            ASSERT_EQ(sequential.members.size(), 2u);
            EXPECT_TRUE(sequential.members[0].bytes == content);
        } else {
            EXPECT_NE(sequential.failure, "");
        }
        for (const unsigned threads : {2u, 4u, 0u}) {
            const Walk inPieces = walkWith(threads);
            EXPECT_EQ(inPieces.failure, sequential.failure) << threads << " threads";
            EXPECT_EQ(inPieces.code, sequential.code) << threads << " threads";
            EXPECT_EQ(inPieces.lines(), sequential.lines()) << threads << " threads";
            ASSERT_EQ(inPieces.members.size(), sequential.members.size()) << threads << " threads";
            for (size_t k = 0; k < inPieces.members.size(); ++k) {
                EXPECT_TRUE(inPieces.members[k].bytes == sequential.members[k].bytes) << threads << " threads";
            }
        }
    }
}

}  // namespace
}  // namespace apitest
