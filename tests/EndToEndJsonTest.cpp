// --json: every line the program prints is read back by Python's json module
// (tests/json_lines.py), which checks each object's shape and gives its
// fields as tab-separated lines, compared here with the manifests and with
// what the program prints without --json.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "EndToEndSupport.h"

namespace e2e {
namespace {

using archive::withChecksum;

bool havePython() {
    static const bool found = std::system("python3 -c '' >/dev/null 2>&1") == 0;
    return found;
}

// The objects of a run's standard output as json_lines.py gives them, one line
// each; "invalid: ..." for output that is no JSON Lines of the schema.
std::string viaPython(const std::filesystem::path& dir, const RunResult& r) {
    const std::filesystem::path file = dir / "out.jsonl";
    writeFile(file, r.out);
    return commandOutput("python3 '" LHX_TEST_SCRIPTS "/json_lines.py' '" + file.string() + "'");
}

std::string hex(const std::string& bytes) {
    std::string out;
    char two[3];
    for (const char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<uint8_t>(c)));
        out += two;
    }
    return out;
}

// A member line of json_lines.py, without raw_name, link target and message.
std::string memberSummary(const std::string& line) {
    const std::vector<std::string> fields = [&] {
        std::vector<std::string> f;
        for (size_t start = 0;;) {
            const size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) return f;
            start = tab + 1;
        }
    }();
    if (fields.size() < 5) return line;
    return fields[0] + "\t" + fields[1] + "\t" + fields[2] + "\t" + fields[3] + "\t" + fields[4];
}

class Json : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (!havePython()) GTEST_SKIP() << "no python3";
    }
};

class JsonFixture : public Json, public testing::WithParamInterface<std::string> {};

// Every fixture, listed and tested: one object per member as the manifest
// lists it, then the totals, all valid JSON.
TEST_P(JsonFixture, ListsEveryMemberAsTheManifest) {
    const std::string& name = GetParam();
    const std::vector<ManifestEntry> members = readManifest().at(name);
    writeFile(scratch() / name, readFile(fixturePath(name)));
    for (const char* mode : {"-l", "-t"}) {
        const RunResult r = runCreatingNothing({mode, "--json", name});
        EXPECT_EQ(r.status, 0) << mode << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<std::string> lines = linesOf(viaPython(scratch(), r));
        ASSERT_EQ(lines.size(), members.size() + 1) << mode << "\n" << viaPython(scratch(), r);
        uint64_t size = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const ManifestEntry& m = members[i];
            EXPECT_EQ(memberSummary(lines[i]), "member\t" + slashed(m.path) + "\t" +
                                                   (m.isDirectory ? "directory" : "file") + "\t" +
                                                   std::to_string(m.size) + "\tok")
                << mode;
            size += m.size;
        }
        EXPECT_TRUE(
            lines.back().starts_with("totals\t" + std::to_string(members.size()) + "\t" + std::to_string(size) + "\t"))
            << lines.back();
        EXPECT_TRUE(lines.back().ends_with("\t0")) << lines.back();
    }
}

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& [name, members] : readManifest()) names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Manifest, JsonFixture, testing::ValuesIn(fixtureNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

// Names that are no UTF-8 (and a control byte) give valid JSON: U+FFFD in the
// path and the link target, the exact bytes in raw_name.
TEST_F(Json, NamesThatAreNoUtf8) {
    const std::string fileName = "caf\xE9\xFF\x01.txt";
    const std::string linkName = "ln\xFE|t\xFF";
    writeFile(scratch() / "a.lzh",
              storedMember(fileName, "data") + archive::level2Header("-lhd-", 0, 0, 0, {{0x01, linkName}}) + '\0');
    const RunResult r = runCreatingNothing({"-l", "--json", "--names=raw", "a.lzh"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(viaPython(scratch(), r));
    ASSERT_EQ(lines.size(), 3u) << viaPython(scratch(), r);
    EXPECT_EQ(lines[0], "member\tcaf\uFFFD\uFFFD\x01.txt\tfile\t4\tok\t" + hex(fileName) + "\t-\t-\t-");
    EXPECT_EQ(lines[1], "member\tln\uFFFD\tlink\t0\tok\t" + hex(linkName) + "\tt\uFFFD\t-\t-");
}

// -l --json -x: the members left out print nothing and count nowhere.
TEST_F(Json, ListWithAnExclude) {
    writeFile(scratch() / "a.lzh", readFile(fixturePath("lh5-level0.lzh")));
    const RunResult r = runCreatingNothing({"-l", "--json", "-x", "data", "-x", "*.txt", "a.lzh"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = linesOf(viaPython(scratch(), r));
    ASSERT_EQ(lines.size(), 1u) << viaPython(scratch(), r);
    EXPECT_EQ(lines[0], "totals\t0\t0\t0\t0");
    const RunResult some = runCreatingNothing({"-l", "--json", "-x", "data", "-x", "sizes", "a.lzh"});
    EXPECT_EQ(memberSummary(linesOf(viaPython(scratch(), some))[0]), "member\tdeep/a/b/c/leaf.txt\tfile\t500\tok");
    EXPECT_EQ(linesOf(viaPython(scratch(), some)).back().substr(0, 9), "totals\t4\t");
}

const std::string good = storedMember("good.txt", "good data");

std::string withLevel(std::string member, char level) {
    member[20] = level;
    return member;
}

// A failing member: its object says why, as the failure line would; without
// -k an error object ends the output, with -k the walk goes on to the totals.
// Nothing goes to standard error.
TEST_F(Json, TestModeReportsFailuresInTheObjects) {
    const StoredMember packed = findLevel0Member(readFile(fixturePath("lh5-level0.lzh")), "text.txt");
    writeFile(scratch() / "a.lzh",
              good + level0Member(packed.method, "m.bin", packed.body.substr(0, 999), packed.origSize, packed.crc16) +
                  storedMember("after.txt", "after"));
    const RunResult plain = runCreatingNothing({"-t", "a.lzh"});
    ASSERT_EQ(plain.status, 1);
    const std::string message = failureMessage(plain.err);

    const RunResult stopped = runCreatingNothing({"-t", "--json", "a.lzh"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "");
    std::vector<std::string> lines = linesOf(viaPython(scratch(), stopped));
    ASSERT_EQ(lines.size(), 3u) << viaPython(scratch(), stopped);
    EXPECT_EQ(memberSummary(lines[0]), "member\tgood.txt\tfile\t9\tok");
    EXPECT_TRUE(lines[1].ends_with("\terror\t" + hex("m.bin") + "\t-\t" + message + "\tformat")) << lines[1];
    EXPECT_EQ(lines[2], "error\t" + message + "\tformat");

    const RunResult kept = runCreatingNothing({"-t", "-k", "--json", "a.lzh"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "");
    lines = linesOf(viaPython(scratch(), kept));
    ASSERT_EQ(lines.size(), 4u) << viaPython(scratch(), kept);
    EXPECT_EQ(lines[1], linesOf(viaPython(scratch(), stopped))[1]);
    EXPECT_EQ(memberSummary(lines[2]), "member\tafter.txt\tfile\t5\tok");
    EXPECT_TRUE(lines[3].starts_with("totals\t3\t")) << lines[3];
    EXPECT_TRUE(lines[3].ends_with("\t1")) << lines[3];
}

// A header that cannot be read: without -k the walk's failure is the last
// object; with -k, a skipped object and the members behind.
TEST_F(Json, DamagedHeaders) {
    writeFile(scratch() / "a.lzh", good + withLevel(storedMember("bad.txt", "xyz"), '\x07'));
    const RunResult stopped = runCreatingNothing({"-l", "--json", "a.lzh"});
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err, "");
    std::vector<std::string> lines = linesOf(viaPython(scratch(), stopped));
    ASSERT_EQ(lines.size(), 2u) << viaPython(scratch(), stopped);
    EXPECT_EQ(lines[1], "error\treadHeader: unknown header level 7\tformat");

    writeFile(scratch() / "a.lzh", readFile(fixturePath("damaged-two.lzh")));
    const RunResult kept = runCreatingNothing({"-t", "-k", "--json", "a.lzh"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(kept.err, "");
    lines = linesOf(viaPython(scratch(), kept));
    ASSERT_EQ(lines.size(), 7u) << viaPython(scratch(), kept);
    EXPECT_EQ(memberSummary(lines[0]), "member\tdata/runs.dat\tfile\t235600\terror");
    EXPECT_EQ(lines[3], "skipped\t835\t32\treadHeader: unknown header level 255\tformat");
    EXPECT_EQ(memberSummary(lines[5]), "member\ttext.txt\tfile\t113966\tok");
    EXPECT_EQ(lines[6], "totals\t6\t358258\t43379\t2");
}

// Every failure names its kind as lhx_error_name() names the C API's codes.
struct CodeCase {
    const char* name;
    std::function<std::string()> archive;
    std::vector<std::string> args;
    std::string lastObject;  // the last line json_lines.py gives, up to the message; the code follows it
    std::string code;
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

const CodeCase codeCases[] = {
    {"CrcDiffers",
     [] { return good + level0Member("-lh0-", "c.txt", "data", 4, 0x1234); },
     {"-t"},
     "error\tc.txt: CRC-16 is ",
     "check"},
    {"MethodNotDecoded",
     [] { return good + level0Member("-lh9-", "u.txt", "data", 4, 0); },
     {"-t"},
     "error\t",
     "unsupported"},
    {"IncludeMatchesNothing",
     [] { return good; },
     {"-l", "-i", "missing.txt"},
     "error\ta.lzh: no member matches missing.txt",
     "usage"},
    {"ExecutableWithoutArchive",
     [] { return "MZ" + std::string(5000, 'x'); },
     {"-l"},
     "error\ta.lzh: no LHA archive found",
     "no_archive"},
};

class JsonCode : public Json, public testing::WithParamInterface<CodeCase> {};

TEST_P(JsonCode, NamesTheKindOfFailure) {
    const CodeCase& c = GetParam();
    writeFile(scratch() / "a.lzh", c.archive());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "a.lzh"});
    const RunResult r = runCreatingNothing(args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = linesOf(viaPython(scratch(), r));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(c.lastObject)) << lines.back();
    EXPECT_TRUE(lines.back().ends_with("\t" + c.code)) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonCode, testing::ValuesIn(codeCases),
                         [](const testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

TEST_F(Json, NeedsListOrTestMode) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "a.lzh"}, {"-p", "--json", "a.lzh"}, {"--json", "-p", "a.lzh"}}) {
        const RunResult r = runCreatingNothing(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "lhx: option --json needs -l, -t, -c, -r, -u or -d (see lhx --help)\n");
        EXPECT_EQ(r.out, "");
    }
    const RunResult missing = runCreatingNothing({"-l", "--json", "missing.lzh"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(viaPython(scratch(), missing), "not_found\tmissing.lzh\n");
}

}  // namespace
}  // namespace e2e
