// An archive that lhx -c wrote, read back through the C API: every member's
// path, kind, link target, bytes, time and mode are the tree's.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "EndToEndSupport.h"

namespace apitest {
namespace {

using e2e::SourceEntry;
using Kind = SourceEntry::Kind;

class CreatedArchiveAgainstTheProgram : public e2e::EndToEnd {};

TEST_F(CreatedArchiveAgainstTheProgram, ReadsBackThroughTheApiExactly) {
    const std::vector<SourceEntry> entries = e2e::sourceTree(false);
    e2e::makeSourceTree(scratch() / "src", entries);
    // The archive's name is not taken relative to -C: a.lzh lands in the scratch folder, outside
    // the src tree being packed.
    const e2e::RunResult created = run({"-c", "--method=lh7", "--level=9", "-C", "src", "a.lzh", "."});
    ASSERT_EQ(created.status, 0) << created.err;
    e2e::keepWritten("api-lh7.lzh", scratch() / "a.lzh");

    const std::string archive = e2e::readFile(scratch() / "a.lzh");
    const Reader reader = openMemory(archive);
    ASSERT_TRUE(reader);
    std::map<std::string, const SourceEntry*> expected;
    // Directories are keyed with a trailing slash, the form the reader's paths take: "d" is looked
    // up as "d/". The pointers stay valid because entries is const and outlives the map.
    for (const SourceEntry& e : entries) expected[e.kind == Kind::Directory ? e.path + "/" : e.path] = &e;
    size_t members = 0;
    const lhx_entry* entry = nullptr;
    while (lhx_next(reader.get(), &entry) == 1) {
        ++members;
        const std::string path = lhx_entry_path(entry);
        SCOPED_TRACE(path);
        const auto found = expected.find(path);
        ASSERT_NE(found, expected.end());
        const SourceEntry& e = *found->second;
        const int kind = e.kind == Kind::File ? LHX_FILE : e.kind == Kind::Directory ? LHX_DIRECTORY : LHX_LINK;
        EXPECT_EQ(lhx_entry_kind(entry), kind);
        // Other kinds have a null link target, from which no std::string may be built.
        if (e.kind == Kind::Link) {
            EXPECT_EQ(std::string(lhx_entry_link_target(entry)), e.target);
        }
        int64_t seconds = 0;
        ASSERT_EQ(lhx_entry_mtime(entry, &seconds), 1);
        EXPECT_EQ(seconds, e.time);
        uint32_t mode = 0;
        ASSERT_EQ(lhx_entry_unix_mode(entry, &mode), 1);
        // Windows keeps no permission bits: there the writer's defaults stand.
        if (e.kind != Kind::Link && !e2e::runsWindowsProgram()) {
            // The mask drops the file type bits, so 0100644 compares as 0644.
            EXPECT_EQ(mode & 07777, e.mode);
        }
        Member member;
        Walk walk;
        ASSERT_TRUE(readMember(reader.get(), 4096, member, walk)) << walk.failure;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole file contents.
        EXPECT_TRUE(member.bytes == e.bytes) << "the bytes differ";
    }
    // The loop ends on any result but 1, so the error code tells a clean end from a failure.
    EXPECT_EQ(lhx_error_code(reader.get()), LHX_OK) << lhx_error(reader.get());
    // The lookups catch only members the tree lacks; an entry missing from the archive shows as a
    // lower count.
    EXPECT_EQ(members, entries.size());
}

}  // namespace
}  // namespace apitest
