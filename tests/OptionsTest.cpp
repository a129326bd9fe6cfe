#include <gtest/gtest.h>

#include <string>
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

TEST(OptionsParse, RefusesWhatItCannotUse) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "unknown option -x"},
        {{"---"}, "unknown option ---"},
        {{"--list=", "a"}, "option --list takes no argument"},
        {{"--outp=x"}, "unknown option --outp=x"},
        {{"-o"}, "option -o needs an argument"},
        {{"-o", ""}, "option -o needs an argument"},
        {{"--output="}, "option --output needs an argument"},
        {{"-t", "-l"}, "options -l and -t exclude each other"},
        {{"-l", "--", "-x", "-q"}, ""},  // after "--" nothing is an option
    };
    for (const auto& [arguments, error] : cases) {
        EXPECT_EQ(Options::parse(arguments).error, error) << testing::PrintToString(arguments);
    }
}

TEST(OptionsUsage, ListsEveryOptionOnItsOwnLine) {
    const std::string usage = Options::usage();
    for (const char* line : {"\n  -l, --list ", "\n  -t, --test ", "\n  -o, --output DIR ", "\n  -h, --help ",
                             "\n  -V, --version ", "\n  --  "}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(usage.ends_with(".\n"));
}

}  // namespace
