#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"

namespace {

using Options::Mode;

struct Case {
    std::vector<std::string> arguments;
    Mode mode;
    std::string root;
    std::vector<std::string> archives;
};

TEST(OptionsParse, OptionsComeBeforeTheArchiveNames) {
    const Case cases[] = {
        {{}, Mode::Extract, "testout", {}},
        {{"a.lzh", "-l"}, Mode::Extract, "testout", {"a.lzh", "-l"}},
        {{"-l", "a", "-t"}, Mode::List, "testout", {"a", "-t"}},
        {{"--test", "--", "-l", "--"}, Mode::Test, "testout", {"-l", "--"}},
        {{"-", "-l"}, Mode::Extract, "testout", {"-", "-l"}},
        {{"-o", "out", "x"}, Mode::Extract, "out", {"x"}},
        {{"--output", "-l"}, Mode::Extract, "-l", {}},  // the value is taken whatever it looks like
        {{"--output=a=b", "-t"}, Mode::Test, "a=b", {}},
        {{"-o", "first", "--output=second"}, Mode::Extract, "second", {}},
        {{"-l", "-l", "--list"}, Mode::List, "testout", {}},
        {{"--"}, Mode::Extract, "testout", {}},
        {{"-p", "a"}, Mode::Print, "testout", {"a"}},
        {{"--stdout", "-p"}, Mode::Print, "testout", {}},
    };
    for (const Case& c : cases) {
        const Options::CommandLine line = Options::parse(c.arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.settings.mode, c.mode);
        EXPECT_EQ(line.settings.outputRoot, c.root);
        EXPECT_EQ(line.archives, c.archives);
        EXPECT_FALSE(line.settings.help);
        EXPECT_FALSE(line.settings.version);
    }
}

TEST(OptionsParse, HelpAndVersionAreRecordedWithTheRest) {
    const Options::CommandLine line = Options::parse({"-V", "--help", "-o", "d", "a.lzh"});
    EXPECT_TRUE(line.settings.help);
    EXPECT_TRUE(line.settings.version);
    EXPECT_EQ(line.archives, std::vector<std::string>{"a.lzh"});
}

TEST(OptionsParse, NoProgressTurnsTheProgressLineOff) {
    EXPECT_TRUE(Options::parse({"a.lzh"}).settings.progress);
    const Options::CommandLine line = Options::parse({"--no-progress", "-t", "a.lzh"});
    EXPECT_EQ(line.error, "");
    EXPECT_FALSE(line.settings.progress);
    EXPECT_EQ(line.settings.mode, Mode::Test);
    EXPECT_EQ(Options::parse({"--no-progress=1"}).error, "option --no-progress takes no argument");
}

TEST(OptionsParse, PatternsAreKeptInTheirOrder) {
    const Options::CommandLine line =
        Options::parse({"-i", "*.txt", "--exclude=-x", "--include=docs/", "-x", "a*", "--ignore-case", "a.lzh"});
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.settings.select.include, (std::vector<std::string>{"*.txt", "docs/"}));
    EXPECT_EQ(line.settings.select.exclude, (std::vector<std::string>{"-x", "a*"}));
    EXPECT_TRUE(line.settings.select.ignoreCase);
    EXPECT_EQ(line.archives, std::vector<std::string>{"a.lzh"});
    EXPECT_FALSE(Options::parse({"a.lzh"}).settings.select.ignoreCase);
}

TEST(OptionsParse, NamesTakeOneOfFourDecodings) {
    const std::pair<std::vector<std::string>, lhx::NameMode> cases[] = {
        {{"a.lzh"}, lhx::NameMode::Auto},
        {{"--names=auto", "a.lzh"}, lhx::NameMode::Auto},
        {{"--names=utf-8", "a.lzh"}, lhx::NameMode::Utf8},
        {{"--names", "cp932", "a.lzh"}, lhx::NameMode::Cp932},
        {{"--names=cp932", "-l", "--names=raw", "a.lzh"}, lhx::NameMode::Raw},  // the last one counts
        {{"--names=euc-jp", "a.lzh"}, lhx::NameMode::EucJp},
        {{"--names=latin1", "a.lzh"}, lhx::NameMode::Latin1},
        {{"--names=cp437", "a.lzh"}, lhx::NameMode::Cp437},
        {{"--names=macroman", "a.lzh"}, lhx::NameMode::MacRoman},
    };
    for (const auto& [arguments, mode] : cases) {
        const Options::CommandLine line = Options::parse(arguments);
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.settings.names, mode);
        EXPECT_EQ(line.archives, std::vector<std::string>{"a.lzh"});
    }
}

TEST(OptionsParse, OverwriteAttributesAndVerbose) {
    const Options::Settings plain = Options::parse({"a.lzh"}).settings;
    EXPECT_EQ(plain.overwrite, Options::Overwrite::Always);
    EXPECT_TRUE(plain.attributes);
    EXPECT_FALSE(plain.verbose);
    const std::pair<std::vector<std::string>, Options::Overwrite> cases[] = {
        {{"--overwrite=always", "a.lzh"}, Options::Overwrite::Always},
        {{"--overwrite=never", "a.lzh"}, Options::Overwrite::Never},
        {{"--overwrite", "newer", "a.lzh"}, Options::Overwrite::Newer},
        {{"--overwrite=never", "--overwrite=always", "a.lzh"}, Options::Overwrite::Always},  // the last one counts
    };
    for (const auto& [arguments, overwrite] : cases) {
        const Options::CommandLine line = Options::parse(arguments);
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.settings.overwrite, overwrite);
        EXPECT_EQ(line.archives, std::vector<std::string>{"a.lzh"});
    }
    EXPECT_EQ(plain.links, Options::Links::Create);
    EXPECT_EQ(Options::parse({"--links=print", "a.lzh"}).settings.links, Options::Links::Print);
    EXPECT_EQ(Options::parse({"--links=print", "--links", "create"}).settings.links, Options::Links::Create);
    const Options::CommandLine line = Options::parse({"--no-attributes", "-v", "a.lzh"});
    EXPECT_FALSE(line.settings.attributes);
    EXPECT_TRUE(line.settings.verbose);
    EXPECT_TRUE(Options::parse({"--verbose"}).settings.verbose);
}

TEST(OptionsParse, ThreadsDefaultToTheCoresAtMostEight) {
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    EXPECT_EQ(Options::parse({"a.lzh"}).settings.threads, cores);
    EXPECT_EQ(Options::parse({"--threads=1", "a.lzh"}).settings.threads, 1u);
    EXPECT_EQ(Options::parse({"--threads", "64", "a.lzh"}).settings.threads, 64u);
    EXPECT_EQ(Options::parse({"--threads=007", "a.lzh"}).settings.threads, 7u);
}

TEST(OptionsParse, RefusesWhatItCannotUse) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-y"}, "unknown option -y"},
        {{"---"}, "unknown option ---"},
        {{"--list=", "a"}, "option --list takes no argument"},
        {{"--outp=x"}, "unknown option --outp=x"},
        {{"-o"}, "option -o needs an argument"},
        {{"-o", ""}, "option -o needs an argument"},
        {{"--output="}, "option --output needs an argument"},
        {{"-t", "-l"}, "options -l and -t exclude each other"},
        {{"-p", "-t"}, "options -t and -p exclude each other"},
        {{"-l", "--stdout"}, "options -l and -p exclude each other"},
        {{"-i"}, "option -i needs an argument"},
        {{"--include="}, "option --include needs an argument"},
        {{"-x", ""}, "option -x needs an argument"},
        {{"--ignore-case=yes"}, "option --ignore-case takes no argument"},
        {{"--names=utf8"}, "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not utf8"},
        {{"--names=Latin1"},
         "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not Latin1"},
        {{"--names=eucjp"},
         "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not eucjp"},
        {{"--names=CP932"},
         "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not CP932"},
        {{"--names="}, "option --names needs an argument"},
        {{"--names"}, "option --names needs an argument"},
        {{"--name=raw"}, "unknown option --name=raw"},
        {{"--overwrite=Never"}, "option --overwrite takes always, never or newer, not Never"},
        {{"--overwrite"}, "option --overwrite needs an argument"},
        {{"--links=yes"}, "option --links takes create or print, not yes"},
        {{"--no-attributes=1"}, "option --no-attributes takes no argument"},
        {{"-v=1"}, "unknown option -v=1"},
        {{"-l", "--", "-x", "-q"}, ""},  // after "--" nothing is an option
        {{"--json", "a.lzh"}, "option --json needs -l, -t or -c"},
        {{"--json", "-p"}, "option --json needs -l, -t or -c"},
        {{"--json=yes", "-l"}, "option --json takes no argument"},
        {{"--json", "-k", "-t"}, ""},
        {{"--keep-going", "--json", "-l"}, ""},
        {{"--threads=1"}, ""},
        {{"--threads", "64"}, ""},
        {{"--threads=0"}, "option --threads takes a number from 1 to 64, not 0"},
        {{"--threads=+2"}, "option --threads takes a number from 1 to 64, not +2"},
        {{"--threads=2x"}, "option --threads takes a number from 1 to 64, not 2x"},
        {{"--threads=4294967298"}, "option --threads takes a number from 1 to 64, not 4294967298"},
        {{"-j2"}, "unknown option -j2"},
    };
    for (const auto& [arguments, error] : cases) {
        EXPECT_EQ(Options::parse(arguments).error, error) << testing::PrintToString(arguments);
    }
}

TEST(OptionsUsage, ListsEveryOptionOnItsOwnLine) {
    const std::string usage = Options::usage();
    for (const char* line :
         {"\n  -l, --list ", "\n  -t, --test ", "\n  -o, --output DIR ", "\n  -h, --help ", "\n  -V, --version ",
          "\n      --names=MODE ", "\n  --  ", "\n  -p, --stdout ", "\n  -i, --include PATTERN\n",
          "\n  -x, --exclude PATTERN\n", "\n      --ignore-case ", "\n      --no-progress ", "\n      --threads=N "}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(usage.ends_with(".\n"));
}

TEST(OptionsUsage, EndsWithExamplesThatItsOwnParserTakes) {
    const std::string usage = Options::usage();
    const size_t start = usage.find("\nExamples:\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream lines(usage.substr(start + 11));
    size_t examples = 0;
    for (std::string line; std::getline(lines, line) && line.starts_with("  lhx ");) {
        // The command is what stands before the column of its explanation.
        std::istringstream words(line.substr(6, line.find("   ", 6) - 6));
        std::vector<std::string> arguments;
        for (std::string word; words >> word;) arguments.push_back(word == "'*.txt'" ? "*.txt" : word);
        const Options::CommandLine parsed = Options::parse(arguments);
        EXPECT_EQ(parsed.error, "") << line;
        EXPECT_FALSE(parsed.archives.empty()) << line;
        ++examples;
    }
    EXPECT_GE(examples, 3u);
}

}  // namespace
