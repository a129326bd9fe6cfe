// A reader after failures and misuse: a fatal failure ends it (every later
// call fails with the same message and the input is not touched again); a
// failure in a member's data stays with that member while lhx_next goes on;
// calls out of order and bad arguments fail with LHX_ERR_USAGE and change
// nothing; a failing input gives LHX_ERR_IO after every byte before it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "ApiSupport.h"
#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace apitest {
namespace {

using archive::level0Header;
using archive::level0Member;
using archive::storedMember;
using namespace std::string_literals;

// The reference checksum from the test support goes into both the headers built here and the
// messages expected, so the two agree without asking the library under test.
uint16_t crcOf(std::string_view bytes) { return testcrc::crc16BitByBit(bytes); }

// Writes a checksum the way the library's message does: 0x2A becomes "0x002A". The mask keeps the
// text at six characters plus the NUL, which fits the eight bytes.
std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// Two intact members that surround a damaged one in the cases below: the first shows that reading
// worked up to the damage, the second whether it goes on behind it. Lambdas use them without a
// capture because they have static storage.
const std::string good = storedMember("good.txt", "good data");
const std::string after = storedMember("after.txt", "after");

// The true bytes of a fixture member (from the stored fixture) and the member as a -lh5- fixture packs it.
struct FixtureMember {
    // Taken from the -lh0- fixture, where the body is stored and so is the content itself.
    std::string content;
    e2e::StoredMember packed;
};

// Reads both fixtures on the first call and keeps them. The case tables name this function only
// inside lambdas, so no fixture is opened while the program's static objects are still being set
// up.
const FixtureMember& lh5Text() {
    static const FixtureMember member{
        e2e::findLevel0Member(e2e::readFile(e2e::fixturePath("lh0-level0.lzh")), "text.txt").body,
        e2e::findLevel0Member(e2e::readFile(e2e::fixturePath("lh5-level0.lzh")), "text.txt")};
    return member;
}

// An empty part passes, so a test that needs at least one byte must check the size as well.
bool isPrefixOf(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

TEST(Version, IsTheHeaders) {
    // Compares the library that was linked with the header that was compiled in; a mismatch of the
    // two fails here.
    EXPECT_EQ(lhx_version_number(), static_cast<unsigned>(LHX_VERSION_NUMBER));
    EXPECT_STREQ(lhx_version_string(), LHX_VERSION_STRING);
}

// The names are part of the stable surface (--json carries them): one per code, none shared.
TEST(ErrorName, NamesEveryCodeOnce) {
    // The last two rows, 9 and -1, are no codes of the interface and must give a name rather than
    // a null pointer.
    const std::pair<int, const char*> names[] = {
        {LHX_OK, "ok"},
        {LHX_ERR_OPEN, "open"},
        {LHX_ERR_NO_ARCHIVE, "no_archive"},
        {LHX_ERR_IO, "io"},
        {LHX_ERR_FORMAT, "format"},
        {LHX_ERR_UNSUPPORTED, "unsupported"},
        {LHX_ERR_CHECK, "check"},
        {LHX_ERR_USAGE, "usage"},
        {LHX_ERR_MEMORY, "memory"},
        {9, "unknown"},
        {-1, "unknown"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(lhx_error_name(code), name) << code;
}

// The initializers and the functions give the same struct, the size set and every field at its default.
TEST(GrowableStructs, InitializersGiveTheDefaultsWithTheSize) {
    lhx_options options;
    // Filling the struct with 0xAB first makes a field that the initializer forgets show up as
    // junk instead of a lucky zero.
    std::memset(&options, 0xAB, sizeof options);
    lhx_options_init(&options);
    const lhx_options initialized = LHX_OPTIONS_INIT;
    EXPECT_EQ(options.struct_size, sizeof(lhx_options));
    // The comparison ends with the field threads, because bytes behind it, such as padding, need
    // not match between the two structs.
    EXPECT_EQ(std::memcmp(&options, &initialized, offsetof(lhx_options, threads) + sizeof options.threads), 0);
    lhx_io io;
    std::memset(&io, 0xAB, sizeof io);
    lhx_io_init(&io);
    EXPECT_EQ(io.struct_size, sizeof(lhx_io));
    EXPECT_EQ(io.read, nullptr);
    EXPECT_EQ(io.size, nullptr);
    // A null pointer must be accepted and ignored; the test passes by getting through both calls.
    lhx_options_init(nullptr);
    lhx_io_init(nullptr);
}

// A caller built against a later header passes a larger struct: the fields
// this version knows are read, the rest left alone.
TEST(GrowableStructs, ALargerStructFromALaterCallerIsRead) {
    // The known struct comes first, so its address is that of the larger struct and the added
    // fields follow it in memory, as they would for a caller with a longer definition.
    struct LaterOptions {
        lhx_options known;
        int added[4];
    } later{};
    later.known = LHX_OPTIONS_INIT;
    // Must come after the assignment above, which sets the size to that of the known struct.
    later.known.struct_size = sizeof later;
    // This field is the proof that the larger struct was read: with default options the same bytes
    // are searched and end in LHX_ERR_NO_ARCHIVE, as ExecutableWithoutArchive shows, while here
    // they give LHX_ERR_FORMAT.
    later.known.executables = LHX_EXECUTABLES_AS_DATA;
    // An executable read as data fails on its first header rather than being searched.
    const std::string program = "MZ" + std::string(5000, 'x');
    Reader asData = openMemory(program, &later.known);
    const lhx_entry* entry = nullptr;
    EXPECT_EQ(lhx_next(asData.get(), &entry), -1);
    EXPECT_EQ(lhx_error_code(asData.get()), LHX_ERR_FORMAT) << lhx_error(asData.get());

    struct LaterIo {
        lhx_io known;
        void* added[4];
    } laterIo{};
    CallbackInput input(good);
    laterIo.known = input.io();
    // As with the options, the larger size replaces the one that came with the copied callbacks.
    laterIo.known.struct_size = sizeof laterIo;
    Reader throughIo(lhx_open_callbacks(&laterIo.known, &input, nullptr));
    EXPECT_EQ(lhx_next(throughIo.get(), &entry), 1) << lhx_error(throughIo.get());
    EXPECT_STREQ(lhx_entry_path(entry), "good.txt");
}

// ---------------------------------------------------------------------------
// Fatal failures: the opening, a header, the input.

// A reader and the input it reads, kept alive together (the reader goes first).
struct Opened {
    // Held through a pointer so that returning or moving an Opened leaves the bytes where the
    // reader found them; a short std::string moved by value would carry its characters to a new
    // address. The order of the fields matters too: they are destroyed from last to first, which
    // closes the reader before its input goes.
    std::unique_ptr<std::string> bytes;
    std::unique_ptr<CallbackInput> input;
    Reader reader;
};

Opened inMemory(std::string bytes) {
    // The reader starts out null and is opened on the next line from the string in its final
    // place, not from the parameter, which is gone after the return.
    Opened o{std::make_unique<std::string>(std::move(bytes)), nullptr, nullptr};
    o.reader = openMemory(*o.bytes);
    return o;
}

// Runs setUp before opening, so that a fault set there already applies to the first bytes the
// library asks for.
Opened throughCallbacks(std::string bytes, const std::function<void(CallbackInput&)>& setUp) {
    Opened o{nullptr, std::make_unique<CallbackInput>(std::move(bytes)), nullptr};
    setUp(*o.input);
    o.reader = o.input->open();
    return o;
}

// For openings that need no input kept alive. With no CallbackInput in the result, the test skips
// its count of read calls.
Opened opened(lhx_reader* reader) { return Opened{nullptr, nullptr, Reader(reader)}; }

// One way to end a reader for good. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct FatalCase {
    const char* name;
    // A function, so that each test opens its own reader when it runs and none is opened while the
    // table is built.
    std::function<Opened()> open;
    int code;
    std::string message;
    size_t membersBefore;    // members handed out before the failure
    bool readBodies = true;  // false: every body is left to lhx_next to pass over
};

// googletest finds this by argument lookup and prints the case's name in place of a dump of the
// struct's bytes.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

const std::string bigContent(300000, 'b');  // more than the reader's input buffer holds

const FatalCase fatalCases[] = {
    {"NoSuchFile", [] { return opened(lhx_open_path("/nonexistent/a.lzh", nullptr)); }, LHX_ERR_OPEN,
     "/nonexistent/a.lzh: open for reading: No such file or directory", 0},
    {"PathIsADirectory", [] { return opened(lhx_open_path(LHX_TEST_DATA, nullptr)); }, LHX_ERR_OPEN,
     LHX_TEST_DATA ": open for reading: Is a directory", 0},
    {"EmptyPath", [] { return opened(lhx_open_path("", nullptr)); }, LHX_ERR_OPEN,
     ": open for reading: No such file or directory", 0},
    {"NullPath", [] { return opened(lhx_open_path(nullptr, nullptr)); }, LHX_ERR_USAGE, "lhx_open_path: no path", 0},
    // A struct merely zeroed has no struct_size: a caller that forgot the initializer.
    {"OptionsWithoutSize",
     [] {
         const lhx_options options{};
         return opened(lhx_open_memory(good.data(), good.size(), &options));
     },
     LHX_ERR_USAGE, "lhx_options: struct_size 0 is too small (lhx_options_init sets it)", 0},
    {"IoWithoutSize",
     [] {
         // This input dies when the lambda returns, though the reader lives on. That works only
         // because the opening fails on the struct size, after which the reader must not call
         // back.
         CallbackInput input(good);
         lhx_io io = input.io();
         // Half the real size stands for a struct too short to be read. The expected message
         // repeats the number, so it is computed from the same expression.
         io.struct_size = sizeof(io) / 2;
         return opened(lhx_open_callbacks(&io, &input, nullptr));
     },
     LHX_ERR_USAGE, "lhx_io: struct_size " + std::to_string(sizeof(lhx_io) / 2) + " is too small (lhx_io_init sets it)",
     0},
    {"NullMemory", [] { return opened(lhx_open_memory(nullptr, 5, nullptr)); }, LHX_ERR_USAGE,
     "lhx_open_memory: no data", 0},
    {"NoReadFunction",
     [] {
         const lhx_io io = LHX_IO_INIT;
         return opened(lhx_open_callbacks(&io, nullptr, nullptr));
     },
     LHX_ERR_USAGE, "lhx_open_callbacks: no read function", 0},
    {"NoFunctions", [] { return opened(lhx_open_callbacks(nullptr, nullptr, nullptr)); }, LHX_ERR_USAGE,
     "lhx_open_callbacks: no read function", 0},
    {"ExecutableWithoutArchive", [] { return inMemory("MZ" + std::string(5000, 'x')); }, LHX_ERR_NO_ARCHIVE,
     "archive: no LHA archive found in the first 262144 bytes of this executable", 0},
    {"HeaderLevel4",
     [] {
         // Byte 20 of the header is its level, the offset the next case's message names as well.
         // The member in front is intact, so one member comes out before the failure.
         std::string bad = storedMember("bad.txt", "xyz");
         bad[20] = 4;
         return inMemory(good + bad + after);
     },
     LHX_ERR_FORMAT, "readHeader: unknown header level 4", 1},
    {"HeaderCutShort", [] { return inMemory(good + storedMember("bad.txt", "xyz").substr(0, 15)); }, LHX_ERR_FORMAT,
     "readHeader: archive ends inside the header level at header offset 20", 1},
    {"ReadFailsAtTheStart", [] { return throughCallbacks(good, [](CallbackInput& in) { in.failReadAt = 0; }); },
     LHX_ERR_IO, "read: the input could not be read", 0},
    // The first fill of the reader's buffer takes the whole first member.
    {"ReadFailsInAHeader",
     [] {
         const std::string first = storedMember("first.txt", std::string(1000, 'f'));
         return throughCallbacks(first + after, [&first](CallbackInput& in) { in.failReadAt = first.size() + 10; });
     },
     LHX_ERR_IO, "read: the input could not be read", 1},
    {"ReadFailsInABody",
     [] {
         // The fault lies about two thirds into the body of 300000 bytes, well past its header. So
         // lhx_next still gives the big member, the second, and the failure is met by lhx_read.
         return throughCallbacks(good + storedMember("big.txt", bigContent) + after,
                                 [](CallbackInput& in) { in.failReadAt = good.size() + 200000; });
     },
     LHX_ERR_IO, "read: the input could not be read", 2},
    {"ReadHandsOutMoreThanAsked",
     [] { return throughCallbacks(good, [](CallbackInput& in) { in.readTooMuch = true; }); }, LHX_ERR_IO,
     "read: the input could not be read", 0},
    {"SkipFails",
     [] {
         // The body is left unread, so lhx_next has to pass over it. Most of its 300000 bytes lie
         // beyond the reader's buffer, which makes it call the skip function, and that fails.
         return throughCallbacks(storedMember("big.txt", bigContent) + after, [](CallbackInput& in) {
             in.withSkip = true;
             in.failSkip = true;
         });
     },
     LHX_ERR_IO, "skip: the input could not be skipped", 1, false},
    {"SeekFailsInTheSearch",
     [] {
         // An executable with a real archive behind it, so a search would succeed if the input
         // could seek. The failure must be reported as one of the input, not as a missing archive.
         return throughCallbacks("MZ" + std::string(5000, 'x') + good, [](CallbackInput& in) {
             in.withSeek = true;
             in.failSeek = true;
         });
     },
     LHX_ERR_IO, "seek: the input could not seek", 0},
};

class FatalFailure : public testing::TestWithParam<FatalCase> {};

// Reads until the case's failure, checks where and how it was reported, then repeats the calls to
// show that nothing moves any more.
TEST_P(FatalFailure, EndsTheReader) {
    const FatalCase& c = GetParam();
    const Opened o = c.open();
    // A failed opening still returns a reader, which carries the error; there would be nowhere to
    // ask for the message otherwise.
    ASSERT_NE(o.reader, nullptr);
    lhx_reader* reader = o.reader.get();

    size_t members = 0;
    const lhx_entry* entry = nullptr;
    int status;
    std::string ignored(65536, '\0');
    while ((status = lhx_next(reader, &entry)) == 1) {
        ++members;
        if (!c.readBodies) continue;
        ptrdiff_t n;
        while ((n = lhx_read(reader, ignored.data(), ignored.size())) > 0) {
        }
        // Leaves the outer loop at once, so that the message checked below is the one lhx_read
        // gave, before a further lhx_next is tried.
        if (n < 0) break;
    }
    EXPECT_EQ(members, c.membersBefore);
    EXPECT_EQ(lhx_error(reader), c.message);
    EXPECT_EQ(lhx_error_code(reader), c.code);

    // Counted after the failure and compared at the end: equal numbers show that the later calls
    // answered from the stored error. Cases without callbacks have nothing to count.
    const uint64_t readCalls = o.input ? o.input->readCalls : 0;
    char buffer[16];
    // Two rounds, because an error that the first call used up would only show in the second.
    for (int round = 0; round < 2; ++round) {
        // A non-null address that is never followed. It lets the check below tell that lhx_next
        // cleared the pointer rather than left it alone.
        entry = reinterpret_cast<const lhx_entry*>(&buffer);
        EXPECT_EQ(lhx_next(reader, &entry), -1);
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(lhx_read(reader, buffer, sizeof buffer), -1);
        // On a working reader a missing buffer is a usage error; here the earlier failure takes
        // precedence, as the unchanged message and code below confirm.
        EXPECT_EQ(lhx_read(reader, nullptr, 0), -1);
        EXPECT_EQ(lhx_check(reader), -1);
        EXPECT_EQ(lhx_skip(reader), -1);
        EXPECT_EQ(lhx_error(reader), c.message);
        EXPECT_EQ(lhx_error_code(reader), c.code);
    }
    if (o.input) {
        EXPECT_EQ(o.input->readCalls, readCalls) << "the input was read after the reader ended";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FatalFailure, testing::ValuesIn(fatalCases),
                         [](const testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// The input fails inside a member's body: every byte that came in before the
// fault is handed out first; a stored body gives exactly those.
TEST(InputFailure, HandsOutTheBytesBeforeIt) {
    const FixtureMember& text = lh5Text();
    struct Case {
        const char* name;
        std::string archive;
        uint64_t failAt;
        std::string content;
        bool exact;
    };
    const std::string stored = storedMember("big.txt", bigContent);
    const std::string packed =
        level0Member("-lh5-", "m.txt", text.packed.body, text.packed.origSize, text.packed.crc16);
    // The stored body is the last 300000 bytes of the archive, so total size minus content size is
    // where it begins, and the fault comes after 150001 bytes of it. The packed case fails halfway
    // through its only member.
    const Case cases[] = {
        {"Stored", good + stored, good.size() + stored.size() - bigContent.size() + 150001, bigContent, true},
        {"Lh5", packed, packed.size() / 2, text.content, false},
    };
    for (const Case& c : cases) {
        // 150001 is 7 * 21428 + 5, so full reads of seven bytes cannot end exactly on the fault;
        // the bytes left over must still come out before the error.
        for (const size_t buffer : {size_t{1}, size_t{7}, size_t{65536}}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(buffer));
            CallbackInput input(c.archive);
            input.failReadAt = c.failAt;
            input.piece = 4096;
            const Reader reader = input.open();
            const Walk walk = walkArchive(reader.get(), buffer);
            // Guards the call of back() below, which is undefined on an empty vector.
            ASSERT_FALSE(walk.members.empty());
            EXPECT_TRUE(walk.inRead);
            EXPECT_EQ(walk.code, LHX_ERR_IO);
            EXPECT_EQ(walk.failure, "read: the input could not be read");
            const std::string& bytes = walk.members.back().bytes;
            EXPECT_TRUE(isPrefixOf(bytes, c.content));
            // A stored body yields one byte for each byte read, so the count is known. How far a
            // packed body gets depends on the decoder, so there a non-empty prefix is enough.
            if (c.exact) {
                EXPECT_EQ(bytes.size(), 150001u);
            } else {
                EXPECT_GT(bytes.size(), 0u);
            }
            EXPECT_EQ(lhx_next(reader.get(), nullptr), -1);
        }
    }
}

// A failure of the input ends the reader, also when the input would read on
// afterwards and when the caller moves on before the failure was reported
// (the bytes before it came first).
TEST(InputFailure, EndsTheReaderThoughTheInputRecovers) {
    const std::string stored = storedMember("big.txt", bigContent);
    const uint64_t bodyAt = good.size() + stored.size() - bigContent.size();
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not yet reported");
        CallbackInput input(good + stored + after);
        // The reader meets the fault 150001 bytes into the big body and would find good input on
        // trying again. A reader that forgot the failure could then go on to the member behind it.
        input.failReadAt = bodyAt + 150001;
        input.failOnce = true;
        input.piece = 4096;
        const Reader reader = input.open();
        ASSERT_EQ(lhx_next(reader.get(), nullptr), 1);
        // Runs the first member to its end and verifies it, so that the failure below cannot stem
        // from it.
        ASSERT_EQ(lhx_check(reader.get()), 0) << lhx_error(reader.get());
        ASSERT_EQ(lhx_next(reader.get(), nullptr), 1);
        std::string buffer(65536, '\0');
        size_t handedOut = 0;
        // Each read must give at least one byte until 150001 have come out. An error reported
        // early stops the test here, and the check after the loop rejects bytes beyond the fault.
        while (handedOut < 150001) {
            const ptrdiff_t n = lhx_read(reader.get(), buffer.data(), buffer.size());
            ASSERT_GT(n, 0) << lhx_error(reader.get());
            handedOut += static_cast<size_t>(n);
        }
        ASSERT_EQ(handedOut, 150001u);
        // In one round the caller sees the error from lhx_read first. In the other it calls
        // lhx_next right after the last good byte, which must then report the failure instead of
        // moving on.
        if (reported) {
            EXPECT_EQ(lhx_read(reader.get(), buffer.data(), buffer.size()), -1);
            EXPECT_EQ(lhx_error_code(reader.get()), LHX_ERR_IO);
        }
        EXPECT_EQ(lhx_next(reader.get(), nullptr), -1);
        EXPECT_EQ(lhx_error_code(reader.get()), LHX_ERR_IO);
        EXPECT_STREQ(lhx_error(reader.get()), "read: the input could not be read");
        // The second attempt fails as well: the first did not use the error up.
        EXPECT_EQ(lhx_next(reader.get(), nullptr), -1);
    }
}

// ---------------------------------------------------------------------------
// Failures in a member's data: they stay with the member.

struct MemberCase {
    // A member that fails by itself. The archive bytes, the content and the message are functions
    // because some of them need the fixtures, which are to be read only when a test runs.
    const char* name;
    std::function<std::string()> member;   // followed by `after` in the archive
    std::function<std::string()> content;  // the member's true bytes: what is handed out is a prefix
    int code;
    // Compared as the beginning of the library's message, which may go on after it.
    std::function<std::string()> message;
};

void PrintTo(const MemberCase& c, std::ostream* os) { *os << c.name; }

// Each row breaks one thing. ChangedByte has the right length but the checksum of "abcd", so all
// four bytes come out before the check fails. ShortBody has the right checksum for its 5 bytes but
// claims 100. The two methods that cannot be decoded expect empty content, and since only an empty
// string is a prefix of that, not one byte may be handed out.
const MemberCase memberCases[] = {
    {"ChangedByte", [] { return level0Member("-lh0-", "c.txt", "abXd", 4, crcOf("abcd")); }, [] { return "abXd"s; },
     LHX_ERR_CHECK,
     [] { return "c.txt: CRC-16 is " + hex16(crcOf("abXd")) + ", the header says " + hex16(crcOf("abcd")); }},
    {"ShortBody", [] { return level0Header("-lh0-", "d\\s.txt", 5, 100, crcOf("short")) + "short"; },
     [] { return "short"s; }, LHX_ERR_CHECK, [] { return "d\\s.txt: 5 bytes written, the header says 100"s; }},
    {"UnsupportedMethod", [] { return level0Member("-lh2-", "u.txt", "xyz", 3, 0); }, [] { return ""s; },
     LHX_ERR_UNSUPPORTED, [] { return "readLHA:not supported compress type:LH2"s; }},
    {"UnknownMethod", [] { return level0Member("-pm3-", "p.txt", "xyz", 3, 0); }, [] { return ""s; },
     LHX_ERR_UNSUPPORTED, [] { return "readHeader: unknown compression method \"-pm3-\""s; }},
    {"CutLh5Body",
     [] {
         // Cuts the packed bytes in half but keeps the original size and checksum, so the decoder
         // runs out of input in the middle of the member.
         const auto& p = lh5Text().packed;
         return level0Member(p.method, "m.txt", p.body.substr(0, p.body.size() / 2), p.origSize, p.crc16);
     },
     [] { return lh5Text().content; }, LHX_ERR_FORMAT, [] { return "readBits: end of list."s; }},
};

class MemberFailure : public testing::TestWithParam<MemberCase> {};

// Places the damaged member between two good ones, reads it to its failure, and checks that the
// failure repeats for this member and is gone with the next.
TEST_P(MemberFailure, StaysWithTheMemberAndNextGoesOn) {
    const MemberCase& c = GetParam();
    const std::string archive = good + c.member() + after;
    const std::string message = c.message();
    // Lives outside the loop: the round with one-byte reads fills it, and the round with the large
    // buffer must hand out the same bytes.
    std::string handedOut;
    for (const size_t bufferSize : {size_t{1}, size_t{65536}}) {
        SCOPED_TRACE(bufferSize);
        const Reader reader = openMemory(archive);
        ASSERT_EQ(lhx_next(reader.get(), nullptr), 1);
        ASSERT_EQ(lhx_check(reader.get()), 0) << lhx_error(reader.get());

        const lhx_entry* entry = nullptr;
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1);
        // Copied before the failure, to be compared afterwards with what the entry then says.
        const std::string path = lhx_entry_path(entry);
        Member member;
        Walk walk;
        // False means that the reading failed. The bytes up to that point are in member, the
        // message and code in walk.
        EXPECT_FALSE(readMember(reader.get(), bufferSize, member, walk));
        EXPECT_TRUE(walk.failure.starts_with(message)) << walk.failure;
        EXPECT_EQ(walk.code, c.code);
        EXPECT_TRUE(isPrefixOf(member.bytes, c.content()));
        // The same bytes whatever the buffer: a failure met inside a piece comes after it.
        if (bufferSize == 1) handedOut = member.bytes;
        EXPECT_EQ(member.bytes, handedOut);

        char buffer[64];
        // Neither call may clear or replace the error: reading and checking twice in turn gives
        // the first message and code each time.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), -1);
            EXPECT_EQ(lhx_error(reader.get()), walk.failure);
            EXPECT_EQ(lhx_error_code(reader.get()), c.code);
            EXPECT_EQ(lhx_check(reader.get()), -1);
            EXPECT_EQ(lhx_error(reader.get()), walk.failure);
            EXPECT_EQ(lhx_error_code(reader.get()), c.code);
        }
        EXPECT_STREQ(lhx_entry_path(entry), path.c_str()) << "the entry lives until the next lhx_next";

        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_STREQ(lhx_entry_path(entry), "after.txt");
        // Proves that lhx_next found the right place although the damaged body was not read
        // properly: path and bytes belong to the member behind it, and then the archive ends
        // normally.
        EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), 5);
        EXPECT_EQ(std::string(buffer, 5), "after");
        EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), 0) << lhx_error(reader.get());
        EXPECT_EQ(lhx_next(reader.get(), &entry), 0) << lhx_error(reader.get());
    }
}

// The member's failure without any lhx_read: lhx_check meets it.
TEST_P(MemberFailure, IsMetByTheCheckAlone) {
    const MemberCase& c = GetParam();
    // No intact member comes first here, so this also shows that an archive opens although its
    // first member is damaged or cannot be decoded.
    const std::string archive = c.member() + after;
    const Reader reader = openMemory(archive);
    ASSERT_EQ(lhx_next(reader.get(), nullptr), 1);
    EXPECT_EQ(lhx_check(reader.get()), -1);
    EXPECT_TRUE(std::string(lhx_error(reader.get())).starts_with(c.message())) << lhx_error(reader.get());
    EXPECT_EQ(lhx_error_code(reader.get()), c.code);
    char byte;
    // After a failed check the bytes cannot be read either; the member stays failed until lhx_next
    // moves on.
    EXPECT_EQ(lhx_read(reader.get(), &byte, 1), -1);
    EXPECT_EQ(lhx_error_code(reader.get()), c.code);
    EXPECT_EQ(lhx_next(reader.get(), nullptr), 1) << lhx_error(reader.get());
    EXPECT_EQ(lhx_check(reader.get()), 0) << lhx_error(reader.get());
}

INSTANTIATE_TEST_SUITE_P(Cases, MemberFailure, testing::ValuesIn(memberCases),
                         [](const testing::TestParamInfo<MemberCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Calls out of order and bad arguments: LHX_ERR_USAGE, and the reading goes
// on as if they had not been made.

const std::string twoMembers = storedMember("one.txt", "first member") + storedMember("two.txt", "second");

// Call this straight after the refused call: the reader keeps one error, and the next failing call
// replaces it.
void expectUsage(lhx_reader* reader, const std::string& message) {
    EXPECT_EQ(lhx_error_code(reader), LHX_ERR_USAGE);
    EXPECT_EQ(lhx_error(reader), message);
}

TEST(OutOfOrder, CallsBeforeTheFirstMember) {
    const Reader reader = openMemory(twoMembers);
    char buffer[64];
    EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), -1);
    expectUsage(reader.get(), "lhx_read: no current member (lhx_next gives one)");
    EXPECT_EQ(lhx_check(reader.get()), -1);
    expectUsage(reader.get(), "lhx_check: no current member (lhx_next gives one)");
    EXPECT_EQ(lhx_skip(reader.get()), -1);
    expectUsage(reader.get(), "lhx_skip: no current member (lhx_next gives one)");

    // The full walk gives both members from the first byte, so the three refused calls neither
    // used up input nor left an error behind.
    const Walk walk = walkArchive(reader.get());
    EXPECT_EQ(walk.lines(), "one.txt\ntwo.txt\n");
    EXPECT_EQ(walk.members[0].bytes, "first member");
    EXPECT_EQ(walk.failure, "");
}

TEST(OutOfOrder, NoBufferChangesNothing) {
    const Reader reader = openMemory(twoMembers);
    ASSERT_EQ(lhx_next(reader.get(), nullptr), 1) << "a NULL entry pointer is allowed";
    char buffer[64];
    // Takes "fir" of the twelve bytes. After the two refused calls the rest must be the nine bytes
    // "st member", which shows that no data was lost in between.
    ASSERT_EQ(lhx_read(reader.get(), buffer, 3), 3);
    EXPECT_EQ(lhx_read(reader.get(), nullptr, 10), -1);
    expectUsage(reader.get(), "lhx_read: no buffer");
    // A size of 0 is refused even with a buffer, because a result of 0 is how lhx_read marks the
    // end of a member.
    EXPECT_EQ(lhx_read(reader.get(), buffer, 0), -1);
    expectUsage(reader.get(), "lhx_read: no buffer");
    EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), 9);
    EXPECT_EQ(std::string(buffer, 9), "st member");
    EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), 0) << lhx_error(reader.get());
}

TEST(OutOfOrder, CallsAfterSkip) {
    const Reader reader = openMemory(twoMembers);
    ASSERT_EQ(lhx_next(reader.get(), nullptr), 1);
    char buffer[64];
    ASSERT_EQ(lhx_read(reader.get(), buffer, 5), 5);
    // Skipping in the middle of a member, after 5 of its 12 bytes, gives the member up. From here
    // until the next lhx_next there is no current member, so reading, checking and even a second
    // skip are usage errors.
    EXPECT_EQ(lhx_skip(reader.get()), 0);
    EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), -1);
    expectUsage(reader.get(), "lhx_read: no current member (lhx_next gives one)");
    EXPECT_EQ(lhx_check(reader.get()), -1);
    EXPECT_EQ(lhx_skip(reader.get()), -1);
    expectUsage(reader.get(), "lhx_skip: no current member (lhx_next gives one)");

    // The walk starts at the second member: the refused calls did not move the reader, and the
    // rest of the skipped body does not leak into what follows.
    const Walk rest = walkArchive(reader.get());
    EXPECT_EQ(rest.lines(), "two.txt\n");
    EXPECT_EQ(rest.members[0].bytes, "second");
    EXPECT_EQ(rest.failure, "");
}

// After the end: lhx_next keeps saying so, the other calls have no member;
// a member that failed earlier changes neither.
TEST(OutOfOrder, CallsAfterTheEnd) {
    for (const bool earlierFailure : {false, true}) {
        SCOPED_TRACE(earlierFailure ? "after a member failure" : "after clean members");
        // The -lh2- member cannot be decoded, so its lhx_check fails; the loop below ignores that
        // result on purpose and walks on to the end.
        const std::string archive =
            earlierFailure ? level0Member("-lh2-", "u.txt", "xyz", 3, 0) + twoMembers : twoMembers;
        const Reader reader = openMemory(archive);
        const lhx_entry* entry = nullptr;
        int status;
        while ((status = lhx_next(reader.get(), &entry)) == 1) lhx_check(reader.get());
        // The status is 0, the regular end, even if a member failed on the way: only a failure of
        // the reader itself would give -1.
        ASSERT_EQ(status, 0) << lhx_error(reader.get());
        char buffer[8];
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), -1);
            expectUsage(reader.get(), "lhx_read: no current member (lhx_next gives one)");
            EXPECT_EQ(lhx_check(reader.get()), -1);
            expectUsage(reader.get(), "lhx_check: no current member (lhx_next gives one)");
            EXPECT_EQ(lhx_skip(reader.get()), -1);
            expectUsage(reader.get(), "lhx_skip: no current member (lhx_next gives one)");
            // Again an address that is never followed, to see the pointer cleared. The usage
            // errors just above must not turn the end of the archive into a failure.
            entry = reinterpret_cast<const lhx_entry*>(&buffer);
            EXPECT_EQ(lhx_next(reader.get(), &entry), 0) << lhx_error(reader.get());
            EXPECT_EQ(entry, nullptr);
        }
    }
}

TEST(OutOfOrder, NullReaderAndEntry) {
    char buffer[8];
    const lhx_entry* entry = nullptr;
    EXPECT_EQ(lhx_next(nullptr, &entry), -1);
    EXPECT_EQ(lhx_read(nullptr, buffer, sizeof buffer), -1);
    EXPECT_EQ(lhx_check(nullptr), -1);
    EXPECT_EQ(lhx_skip(nullptr), -1);
    // Without a reader there is no place for a stored error, yet the message and the code still
    // answer, so a caller may report a failure without testing the handle first.
    EXPECT_STREQ(lhx_error(nullptr), "no reader (NULL)");
    EXPECT_EQ(lhx_error_code(nullptr), LHX_ERR_USAGE);
    lhx_close(nullptr);

    // The sevens are marks: an accessor that has nothing to give must leave the caller's variable
    // as it was, which is checked at the end for seconds and value.
    int64_t seconds = 7;
    uint32_t value = 7;
    size_t size = 7;
    // Without an entry the accessors answer as for a fact that is not recorded: null for text, -1
    // or 0 for numbers, and 0 from those that fill a variable.
    EXPECT_EQ(lhx_entry_path(nullptr), nullptr);
    EXPECT_EQ(lhx_entry_raw_name(nullptr, &size), nullptr);
    EXPECT_EQ(lhx_entry_link_target(nullptr), nullptr);
    EXPECT_EQ(lhx_entry_method(nullptr), nullptr);
    EXPECT_EQ(lhx_entry_kind(nullptr), -1);
    EXPECT_EQ(lhx_entry_size(nullptr), 0u);
    EXPECT_EQ(lhx_entry_compressed_size(nullptr), -1);
    EXPECT_EQ(lhx_entry_mtime(nullptr, &seconds), 0);
    EXPECT_EQ(lhx_entry_crc16(nullptr), -1);
    EXPECT_EQ(lhx_entry_header_level(nullptr), -1);
    EXPECT_EQ(lhx_entry_os(nullptr), -1);
    EXPECT_EQ(lhx_entry_dos_attributes(nullptr), -1);
    EXPECT_EQ(lhx_entry_unix_mode(nullptr, &value), 0);
    EXPECT_EQ(lhx_entry_unix_owner(nullptr, &value, &value), 0);
    EXPECT_EQ(seconds, 7);
    EXPECT_EQ(value, 7u);
}

// Directories and links have no bytes: 0 at once, and the check passes.
TEST(OutOfOrder, MembersWithoutBytes) {
    // Both members use the directory method. The name ending in a backslash is a directory, the
    // one with a bar is a link, and the loop expects them in this order.
    const std::string archive = level0Member("-lhd-", "d\\", "", 0, 0) + level0Member("-lhd-", "l|t", "", 0, 0);
    const Reader reader = openMemory(archive);
    for (const int kind : {LHX_DIRECTORY, LHX_LINK}) {
        const lhx_entry* entry = nullptr;
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_EQ(lhx_entry_kind(entry), kind);
        char buffer[8];
        EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), 0);
        EXPECT_EQ(lhx_check(reader.get()), 0);
        // Unlike lhx_skip, lhx_check keeps the member current, so another read still answers 0
        // instead of a usage error.
        EXPECT_EQ(lhx_read(reader.get(), buffer, sizeof buffer), 0);
    }
    EXPECT_EQ(lhx_next(reader.get(), nullptr), 0);
    EXPECT_EQ(lhx_error_code(reader.get()), LHX_OK);
}

// An empty input is an archive without members; so is the end marker alone.
TEST(OutOfOrder, EmptyArchives) {
    // The s suffix keeps the NUL: the second string holds one zero byte, while a plain literal
    // would have been taken as empty.
    for (const std::string& bytes : {""s, "\0"s}) {
        // A null pointer is valid here because the size is 0; with a size of 5 it is the usage
        // error of the NullMemory case.
        const Reader memory = Reader(lhx_open_memory(bytes.empty() ? nullptr : bytes.data(), bytes.size(), nullptr));
        EXPECT_EQ(lhx_next(memory.get(), nullptr), 0) << lhx_error(memory.get());
        CallbackInput input(bytes);
        const Reader stream = input.open();
        EXPECT_EQ(lhx_next(stream.get(), nullptr), 0) << lhx_error(stream.get());
        EXPECT_EQ(lhx_error_code(stream.get()), LHX_OK);
    }
}

// Only an archive opens: an input whose first header fails a check that the
// walk applies to a header it searches for (the method identifier, the
// checksum or header CRC, sizes within the input) is not one. A PNG file
// reads as a level-0 header of method "NG\r\n\x1a"; its checksum tells.
struct OpeningCase {
    const char* name;
    std::string bytes;
    // For an archive, the number of members lhx_next gives when no body is read.
    int members;                    // -1: not an archive
    const char* fixture = nullptr;  // read instead of bytes, in tests/data
    // Found by argument lookup, as the functions above are; without it googletest would print the
    // raw bytes of the struct.
    friend void PrintTo(const OpeningCase& c, std::ostream* os) { *os << c.name; }
};

// Flipping one bit is sure to give a different checksum, whatever the right one is, and leaves the
// other header bytes alone.
std::string withChecksumBroken(std::string member) {
    member[archive::at::checkSum] = static_cast<char>(member[archive::at::checkSum] ^ 0x01);
    return member;
}

// Takes the parameter through WithParamInterface, not TestWithParam, because EndToEnd already
// brings the test base class and a second one would make it ambiguous.
class Opening : public e2e::EndToEnd, public testing::WithParamInterface<OpeningCase> {};

// The rows up to ChecksumOff must be turned away, the others must open. The PNG bytes need the s
// suffix for the NULs inside them. The cut header ends after 24 bytes, inside the name, as a
// level-0 name starts at byte 22.
const OpeningCase openingCases[] = {
    {"Png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"s, -1},
    {"Text", "Dear reader,\nthis is a plain text file and no archive at all.\n", -1},
    {"TruncatedHeader", storedMember("cut.txt", "data").substr(0, 24), -1},
    {"ChecksumOff", withChecksumBroken(storedMember("a.txt", "data")), -1},
    {"Stored", storedMember("a.txt", "data") + storedMember("b.txt", "more"), 2},
    {"Lh5Fixture", "", 11, "lh5-level0.lzh"},
    // An unknown method opens: its member fails on its own.
    {"UnknownMethod", level0Member("-zz9-", "z.txt", "xyz", 3, crcOf("xyz")), 1},
    // A truncated body is a damaged member, not a foreign file.
    {"TruncatedBody", storedMember("a.txt", "data").substr(0, 30), 1},
};

// Opens the same bytes as a file, from memory and through callbacks, since the verdict must not
// depend on where the input comes from.
TEST_P(Opening, TakesOnlyAFirstHeaderThatPassesEveryCheck) {
    const OpeningCase& c = GetParam();
    const std::string bytes = c.fixture != nullptr ? e2e::readFile(e2e::fixturePath(c.fixture)) : c.bytes;
    const std::filesystem::path file = scratch() / "input.bin";
    e2e::writeFile(file, bytes);
    CallbackInput stream(bytes);
    // Hands the bytes over one at a time, so the check of the first header cannot rely on getting
    // it whole in one read.
    stream.piece = 1;
    // The bytes and the stream are declared before the readers and therefore outlive them.
    const Reader readers[] = {Reader(lhx_open_path(file.c_str(), nullptr)), openMemory(bytes), stream.open()};
    // What the message begins with: the path where there is one, otherwise the word "archive".
    const std::string names[] = {file.string(), "archive", "archive"};
    for (size_t i = 0; i < std::size(readers); ++i) {
        SCOPED_TRACE(names[i]);
        lhx_reader* reader = readers[i].get();
        if (c.members < 0) {
            EXPECT_EQ(lhx_next(reader, nullptr), -1);
            EXPECT_EQ(lhx_error_code(reader), LHX_ERR_FORMAT);
            EXPECT_EQ(lhx_error(reader), names[i] + ": not an LHA archive");
            continue;
        }
        // No body is read, so the members with an unknown method or a truncated body count like
        // sound ones.
        int members = 0;
        while (lhx_next(reader, nullptr) == 1) ++members;
        EXPECT_EQ(members, c.members) << lhx_error(reader);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Opening, testing::ValuesIn(openingCases),
                         [](const testing::TestParamInfo<OpeningCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Fields the fixtures do not carry: Unix mode and owner (extended headers 0x50
// and 0x51, or a level-0 Unix area: time, mode, uid, gid), the MS-DOS
// attributes and the operating-system byte.
TEST(EntryFields, UnixModeOwnerAttributesAndSystem) {
    std::string mode;
    archive::appendLE(mode, 0100644, 2);
    std::string owner;  // gid, then uid
    archive::appendLE(owner, 100, 2);
    archive::appendLE(owner, 1000, 2);
    const std::string level2 =
        archive::level2Header("-lh0-", 1, 1, crcOf("x"), {{0x01, "u.txt"}, {0x50, mode}, {0x51, owner}}) + "x";
    // The level-0 area holds, after two leading bytes, four bytes of time and two each of mode,
    // uid and gid, twelve in total. The order of the ids is the reverse of that in header 0x51
    // above, so mixing them up would swap 501 and 20 or 1000 and 100.
    std::string area{'U', '\0'};
    archive::appendLE(area, 1262304000, 4);
    archive::appendLE(area, 040755, 2);
    archive::appendLE(area, 501, 2);
    archive::appendLE(area, 20, 2);
    std::string level0 = level0Header("-lhd-", "d\\", 0, 0, 0, area);
    // Byte 19 holds the MS-DOS attributes: 0x10 for a directory plus 0x01 for read-only.
    level0[19] = 0x11;  // directory, read-only
    const std::string archive = level2 + level0 + storedMember("p.txt", "p");
    const Reader reader = openMemory(archive);

    struct Expected {
        const char* path;
        int level, os, attributes;
        // -1 leaves the time unchecked for that member.
        int64_t mtime;
        // Without a value the accessor must return 0 and leave the variable at its starting 7;
        // with one it must return 1 and write it.
        std::optional<uint32_t> mode, uid, gid;
    };
    const Expected expected[] = {
        {"u.txt", 2, 'U', 0x20, 1118916303, 0100644, 1000, 100},
        {"d/", 0, 0, 0x11, 1262304000, 040755, 501, 20},
        {"p.txt", 0, 0, 0x20, -1, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        const lhx_entry* entry = nullptr;
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_STREQ(lhx_entry_path(entry), e.path);
        EXPECT_EQ(lhx_entry_header_level(entry), e.level);
        EXPECT_EQ(lhx_entry_os(entry), e.os);
        EXPECT_EQ(lhx_entry_dos_attributes(entry), e.attributes);
        int64_t seconds = 0;
        if (e.mtime >= 0) {
            ASSERT_EQ(lhx_entry_mtime(entry, &seconds), 1);
            EXPECT_EQ(seconds, e.mtime);
        }
        uint32_t value = 7, uid = 7, gid = 7;
        EXPECT_EQ(lhx_entry_unix_mode(entry, &value), e.mode ? 1 : 0);
        EXPECT_EQ(value, e.mode.value_or(7));
        EXPECT_EQ(lhx_entry_unix_owner(entry, &uid, &gid), e.uid ? 1 : 0);
        EXPECT_EQ(uid, e.uid.value_or(7));
        EXPECT_EQ(gid, e.gid.value_or(7));
        EXPECT_EQ(lhx_entry_unix_owner(entry, nullptr, nullptr), e.uid ? 1 : 0) << "uid and gid may be NULL";
    }
}

// The bytes where MS-DOS and Unix archivers keep attributes and a mode hold
// other systems' bits in other archives: Amiga protection bits in the
// attribute byte (OS byte 'A'), OS-9 attributes in extended header 0x50 (OS
// byte 'K'). Neither is reported as what it is not.
std::string withAttributeByte(std::string member, char attributes) {
    member[archive::at::attribute] = attributes;
    return member;
}

TEST(EntryFields, OtherSystemsBitsAreNoMsDosAttributesNorUnixMode) {
    // Two bytes, low one first, so the s suffix is needed to keep the zero.
    const std::string os9Attributes = "\x27\0"s;  // --e--ewr
    const std::string owner = "\0\0\0\0"s;
    // The pairs show that the operating-system byte decides: a2.txt and m.txt differ only in name
    // and in 'A' against 'M', yet just the second has attributes. k.txt carries 0x50 without
    // getting a Unix mode, while its owner from 0x51 counts even though both ids are zero.
    const std::string archive =
        archive::withOsByte(withAttributeByte(archive::level1Stored("a1.txt", {}, "x"), 0x02), 'A') +
        archive::withOsByte(archive::level2Stored({{0x01, "a2.txt"}, {0x40, "\x02\0"s}}, "x"), 'A') +
        archive::withOsByte(archive::level2Stored({{0x01, "m.txt"}, {0x40, "\x02\0"s}}, "x"), 'M') +
        archive::withOsByte(archive::level1Stored("k.txt", {{0x50, os9Attributes}, {0x51, owner}}, "x"), 'K') +
        withAttributeByte(storedMember("p.txt", "x"), 0x02);
    const Reader reader = openMemory(archive);
    struct Expected {
        const char* path;
        int attributes;
        bool mode, owner;
    };
    const Expected expected[] = {
        {"a1.txt", -1, false, false}, {"a2.txt", -1, false, false},  {"m.txt", 0x02, false, false},
        {"k.txt", 0x20, false, true}, {"p.txt", 0x02, false, false},  // level 0 outside an Amiga program: MS-DOS attributes
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        const lhx_entry* entry = nullptr;
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_STREQ(lhx_entry_path(entry), e.path);
        EXPECT_EQ(lhx_entry_dos_attributes(entry), e.attributes);
        uint32_t value = 7;
        EXPECT_EQ(lhx_entry_unix_mode(entry, &value), e.mode ? 1 : 0);
        EXPECT_EQ(lhx_entry_unix_owner(entry, nullptr, nullptr), e.owner ? 1 : 0);
    }
}

// Level 0 has no OS byte: inside an AmigaOS program (hunk signature
// 00 00 03 F3) a member is an Amiga member unless it carries a mark of another
// system: a Unix or OS-9/68k area, an OS-9 area, a method of PMarc's.
TEST(EntryFields, LevelZeroMembersOfAnAmigaProgram) {
    const auto member = [](std::string_view method, std::string_view name, std::string_view area) {
        // The attribute byte is set first and the checksum computed afterwards. In the other order
        // the header would not match its checksum, and the search through the program would pass
        // it by.
        return archive::withChecksum(withAttributeByte(level0Header(method, name, 0, 0, 0, area), 0x02));
    };
    // The areas are recognised by their form, so their lengths matter: 12, 16 and 22 bytes. Each
    // literal holding a NUL has the s suffix, or it would end there.
    const std::string unixArea = "U\0"s + std::string(10, '\0');
    const std::string os9On68kArea = "K\0"s + std::string(14, '\0');
    const std::string os9Area = "9"s + std::string(6, '\0') + "\x0F\0\xCC"s + std::string(12, '\0');
    // The zero byte at the end closes the archive, so the last lhx_next below gives 0.
    const std::string members = member("-lh0-", "plain.txt", "") + member("-lh0-", "unix.txt", unixArea) +
                                member("-lh0-", "k.txt", os9On68kArea) + member("-lh0-", "os9.txt", os9Area) +
                                member("-pm2-", "pm.txt", "") + "\0"s;
    // Filler between the signature and the first member, so the archive has to be searched for: it
    // begins at byte 68 of the Amiga program and at byte 66 of the MS-DOS one.
    const std::string stub(64, '\x4E');
    struct Program {
        const char* name;
        std::string signature;
        int plainAttributes;
    };
    // Only plain.txt depends on the program around it: -1 in the Amiga one, where its byte is
    // protection bits, and 0x02 in the MS-DOS one. The other four keep 0x02 in both because of
    // their marks.
    const Program programs[] = {{"Amiga", "\0\0\x03\xF3"s, -1}, {"MS-DOS", "MZ", 0x02}};
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        const std::string bytes = program.signature + stub + members;
        const Reader reader = openMemory(bytes);
        for (const char* path : {"plain.txt", "unix.txt", "k.txt", "os9.txt", "pm.txt"}) {
            SCOPED_TRACE(path);
            const lhx_entry* entry = nullptr;
            ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
            EXPECT_STREQ(lhx_entry_path(entry), path);
            // The s suffix makes this a comparison of characters; between two char pointers it
            // would compare addresses.
            EXPECT_EQ(lhx_entry_dos_attributes(entry), path == "plain.txt"s ? program.plainAttributes : 0x02);
        }
        EXPECT_EQ(lhx_next(reader.get(), nullptr), 0) << lhx_error(reader.get());
    }
}

TEST(EntryFields, PathHoldingANulByte) {
    // Seven bytes with a NUL as the second. The size accessor must report 7, while a caller that
    // treats the path as a C string sees only "a".
    const std::string name = "a\0b.txt"s;
    const std::string bytes = archive::level2Member("-lh0-", "", name, "x", 1, crcOf("x"));
    const Reader reader = openMemory(bytes);
    const lhx_entry* entry = nullptr;
    ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
    ASSERT_EQ(lhx_entry_path_size(entry), name.size());
    EXPECT_EQ(std::string(lhx_entry_path(entry), lhx_entry_path_size(entry)), name);
    EXPECT_STREQ(lhx_entry_path(entry), "a") << "the C string ends at the NUL";
}

}  // namespace
}  // namespace apitest
