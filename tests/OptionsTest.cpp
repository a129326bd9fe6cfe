/*
 * Checks the command-line parser and the help text of Options. The parsing tests hand a list of
 * arguments to Options::parse and compare the CommandLine it returns: an error text that is empty
 * on success, the settings, and the remaining words in archives. Related inputs sit in tables that
 * one loop runs through, so a new rule usually needs only a new row. The usage tests look for
 * fixed line starts in Options::usage and feed its printed examples back to the parser, which ties
 * the help text to what is really accepted. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Options.h"

namespace {

using Options::Mode;

// One accepted command line and what it must give. The arguments leave out the program name, so an
// empty list stands for a call without any arguments.
struct Case {
    std::vector<std::string> arguments;
    Mode mode;
    std::string root;
    std::vector<std::string> archives;
};

// Option reading stops at the first word that is not an option: -l a -t gives Mode::List with a
// and -t both kept as names. A "--" stops it too and is itself dropped, but only the first one, so
// --test -- -l -- leaves -l and --. A lone "-" counts as a name.
TEST(OptionsParse, OptionsComeBeforeTheArchiveNames) {
    // Rows also fix how repeats and values behave: the same mode given twice is no conflict, a
    // later output root replaces an earlier one, and --output=a=b is split at its first equals
    // sign only, giving a=b.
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
        // Every row fails on the same source lines, so the trace is what tells which arguments
        // were being parsed.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.settings.mode, c.mode);
        EXPECT_EQ(line.settings.outputRoot, c.root);
        EXPECT_EQ(line.archives, c.archives);
        // No row asks for help or the version, so both flags must keep their defaults whatever
        // else was given.
        EXPECT_FALSE(line.settings.help);
        EXPECT_FALSE(line.settings.version);
    }
}

// Neither flag ends the parsing: the options and names after them are still read. The d belongs to
// -o, which leaves a.lzh as the only name.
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
    // A flag given a value is refused instead of having the value ignored or read as a yes or no.
    EXPECT_EQ(Options::parse({"--no-progress=1"}).error, "option --no-progress takes no argument");
}

// Short and long spellings add to the same list, in the order given. In --exclude=-x the -x is a
// pattern, while the separate -x after it is the option that takes a*.
TEST(OptionsParse, PatternsAreKeptInTheirOrder) {
    const Options::CommandLine line =
        Options::parse({"-i", "*.txt", "--exclude=-x", "--include=docs/", "-x", "a*", "--ignore-case", "a.lzh"});
    EXPECT_EQ(line.error, "");
    // The extra parentheses are needed: braces do not shield commas from the preprocessor, which
    // would otherwise split the vector into several macro arguments.
    EXPECT_EQ(line.settings.select.include, (std::vector<std::string>{"*.txt", "docs/"}));
    EXPECT_EQ(line.settings.select.exclude, (std::vector<std::string>{"-x", "a*"}));
    EXPECT_TRUE(line.settings.select.ignoreCase);
    EXPECT_EQ(line.archives, std::vector<std::string>{"a.lzh"});
    EXPECT_FALSE(Options::parse({"a.lzh"}).settings.select.ignoreCase);
}

TEST(OptionsParse, NamesTakeOneOfFourDecodings) {
    // The first two rows keep the default and the explicit auto equal. Values are given both after
    // an equals sign and as the next word.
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
        // Shows that a value given as its own word was consumed: if it were not, cp932 would stand
        // here as the first name.
        EXPECT_EQ(line.archives, std::vector<std::string>{"a.lzh"});
    }
}

TEST(OptionsParse, OverwriteAttributesAndVerbose) {
    // Holds the defaults when nothing but an archive is named; the links check further down uses
    // it again.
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
    // The last value counts here too, even when the two are spelled in different forms.
    EXPECT_EQ(Options::parse({"--links=print", "--links", "create"}).settings.links, Options::Links::Create);
    const Options::CommandLine line = Options::parse({"--no-attributes", "-v", "a.lzh"});
    EXPECT_FALSE(line.settings.attributes);
    EXPECT_TRUE(line.settings.verbose);
    EXPECT_TRUE(Options::parse({"--verbose"}).settings.verbose);
}

TEST(OptionsParse, ThreadsDefaultToTheCoresAtMostEight) {
    // hardware_concurrency may return 0 when the count is unknown, and the outer max turns that
    // into 1. With 16 cores the expected default is 8.
    const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    EXPECT_EQ(Options::parse({"a.lzh"}).settings.threads, cores);
    EXPECT_EQ(Options::parse({"--threads=1", "a.lzh"}).settings.threads, 1u);
    // The cap of eight holds for the default only; an explicit number may go up to 64.
    EXPECT_EQ(Options::parse({"--threads", "64", "a.lzh"}).settings.threads, 64u);
    EXPECT_EQ(Options::parse({"--threads=007", "a.lzh"}).settings.threads, 7u);
}

// Compares whole messages, so a change of wording must be made here as well. Rows with an empty
// text are accepted neighbours of refused ones, such as --threads 64 beside --threads=0. When two
// commands clash, the message uses their short letters in a fixed order, not the order typed: -t
// -l and -l --stdout both name -l first.
TEST(OptionsParse, RefusesWhatItCannotUse) {
    // Some rows depend on checks made after all options are read: --names=raw is refused although
    // -c follows it, and --level=5 passes without a writing command because --help is given. Long
    // names must match in full, so --outp is unknown. The thread count 4294967298 is 2 to the
    // power 32 plus 2; cut to 32 bits it would become 2 and slip through, so the range must be
    // checked on the full value.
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
        {{"--json", "a.lzh"}, "option --json needs -l, -t, -c, -r, -u or -d"},
        {{"--json", "-p"}, "option --json needs -l, -t, -c, -r, -u or -d"},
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
        {{"-c"}, "option -c needs the name of the archive to create"},
        {{"-c", "-l", "a.lzh"}, "options -l and -c exclude each other"},
        {{"-p", "--create", "a.lzh"}, "options -p and -c exclude each other"},
        {{"--method=lh5", "a.lzh"}, "option --method needs -c, -r or -u"},
        {{"-C", "d", "-l", "a.lzh"}, "option -C needs -c, -r or -u"},
        {{"--dereference", "a.lzh"}, "option --dereference needs -c, -r or -u"},
        {{"--header-level=1", "a.lzh"}, "option --header-level needs -c, -r or -u"},
        {{"-c", "--method=lh4", "a"}, "option --method takes lh0, lh5, lh6 or lh7, not lh4"},
        {{"-c", "--method=LH5", "a"}, "option --method takes lh0, lh5, lh6 or lh7, not LH5"},
        {{"-c", "--level=0", "a"}, "option --level takes a number from 1 to 9, not 0"},
        {{"-c", "--level=10", "a"}, "option --level takes a number from 1 to 9, not 10"},
        {{"-c", "--header-level=3", "a"}, "option --header-level takes 0, 1 or 2, not 3"},
        {{"-c", "--names=auto", "a"}, "option --names takes utf-8, cp932 or utf-8+utf-16 with -c, not auto"},
        {{"--names=utf-8+utf-16", "a"},
         "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not utf-8+utf-16"},
        {{"--names=raw", "-c", "a"}, "option --names takes utf-8, cp932 or utf-8+utf-16 with -c, not raw"},
        {{"-c", "--json", "--threads=2", "a"}, ""},
        {{"--level=5", "--help"}, ""},
        {{"-r"}, "option -r needs the name of the archive to change"},
        {{"-d", "a.lzh"}, "option -d needs the patterns of the members to delete"},
        {{"-d", "a.lzh", "x"}, ""},
        {{"-c", "-r", "a.lzh"}, "options -c and -r exclude each other"},
        {{"-u", "-t", "a.lzh"}, "options -t and -u exclude each other"},
        {{"-l", "--delete", "a.lzh", "x"}, "options -l and -d exclude each other"},
        {{"-d", "--level=3", "a.lzh", "x"}, "option --level needs -c, -r or -u"},
        {{"-u", "--names=auto", "a"}, "option --names takes utf-8, cp932 or utf-8+utf-16 with -u, not auto"},
        {{"-r", "-h", "--json", "a", "b"}, ""},
    };
    for (const auto& [arguments, error] : cases) {
        // Only the error is compared; what the settings hold after a refusal is left open.
        EXPECT_EQ(Options::parse(arguments).error, error) << testing::PrintToString(arguments);
    }
}

// Options that change meaning with -c are placed before it on purpose, so the parser cannot settle
// them while it reads them.
TEST(OptionsParse, CreateTakesTheArchiveThenThePaths) {
    const Options::CommandLine line =
        Options::parse({"--names=cp932", "-h", "-c", "--method=lh7", "--level=9", "--header-level=0", "-C", "src",
                        "--no-attributes", "a.lzh", "x", "-l"});
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.settings.writing, Options::Writing::Create);
    // The archive and the paths share one list, with the archive first. The -l comes after the
    // first name and so stays a path.
    EXPECT_EQ(line.archives, (std::vector<std::string>{"a.lzh", "x", "-l"}));
    EXPECT_EQ(line.settings.directory, "src");
    // -h before -c is still --dereference once -c is given.
    EXPECT_TRUE(line.settings.dereference);
    EXPECT_FALSE(line.settings.help);
    EXPECT_EQ(line.settings.writer.method, lhx::CompType::LH7);
    EXPECT_EQ(line.settings.writer.level, 9);
    EXPECT_EQ(line.settings.writer.header.level, 0);
    // With -c the value of --names ends up in the writer's header options as a StoredNames,
    // whereas the extracting and listing cases above read settings.names.
    EXPECT_EQ(line.settings.writer.header.names, lhx::StoredNames::Cp932);
    EXPECT_FALSE(line.settings.writer.header.attributes);

    // The defaults: -lh5-, the encoder's level, header level 2, UTF-8 names, modes and owners.
    const Options::Settings plain = Options::parse({"-c", "a.lzh"}).settings;
    EXPECT_EQ(plain.writer.method, lhx::CompType::LH5);
    // Compared with a default-constructed WriterOptions and not a number, so the encoder's default
    // can change without touching this test.
    EXPECT_EQ(plain.writer.level, lhx::WriterOptions{}.level);
    EXPECT_EQ(plain.writer.header.level, 2);
    EXPECT_EQ(plain.writer.header.names, lhx::StoredNames::Utf8);
    EXPECT_TRUE(plain.writer.header.attributes);
    EXPECT_FALSE(plain.dereference);
    EXPECT_EQ(Options::parse({"--names", "utf-8+utf-16", "-c", "a"}).settings.writer.header.names,
              lhx::StoredNames::Utf8Utf16);
    // Without -c, -h is the help.
    EXPECT_TRUE(Options::parse({"-h", "a.lzh"}).settings.help);
}

TEST(OptionsUsage, ListsEveryOptionOnItsOwnLine) {
    const std::string usage = Options::usage();
    // The leading newline ties each entry to the start of a line, and options without a short
    // letter are indented by six spaces. Include and exclude end in a newline because their
    // explanation does not share their line. The -h is looked for twice, once for each meaning. A
    // new option is checked only once it is added here.
    for (const char* line :
         {"\n  -l, --list ", "\n  -t, --test ", "\n  -o, --output DIR ", "\n  -h, --help ", "\n  -V, --version ",
          "\n      --names=MODE ", "\n  --  ", "\n  -p, --stdout ", "\n  -i, --include PATTERN\n",
          "\n  -x, --exclude PATTERN\n", "\n      --ignore-case ", "\n      --no-progress ", "\n      --threads=N ",
          "\n  -c, --create ", "\n  -C, --directory DIR ", "\n  -h, --dereference ", "\n      --method=M ",
          "\n      --level=N ", "\n      --header-level=N "}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(usage.ends_with(".\n"));
}

TEST(OptionsUsage, EndsWithExamplesThatItsOwnParserTakes) {
    const std::string usage = Options::usage();
    const size_t start = usage.find("\nExamples:\n");
    // Must stop the test: npos plus 11 wraps round to 10, and the loop would read from an
    // unrelated place.
    ASSERT_NE(start, std::string::npos);
    // 11 is the length of the heading searched for: nine characters and two newlines.
    std::istringstream lines(usage.substr(start + 11));
    size_t examples = 0;
    // Ends at the first line that is not an example. The prefix is 6 characters long, so the
    // command starts at index 6 and runs to the first three spaces in a row: for "  lhx -l a.lzh
    // Lists" these are at 14, and 14 - 6 takes the 8 characters of "-l a.lzh". Without an
    // explanation the huge count just takes the rest of the line.
    for (std::string line; std::getline(lines, line) && line.starts_with("  lhx ");) {
        // The command is what stands before the column of its explanation.
        std::istringstream words(line.substr(6, line.find("   ", 6) - 6));
        std::vector<std::string> arguments;
        // Does the shell's work of removing quotes, but for this one pattern only. Words are split
        // at blanks, so an example with another quoted pattern or a blank inside quotes needs more
        // handling here.
        for (std::string word; words >> word;) arguments.push_back(word == "'*.txt'" ? "*.txt" : word);
        const Options::CommandLine parsed = Options::parse(arguments);
        EXPECT_EQ(parsed.error, "") << line;
        // Checked apart from the error, since the parser also accepts a command line without any
        // names.
        EXPECT_FALSE(parsed.archives.empty()) << line;
        ++examples;
    }
    // Keeps the test from passing on nothing: if the layout of the examples changed, the loop
    // could end at once without a failed check.
    EXPECT_GE(examples, 3u);
}

}  // namespace
