// The fixtures through the C API: every archive of tests/data opened from its
// path, from memory and through the caller's functions, read in pieces of
// every size, each member's bytes against the manifests' SHA-256; the entry
// fields against what the manifests and the fixtures' names say; and the same
// archives behind a self-extracting program's stub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ApiSupport.h"
#include "ArchiveBuilder.h"
#include "Crc16Reference.h"
#include "EndToEndSupport.h"

namespace apitest {
namespace {

using archive::program;

using e2e::ManifestEntry;
using namespace std::string_literals;

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& [archive, members] : e2e::readManifest()) names.push_back(archive);
    return names;
}

std::string testName(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

// ---------------------------------------------------------------------------
// Bytes through every input. Each way covers some of the dimensions (how the
// archive is opened, the size of the callbacks' pieces, whether skip and seek
// are given, lhx_read's buffer size, and whether every member is read), so
// that together they cover each one, without the full cross product.

enum class Open { Path, Memory, Callbacks };

// Read every member whole, or take the members in turn: whole; half, then the
// check of the rest; half, then on to the next; none (lhx_skip).
enum class Pattern { Whole, Mixed };

struct Way {
    const char* name;
    Open open;
    size_t piece;   // callbacks: the most bytes one read hands out
    bool skip;      // callbacks: skip given
    bool seek;      // callbacks: seek and size given
    size_t buffer;  // lhx_read's size
    Pattern pattern;
    uint64_t skipMost = UINT64_MAX;  // callbacks: the most one skip passes over (the rest is read)
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const Way ways[] = {
    {"Path", Open::Path, 0, false, false, 65536, Pattern::Whole},
    {"PathMixed", Open::Path, 0, false, false, 7, Pattern::Mixed},
    {"MemoryByteByByte", Open::Memory, 0, false, false, 1, Pattern::Whole},
    {"Pieces1", Open::Callbacks, 1, false, false, 7, Pattern::Mixed},
    {"Pieces7ShortSkips", Open::Callbacks, 7, true, false, 65536, Pattern::Mixed, 65536},
    {"Pieces64KSkipSeek", Open::Callbacks, 65536, true, true, 7, Pattern::Mixed},
};

class FixtureThroughTheApi : public testing::TestWithParam<std::tuple<std::string, Way>> {};

TEST_P(FixtureThroughTheApi, HandsOutEveryMemberAsListed) {
    const auto& [archive, way] = GetParam();
    const std::vector<ManifestEntry> listed = e2e::readManifest().at(archive);
    const std::string bytes = e2e::readFile(e2e::fixturePath(archive));
    CallbackInput input(bytes);
    input.piece = way.piece;
    input.withSkip = way.skip;
    input.skipMost = way.skipMost;
    input.withSeek = way.seek;
    const Reader reader = way.open == Open::Path     ? Reader(lhx_open_path(e2e::fixturePath(archive).c_str(), nullptr))
                          : way.open == Open::Memory ? openMemory(bytes)
                                                     : input.open();
    ASSERT_NE(reader, nullptr);

    std::vector<char> buffer(way.buffer);
    const auto readUpTo = [&](std::string& into, uint64_t most) {
        while (into.size() < most) {
            const size_t ask = static_cast<size_t>(std::min<uint64_t>(buffer.size(), most - into.size()));
            const ptrdiff_t n = lhx_read(reader.get(), buffer.data(), ask);
            if (n <= 0) return n;
            EXPECT_LE(static_cast<size_t>(n), ask);
            into.append(buffer.data(), static_cast<size_t>(n));
        }
        return static_cast<ptrdiff_t>(1);
    };
    size_t skipped = 0;
    for (size_t i = 0; i < listed.size(); ++i) {
        const ManifestEntry& m = listed[i];
        SCOPED_TRACE(m.path);
        const lhx_entry* entry = nullptr;
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_EQ(lhx_entry_path(entry), slashed(m.path));
        EXPECT_EQ(lhx_entry_size(entry), m.size);
        EXPECT_EQ(lhx_entry_kind(entry), m.isDirectory ? LHX_DIRECTORY : LHX_FILE);
        const int turn = way.pattern == Pattern::Whole ? 0 : static_cast<int>(i % 4);
        std::string content;
        if (turn == 0) {
            ASSERT_EQ(readUpTo(content, UINT64_MAX), 0) << lhx_error(reader.get());
            EXPECT_EQ(content.size(), m.size);
            if (!m.isDirectory) {
                EXPECT_EQ(e2e::sha256Hex(content), m.sha256);
            }
            EXPECT_EQ(lhx_read(reader.get(), buffer.data(), buffer.size()), 0) << "once the member check passed";
        } else if (turn == 1) {
            // The check passes only if the bytes handed out and the rest make up the member.
            ASSERT_GE(readUpTo(content, m.size / 2), 0) << lhx_error(reader.get());
            EXPECT_EQ(lhx_check(reader.get()), 0) << lhx_error(reader.get());
        } else if (turn == 2) {
            ASSERT_GE(readUpTo(content, m.size / 2), 0) << lhx_error(reader.get());
            skipped += m.size - content.size();
        } else {
            EXPECT_EQ(lhx_skip(reader.get()), 0);
            skipped += m.size;
        }
    }
    EXPECT_EQ(lhx_next(reader.get(), nullptr), 0) << lhx_error(reader.get());
    EXPECT_EQ(lhx_error_code(reader.get()), LHX_OK);
    EXPECT_STREQ(lhx_error(reader.get()), "");
    if (way.open == Open::Callbacks && way.skip && skipped > 100000) {
        EXPECT_GT(input.bytesSkipped, 0u) << "bodies not read were passed over by skip";
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, FixtureThroughTheApi,
                         testing::Combine(testing::ValuesIn(fixtureNames()), testing::ValuesIn(ways)),
                         [](const testing::TestParamInfo<FixtureThroughTheApi::ParamType>& info) {
                             return testName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Entry fields. The manifests give path, kind, size and, in MANIFEST-ext.tsv,
// the modification time (the archiver ran on UTC, so MS-DOS times read as
// UTC); MANIFEST-names.tsv the stored name bytes; the fixture's name the
// method and the header level.

std::string unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The stored name bytes of the names fixtures by archive and path; '\\' between directories.
std::map<std::pair<std::string, std::string>, std::string> storedNames() {
    std::map<std::pair<std::string, std::string>, std::string> names;
    for (const std::vector<std::string>& c : e2e::readTsv("MANIFEST-names.tsv")) {
        if (c.size() == 5) names[{c[0], c[1]}] = unhex(c[4]);
    }
    return names;
}

class FixtureEntries : public testing::TestWithParam<std::string> {};

TEST_P(FixtureEntries, SayWhatTheManifestsAndTheArchiveNameSay) {
    const std::string archive = GetParam();
    const std::vector<ManifestEntry> listed = e2e::readManifest().at(archive);
    const auto names = storedNames();
    const int level = archive[archive.find("-level") + 6] - '0';
    // "dirs" and "names" archives are -lh5- ones; -lz4- stores every member as -lh0-.
    const std::string family = archive.substr(0, archive.find('-'));
    const std::string method = family == "dirs" || family == "names" ? "-lh5-"
                               : family == "lz4"                     ? "-lh0-"
                                                                     : "-" + family + "-";
    const std::string bytes = e2e::readFile(e2e::fixturePath(archive));
    const Reader reader = e2e::withTimeZone("UTC", [&] { return openMemory(bytes); });

    size_t compressedMembers = 0;
    for (const ManifestEntry& m : listed) {
        SCOPED_TRACE(m.path);
        const lhx_entry* entry = nullptr;
        ASSERT_EQ(e2e::withTimeZone("UTC", [&] { return lhx_next(reader.get(), &entry); }), 1)
            << lhx_error(reader.get());
        EXPECT_EQ(lhx_entry_path(entry), slashed(m.path));
        EXPECT_EQ(lhx_entry_kind(entry), m.isDirectory ? LHX_DIRECTORY : LHX_FILE);
        EXPECT_EQ(lhx_entry_link_target(entry), nullptr);
        EXPECT_EQ(lhx_entry_size(entry), m.size);
        EXPECT_EQ(lhx_entry_header_level(entry), level);
        if (level == 0) {
            EXPECT_EQ(lhx_entry_os(entry), 0);
        }
        const std::string stored = lhx_entry_method(entry);
        if (m.isDirectory) {
            EXPECT_EQ(stored, "-lhd-");
        } else if (stored != "-lh0-") {
            EXPECT_EQ(stored, method) << "a member is compressed with the archive's method or stored";
            ++compressedMembers;
        }
        const int64_t compressed = lhx_entry_compressed_size(entry);
        if (stored == "-lh0-" || m.isDirectory) {
            EXPECT_EQ(compressed, static_cast<int64_t>(m.size));
        }
        if (stored != "-lh0-" && !m.isDirectory) {
            EXPECT_GT(compressed, 0);
        }
        int64_t mtime = 0;
        if (m.mtime) {
            ASSERT_EQ(lhx_entry_mtime(entry, &mtime), 1);
            EXPECT_EQ(mtime, *m.mtime);
        }

        size_t rawSize = 0;
        const char* raw = lhx_entry_raw_name(entry, &rawSize);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw[rawSize], '\0');
        // A directory name in an extended header has 0xFF between its levels, a
        // byte no name's characters use; the manifest shows '\\' there.
        std::string rawName(raw, rawSize);
        if (level == 0) {
            EXPECT_EQ(rawName.find('\xFF'), std::string::npos);
        }
        std::replace(rawName.begin(), rawName.end(), '\xFF', '\\');
        const auto named = names.find({archive, m.path});
        EXPECT_EQ(rawName, named != names.end() ? named->second : m.path);

        std::string content(m.size, '\0');
        size_t got = 0;
        while (got < content.size()) {
            const ptrdiff_t n = lhx_read(reader.get(), content.data() + got, content.size() - got);
            ASSERT_GT(n, 0) << lhx_error(reader.get());
            got += static_cast<size_t>(n);
        }
        char probe;
        EXPECT_EQ(lhx_read(reader.get(), &probe, 1), 0) << lhx_error(reader.get());
        EXPECT_EQ(lhx_entry_crc16(entry), testcrc::crc16BitByBit(content));
        if (!m.isDirectory) {
            EXPECT_EQ(e2e::sha256Hex(content), m.sha256);
        }
    }
    EXPECT_EQ(lhx_next(reader.get(), nullptr), 0) << lhx_error(reader.get());
    if (family != "lh0" && family != "lz4") {
        EXPECT_GE(compressedMembers, std::min<size_t>(listed.size(), 3));
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, FixtureEntries, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return testName(info.param); });

// A forced decoding that fits gives the same paths as the automatic one; the
// raw mode, and a forced decoding that does not fit, the stored bytes.
TEST(FixtureNames, FollowTheOptions) {
    const auto names = storedNames();
    const auto manifest = e2e::readManifest();
    for (const std::string archive : {"names-cp932-level1.lzh", "names-utf8-level0.lzh", "names-cp932-level2.lzh"}) {
        SCOPED_TRACE(archive);
        const bool cp932 = archive.find("cp932") != std::string::npos;
        const std::string bytes = e2e::readFile(e2e::fixturePath(archive));
        for (const int mode : {LHX_NAMES_RAW, LHX_NAMES_UTF8, LHX_NAMES_CP932}) {
            const lhx_options options{sizeof(lhx_options), mode, LHX_EXECUTABLES_SEARCH, nullptr, 0, 0};
            const Reader reader = openMemory(bytes, &options);
            const bool decoded = (mode == LHX_NAMES_UTF8 && !cp932) || (mode == LHX_NAMES_CP932 && cp932);
            for (const ManifestEntry& m : manifest.at(archive)) {
                const lhx_entry* entry = nullptr;
                ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
                const std::string& stored = names.at({archive, m.path});
                if (mode == LHX_NAMES_CP932 && !cp932) continue;  // UTF-8 bytes may pass as CP932 pairs
                EXPECT_EQ(lhx_entry_path(entry), slashed(decoded ? m.path : stored)) << mode;
            }
            EXPECT_EQ(lhx_next(reader.get(), nullptr), 0);
        }
    }
}

// Every LHX_NAMES_* value on a member named in UTF-16 beside byte names of
// underscores, and on a Mac member whose name is valid CP932 too. The UTF-16
// name holds under every value but raw; the raw name stays the byte fields.
TEST(CraftedNames, EveryModeOfTheLibrary) {
    const std::string mac = "R\x8Esum\x8Es.txt";
    const std::string archive =
        archive::withOsByte(archive::level2Header("-lh0-", 1, 1, testcrc::crc16BitByBit("u"),
                                                  {{0x01, "_.txt"},
                                                   {0x02, "___\xFF"},
                                                   {0x44, std::string("\x16\x04.\0t\0x\0t\0", 10)},
                                                   {0x45, std::string("\x14\x04\x38\x04\x40\x04\xFF\xFF", 8)}}),
                            'M') +
        "u" +
        archive::withOsByte(archive::level2Header("-lh0-", 1, 1, testcrc::crc16BitByBit("m"), {{0x01, mac}}), 'm') +
        "m";
    const struct {
        int mode;
        std::string utf16Path;
        std::string macPath;
    } cases[] = {
        {LHX_NAMES_AUTO, "Дир\\Ж.txt", "R市um市.txt"},     {LHX_NAMES_UTF8, "Дир\\Ж.txt", mac},
        {LHX_NAMES_CP932, "Дир\\Ж.txt", "R市um市.txt"},    {LHX_NAMES_EUC_JP, "Дир\\Ж.txt", mac},
        {LHX_NAMES_LATIN1, "Дир\\Ж.txt", "RŽsumŽs.txt"},   {LHX_NAMES_CP437, "Дир\\Ж.txt", "RÄsumÄs.txt"},
        {LHX_NAMES_MACROMAN, "Дир\\Ж.txt", "Résumés.txt"}, {LHX_NAMES_RAW, "___\\_.txt", mac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const lhx_options options{sizeof(lhx_options), c.mode, LHX_EXECUTABLES_SEARCH, nullptr, 0, 0};
        const Reader reader = openMemory(archive, &options);
        const lhx_entry* entry = nullptr;
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_EQ(lhx_entry_path(entry), slashed(c.utf16Path));
        size_t size = 0;
        const char* raw = lhx_entry_raw_name(entry, &size);
        EXPECT_EQ(std::string(raw, size), "___\xFF_.txt");
        ASSERT_EQ(lhx_next(reader.get(), &entry), 1) << lhx_error(reader.get());
        EXPECT_EQ(lhx_entry_path(entry), slashed(c.macPath));
    }
}

// ---------------------------------------------------------------------------
// Behind a program's stub: the search finds the archive when the input can
// seek; a stream that cannot seek fails clearly, unless executables are read
// as data, from their first byte.

struct Stubbed {
    const char* name;
    const char* fixture;
    std::string stub;
};

void PrintTo(const Stubbed& s, std::ostream* os) { *os << s.name; }

const Stubbed stubbed[] = {
    {"Level0BehindMz", "lh5-level0.lzh", program("MZ", 1600)},
    {"Level1BehindAmiga", "lh6-level1.lzh", program("\0\0\x03\xF3"s, 3333)},
    {"Level2BehindMzAt2048", "lh7-level2.lzh", program("MZ", 2048)},
};

class BehindAStub : public testing::TestWithParam<Stubbed> {};

void expectAsListed(const Walk& walk, const std::string& fixture) {
    const std::vector<ManifestEntry> listed = e2e::readManifest().at(fixture);
    EXPECT_EQ(walk.failure, "");
    ASSERT_EQ(walk.members.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(walk.members[i].line, slashed(listed[i].path));
        EXPECT_EQ(e2e::sha256Hex(walk.members[i].bytes), listed[i].sha256) << listed[i].path;
    }
}

TEST_P(BehindAStub, IsFoundInMemoryAndThroughSeekableCallbacks) {
    const Stubbed& s = GetParam();
    const std::string file = s.stub + e2e::readFile(e2e::fixturePath(s.fixture));

    expectAsListed(walkArchive(openMemory(file).get(), 7), s.fixture);

    CallbackInput input(file);
    input.piece = 7;
    input.withSeek = true;
    expectAsListed(walkArchive(input.open().get()), s.fixture);
}

TEST_P(BehindAStub, NeedsSeekUnlessReadAsData) {
    const Stubbed& s = GetParam();
    const std::string file = s.stub + e2e::readFile(e2e::fixturePath(s.fixture));
    const lhx_options asData{sizeof(lhx_options), LHX_NAMES_AUTO, LHX_EXECUTABLES_AS_DATA, nullptr, 0, 0};

    CallbackInput stream(file);
    stream.withSkip = true;
    const Walk searched = walkArchive(stream.open().get());
    EXPECT_TRUE(searched.members.empty());
    EXPECT_EQ(searched.failure,
              "archive: an executable program, and the input cannot seek to search it for an archive");
    EXPECT_EQ(searched.code, LHX_ERR_IO);

    // From byte 0 the stub is read as a header, whatever the input: it is none.
    CallbackInput fromStart(file);
    fromStart.withSkip = true;
    const Walk data = walkArchive(fromStart.open(&asData).get());
    const Walk dataInMemory = walkArchive(openMemory(file, &asData).get());
    EXPECT_EQ(data.failure, "archive: not an LHA archive");
    EXPECT_EQ(data.code, LHX_ERR_FORMAT);
    EXPECT_EQ(data.failure, dataInMemory.failure);
    EXPECT_EQ(data.lines(), dataInMemory.lines());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BehindAStub, testing::ValuesIn(stubbed),
                         [](const testing::TestParamInfo<Stubbed>& info) { return std::string(info.param.name); });

// A program's signature followed by a short tail: searched, no archive; read
// as data from byte 0, the Amiga signature's first byte is an end marker and
// the archive is empty, through a stream that cannot seek too.
TEST(BehindAStub, ExecutableReadAsDataStartsAtByteZero) {
    const std::string file = program("\0\0\x03\xF3"s, 100);
    const lhx_options asData{sizeof(lhx_options), LHX_NAMES_AUTO, LHX_EXECUTABLES_AS_DATA, nullptr, 0, 0};

    const Walk searched = walkArchive(openMemory(file).get());
    EXPECT_EQ(searched.failure, "archive: no LHA archive found in the first 262144 bytes of this executable");
    EXPECT_EQ(searched.code, LHX_ERR_NO_ARCHIVE);

    CallbackInput stream(file);
    const Reader reader = stream.open(&asData);
    EXPECT_EQ(lhx_next(reader.get(), nullptr), 0) << lhx_error(reader.get());
    EXPECT_EQ(lhx_error_code(reader.get()), LHX_OK);
}

}  // namespace
}  // namespace apitest
