// What headers record beyond names, sizes and times, through the C API: every
// accessor on the real archives of tests/data (the values of
// meta/expected-meta.jsonl), the Finder facts once a member is read, the
// amiga_archive option, and the sidecar line and names of Amiga members.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lhx.h"

namespace apitest {
namespace {

// Owns one open archive for the length of a test: the constructor opens it, the destructor closes
// it. Copying is deleted because two copies would close the same handle twice. An entry from
// first() belongs to the reader, so keep the Reader alive while using it.
struct Reader {
    explicit Reader(const std::string& name, const lhx_options* options = nullptr)
        : reader(lhx_open_path((std::string(LHX_TEST_DATA) + "/" + name).c_str(), options)) {}
    ~Reader() { lhx_close(reader); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // Uses EXPECT rather than ASSERT, since ASSERT needs a function returning void. A failed
    // lhx_next is therefore recorded and the caller goes on with whatever entry then holds.
    const lhx_entry* first() {
        const lhx_entry* entry = nullptr;
        EXPECT_EQ(lhx_next(reader, &entry), 1) << lhx_error(reader);
        return entry;
    }
    lhx_reader* reader;
};

// Turns a nullable C string into an optional, so that EXPECT_EQ compares characters instead of
// addresses and keeps a missing value apart from an empty one.
std::optional<std::string> text(const char* value) {
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Adapts the accessors that return 1 and fill a value. With any other result the value is dropped
// and nullopt returned, so one comparison covers both presence and content.
template <class T>
std::optional<T> present(int (*accessor)(const lhx_entry*, T*), const lhx_entry* entry) {
    T value{};
    return accessor(entry, &value) == 1 ? std::optional<T>(value) : std::nullopt;
}

TEST(EntryRecordedFields, OfTheRealArchives) {
    constexpr uint64_t windows2010 = 0x01CA8A9F45440800;
    // The defaults stand for "not recorded": -1 for the integer accessors, nullopt for the others.
    // A row spells out fields only up to the last one its archive carries, so a new field belongs
    // at the end, or the rows shift.
    const struct {
        const char* archive;
        int dos;
        int amiga;
        std::optional<std::string> amigaFlags = {};
        std::optional<std::string> comment = {};
        int os9 = -1;
        std::optional<std::string> os9Flags = {};
        int32_t os2 = -1;
        std::optional<int64_t> os2Created = {}, os2Accessed = {};
        std::optional<uint64_t> windowsCreated = {}, windowsModified = {}, windowsAccessed = {};
    } cases[] = {
        {"amiga-comment-level1.lzh", -1, 0, "----rwed", "This is a comment on the file."},
        {"amiga-protection-level1.lzh", -1, 2, "----rw-d"},
        {"dos-readonly-level0.lzh", 0x21, -1},
        {"os2-times-level3.lzh", 0x20, -1, {}, {}, -1, {}, 0x20, 1322947744, 1322953310},
        {"os9-6809-dirs-level2.lzh", 0x20, -1, {}, {}, 0x0B, "----r-wr"},
        {"os9-68k-level1.lzh", 0x20, -1, {}, {}, 0x27, "--e--ewr"},
        {"windows-times-level2.lzh",
         0x20,
         -1,
         {},
         {},
         -1,
         {},
         -1,
         {},
         {},
         windows2010,
         windows2010,
         0x01D9B84B63F24770},
        {"pmarc-comment-level0.pma", 0x20, -1, {}, "This is a comment attached to the file hello.txt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        Reader r(c.archive);
        const lhx_entry* e = r.first();
        // Ends the whole test, not just this row, because the accessors below would have no entry
        // to describe.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(lhx_entry_dos_attributes(e), c.dos);
        EXPECT_EQ(lhx_entry_amiga_protection(e), c.amiga);
        EXPECT_EQ(text(lhx_entry_amiga_flags(e)), c.amigaFlags);
        size_t size = 0;
        // The comment is built from pointer and size, so a NUL inside it would not cut it short.
        // The rows' comments are plain ASCII, which is why the decoded text below equals the same
        // bytes.
        const char* comment = lhx_entry_comment(e, &size);
        EXPECT_EQ(comment != nullptr ? std::optional<std::string>(std::string(comment, size)) : std::nullopt,
                  c.comment);
        EXPECT_EQ(text(lhx_entry_comment_text(e)), c.comment);
        EXPECT_EQ(lhx_entry_os9_attributes(e), c.os9);
        EXPECT_EQ(text(lhx_entry_os9_flags(e)), c.os9Flags);
        EXPECT_EQ(lhx_entry_os2_attributes(e), c.os2);
        EXPECT_EQ(present(lhx_entry_os2_created, e), c.os2Created);
        EXPECT_EQ(present(lhx_entry_os2_accessed, e), c.os2Accessed);
        EXPECT_EQ(present(lhx_entry_windows_created, e), c.windowsCreated);
        EXPECT_EQ(present(lhx_entry_windows_modified, e), c.windowsModified);
        EXPECT_EQ(present(lhx_entry_windows_accessed, e), c.windowsAccessed);
        EXPECT_EQ(text(lhx_entry_unix_user(e)), std::nullopt);
        EXPECT_EQ(text(lhx_entry_unix_group(e)), std::nullopt);
        EXPECT_EQ(lhx_entry_mac_type(e), nullptr);
    }
    // OS-9/68k: ids, and 0x50 as no Unix mode.
    Reader os9("os9-68k-level1.lzh");
    const lhx_entry* e = os9.first();
    // The ids start at 1, so the zeros expected below must have been written by the accessor.
    uint32_t uid = 1, gid = 1, mode = 0;
    EXPECT_EQ(lhx_entry_unix_owner(e, &uid, &gid), 1);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(gid, 0u);
    EXPECT_EQ(lhx_entry_unix_mode(e, &mode), 0);
}

TEST(EntryRecordedFields, CommentWithoutTextWhenNamesAreRaw) {
    lhx_options options = LHX_OPTIONS_INIT;
    // With raw names nothing is decoded: the comment's bytes remain but its text is null. The null
    // size pointer also shows that the length need not be asked for.
    options.names = LHX_NAMES_RAW;
    Reader r("amiga-comment-level1.lzh", &options);
    const lhx_entry* e = r.first();
    EXPECT_NE(lhx_entry_comment(e, nullptr), nullptr);
    EXPECT_EQ(lhx_entry_comment_text(e), nullptr);
}

TEST(EntryRecordedFields, AmigaArchiveOption) {
    lhx_options options = LHX_OPTIONS_INIT;
    // Without this option the same archive gives 0x21 as MS-DOS attributes and no protection, as
    // in the table above. With it the byte moves to the Amiga side: bit 5 shows p, and bit 0
    // withholds d, since the low four bits deny when set, giving "--p-rwe-".
    options.amiga_archive = 1;
    Reader r("dos-readonly-level0.lzh", &options);
    const lhx_entry* e = r.first();
    EXPECT_EQ(lhx_entry_dos_attributes(e), -1);
    EXPECT_EQ(lhx_entry_amiga_protection(e), 0x21);
    EXPECT_EQ(text(lhx_entry_amiga_flags(e)), "--p-rwe-");
}

TEST(EntryRecordedFields, MacFactsOnceRead) {
    Reader r("macbinary-level2.lzh");
    const lhx_entry* e = r.first();
    EXPECT_EQ(lhx_entry_mac_type(e), nullptr);
    EXPECT_EQ(lhx_entry_mac_finder_flags(e), -1);
    // One byte of data is enough to make the Finder facts appear; before that read they are null
    // and -1.
    char byte = 0;
    ASSERT_EQ(lhx_read(r.reader, &byte, 1), 1) << lhx_error(r.reader);
    EXPECT_EQ(text(lhx_entry_mac_type(e)), "????");
    EXPECT_EQ(text(lhx_entry_mac_creator(e)), "????");
    EXPECT_EQ(lhx_entry_mac_finder_flags(e), 0x0100);
    uint32_t created = 0, modified = 0;
    EXPECT_EQ(lhx_entry_mac_created(e, &created), 1);
    EXPECT_EQ(lhx_entry_mac_modified(e, &modified), 1);
    EXPECT_EQ(created, modified);
    // 2082844800 is the number of seconds from 1904, where the Mac's clock starts, to 1970. The
    // sum 3417526618 fits uint32_t but not int32_t, hence the unsigned suffixes.
    EXPECT_EQ(created, 1334681818u + 2082844800u);  // 2012-04-17 16:56:58 on the Mac's clock
}

TEST(EntryRecordedFields, SidecarLineAndNames) {
    Reader r("amiga-protection-level1.lzh");
    const lhx_entry* e = r.first();
    EXPECT_EQ(text(lhx_entry_uaem_path(e)), "subdir/subdir2/hello.txt");
    const std::string expected = "----rw-d 1980-06-12 21:06:54.00 \n";
    // The result is the full length, here 33, without the NUL and whatever the buffer holds, so a
    // call with no buffer measures the line.
    EXPECT_EQ(lhx_entry_uaem_line(e, 0, nullptr, 0), expected.size());
    // Nine bytes leave room for eight characters and the NUL: "----rw-d".
    char small[9];
    EXPECT_EQ(lhx_entry_uaem_line(e, 0, small, sizeof small), expected.size());
    EXPECT_EQ(std::string(small), expected.substr(0, 8));
    char whole[64];
    EXPECT_EQ(lhx_entry_uaem_line(e, 0, whole, sizeof whole), expected.size());
    EXPECT_EQ(std::string(whole), expected);

    Reader other("os9-68k-level1.lzh");
    const lhx_entry* plain = other.first();
    EXPECT_EQ(lhx_entry_uaem_path(plain), nullptr);
    // A member that is not Amiga's has no line, and the length 0 says so.
    EXPECT_EQ(lhx_entry_uaem_line(plain, 0, whole, sizeof whole), 0u);
}

}  // namespace
}  // namespace apitest
