// Readers share nothing: two threads walk archives at the same time, each
// with its own readers (names converted from CP932, times read in the local
// zone, every decoder), and every byte is checked afterwards. The
// ThreadSanitizer run of the unit tests runs this.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "ApiSupport.h"
#include "EndToEndSupport.h"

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

}  // namespace
}  // namespace apitest
