/*
 * Turns a command line into settings and archive names, and builds the help text from the same
 * option table. parse walks the arguments from left to right, looks each one up in the table and
 * hands its action and value to apply, which writes into Settings or, for what cannot be decided
 * yet, into Pending. Once the options end, settle resolves Pending, since -c may come last and
 * still change what an earlier option meant. Errors travel as strings: an empty one means success,
 * and the first that is not empty ends the parse.
 */
#include "Options.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace Options {
namespace {

// One value for each row of the table, and a case for each in apply. Nothing relies on the numeric
// values, so the order here is free.
enum class Action {
    Create,
    Add,
    AddNewer,
    Delete,
    Directory,
    Dereference,
    Method,
    Level,
    HeaderLevel,
    List,
    Test,
    Print,
    Include,
    Exclude,
    IgnoreCase,
    Output,
    Names,
    Json,
    KeepGoing,
    Overwrite,
    Links,
    NoAttributes,
    Amiga,
    AmigaMeta,
    Verbose,
    NoProgress,
    Threads,
    Help,
    Version,
};

// The views point at string literals, which live as long as the program, so the lookups can hand
// out plain pointers to rows.
struct Option {
    char shortName;  // '\0': the option has only its long name
    // Stored without the leading dashes: parse strips them before the lookup and usage puts them
    // back.
    std::string_view longName;
    std::string_view argument;  // the argument's name in the usage text; empty when the option takes none
    Action action;
    std::string_view summary;
};

// Row order matters twice: usage prints the rows as they stand, and findShort takes the first
// match, which for 'h' is --dereference. A new option needs a row, an Action and a case in apply.
// If only the writing of members takes it, it also belongs in the writingOnly test in parse.
constexpr Option table[] = {
    {'c', "create", "", Action::Create, "create ARCHIVE from the PATHs that follow it"},
    {'r', "add", "", Action::Add, "add the PATHs to ARCHIVE, each replacing a member of its path"},
    {'u', "update", "", Action::AddNewer, "as -r, but replace a member only by a newer file"},
    {'d', "delete", "", Action::Delete, "delete from ARCHIVE the members the PATTERNs that follow match"},
    {'C', "directory", "DIR", Action::Directory, "with -c: take the PATHs from DIR, stored relative to it"},
    {'h', "dereference", "", Action::Dereference, "with -c: follow symbolic links, store what they reach"},
    {'\0', "method", "M", Action::Method, "with -c: lh0, lh5 (the default), lh6 or lh7"},
    {'\0', "level", "N", Action::Level, "with -c: compression level 1 to 9 (default 6)"},
    {'\0', "header-level", "N", Action::HeaderLevel, "with -c: header level 0, 1 or 2 (the default)"},
    {'l', "list", "", Action::List, "list each archive's members, write nothing"},
    {'t', "test", "", Action::Test, "decode and check every member, create nothing"},
    {'p', "stdout", "", Action::Print, "write file members' bytes to standard output"},
    {'i', "include", "PATTERN", Action::Include, "take only members that PATTERN matches"},
    {'x', "exclude", "PATTERN", Action::Exclude, "leave out members that PATTERN matches"},
    {'\0', "ignore-case", "", Action::IgnoreCase, "match PATTERNs ignoring ASCII case"},
    {'o', "output", "DIR", Action::Output, "write below DIR instead of testout"},
    {'\0', "names", "MODE", Action::Names, "decode member names: auto (the default) or a MODE below"},
    {'\0', "json", "", Action::Json, "with -l, -t or -c: one JSON object per member, then the totals"},
    {'k', "keep-going", "", Action::KeepGoing, "report a failing member and go on with the next"},
    {'\0', "overwrite", "WHEN", Action::Overwrite, "replace existing files: always (the default), never or newer"},
    {'\0', "links", "WHAT", Action::Links, "symbolic links: create (the default) or print; print on Windows"},
    {'\0', "no-attributes", "", Action::NoAttributes, "set file times only; with -c store no modes or owners"},
    {'\0', "amiga", "", Action::Amiga, "level-0 members are Amiga members: their byte is protection"},
    {'\0', "amiga-meta", "MODE", Action::AmigaMeta, "Amiga protection, comments: none (the default), uaem, xattr"},
    {'v', "verbose", "", Action::Verbose, "report permissions and times that cannot be set"},
    {'\0', "no-progress", "", Action::NoProgress, "show no progress line on the terminal"},
    {'\0', "threads", "N", Action::Threads, "decode or compress with N threads (default: the cores, at most 8)"},
    {'h', "help", "", Action::Help, "show this help and exit (-h: without -c)"},
    {'V', "version", "", Action::Version, "show the version and exit"},
};

// Case counts: -c and -C, or -v and -V, are different options. Returns null when no row has the
// letter.
const Option* findShort(char name) {
    // The test for '\0' keeps a NUL character from matching the first option that has only a long
    // name.
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [name](const Option& o) { return o.shortName != '\0' && o.shortName == name; });
    return it == std::end(table) ? nullptr : &*it;
}

// The whole name must match; a shortened one such as "verb" for "verbose" finds nothing and gives
// null.
const Option* findLong(std::string_view name) {
    const auto it =
        std::find_if(std::begin(table), std::end(table), [name](const Option& o) { return o.longName == name; });
    return it == std::end(table) ? nullptr : &*it;
}

// What --names may say when members are read. The values are matched exactly, in lower case. The
// error text in settle and the paragraph on MODEs in usage list the same names and must change
// with this.
std::optional<lhx::NameMode> nameModeOf(std::string_view value) {
    if (value == "auto") return lhx::NameMode::Auto;
    if (value == "utf-8") return lhx::NameMode::Utf8;
    if (value == "cp932") return lhx::NameMode::Cp932;
    if (value == "euc-jp") return lhx::NameMode::EucJp;
    if (value == "latin1") return lhx::NameMode::Latin1;
    if (value == "cp437") return lhx::NameMode::Cp437;
    if (value == "macroman") return lhx::NameMode::MacRoman;
    if (value == "raw") return lhx::NameMode::Raw;
    return std::nullopt;
}

// What --names may say when members are written. "utf-8" and "cp932" are in both sets,
// "utf-8+utf-16" only in this one, so a value can be good with -c and wrong without it, or the
// reverse.
std::optional<lhx::StoredNames> storedNamesOf(std::string_view value) {
    if (value == "utf-8") return lhx::StoredNames::Utf8;
    if (value == "cp932") return lhx::StoredNames::Cp932;
    if (value == "utf-8+utf-16") return lhx::StoredNames::Utf8Utf16;
    return std::nullopt;
}

// Any other method name, "LH5" in capitals included, gives nullopt, which apply turns into the
// message for --method.
std::optional<lhx::CompType> methodOf(std::string_view value) {
    if (value == "lh0") return lhx::CompType::LH0;
    if (value == "lh5") return lhx::CompType::LH5;
    if (value == "lh6") return lhx::CompType::LH6;
    if (value == "lh7") return lhx::CompType::LH7;
    return std::nullopt;
}

// One decimal digit from `lowest` to `highest`.
std::optional<int> digitOf(std::string_view value, int lowest, int highest) {
    // With 1 to 9, "6" gives 6, "0" is below the range and "10" fails on its length. The length is
    // tested first because value[0] needs a character to read.
    if (value.size() != 1 || value[0] < '0' + lowest || value[0] > '0' + highest) return std::nullopt;
    return value[0] - '0';
}

// What the parse settles once every option is read: the meaning of -h and
// --names and the options only writing takes depend on -c, wherever it stands.
struct Pending {
    // Set by -h alone. The long names --help and --dereference have one meaning each and go
    // straight through apply.
    bool shortH = false;
    // Kept as text, because which set of names it must belong to is known only when the writing
    // is. A repeated --names replaces the earlier value, so the last one is what settle checks.
    std::optional<std::string> names;
    std::string writingOnly;  // the first option given that only -c, -r and -u take, as spelled
};

// A decimal count from 1 to maxThreads, digits only.
std::optional<unsigned> threadsOf(std::string_view value) {
    if (value.empty()) return std::nullopt;
    // Held at maxThreads + 1 at most, so a long run of digits cannot overflow: "100" goes 1, 10,
    // 65 and is refused, and the largest product on the way is 65 * 10 + 9.
    unsigned count = 0;
    for (const char c : value) {
        // Signs and spaces are refused here too, so "+4" and "-1" are not counts.
        if (c < '0' || c > '9') return std::nullopt;
        // Past the most, more digits cannot bring it back.
        count = std::min(count * 10 + static_cast<unsigned>(c - '0'), maxThreads + 1);
    }
    // Leading zeros are accepted: "08" is 8, while "0" and "00" end at zero and are refused.
    if (count == 0 || count > maxThreads) return std::nullopt;
    return count;
}

// The message for --overwrite in apply lists these three values, so a new one has to be added
// there as well.
std::optional<Overwrite> overwriteOf(std::string_view value) {
    if (value == "always") return Overwrite::Always;
    if (value == "never") return Overwrite::Never;
    if (value == "newer") return Overwrite::Newer;
    return std::nullopt;
}

// The option that sets a mode other than Extract.
const char* modeFlag(Mode mode) { return mode == Mode::List ? "-l" : mode == Mode::Test ? "-t" : "-p"; }

// The option that asks for a writing.
const char* writingFlag(Writing writing) {
    // None shares the answer of Create, but the callers ask only about a writing that was
    // requested or is already set, so it does not reach a message.
    switch (writing) {
    case Writing::Add:
        return "-r";
    case Writing::AddNewer:
        return "-u";
    case Writing::Delete:
        return "-d";
    case Writing::None:
    case Writing::Create:
        break;
    }
    return "-c";
}

// Whether the writing puts members made from files into the archive.
bool writesMembers(Writing writing) {
    // Delete is left out on purpose of the test: it changes an archive but takes no files, so with
    // -d the options for new members are refused, -h means help and --names takes the decodings.
    return writing == Writing::Create || writing == Writing::Add || writing == Writing::AddNewer;
}

// Records what one option asks for; an error message when it conflicts with an earlier one.
std::string apply(Settings& settings, Pending& pending, Action action, const std::string& value) {
    // Sets the mode unless it clashes with an earlier option. Extract stands for "no mode chosen
    // yet", so giving the same option twice is fine.
    const auto setMode = [&settings](Mode mode) -> std::string {
        // setWriting makes the same test from the other side, so the clash is found in either
        // order. Both name the mode first: "-c -l" and "-l -c" give "options -l and -c exclude
        // each other".
        if (settings.writing != Writing::None) {
            return std::string("options ") + modeFlag(mode) + " and " + writingFlag(settings.writing) +
                   " exclude each other";
        }
        if (settings.mode != Mode::Extract && settings.mode != mode) {
            // Named in the table's order, whichever came first.
            const auto rank = [](Mode m) { return m == Mode::List ? 0 : m == Mode::Test ? 1 : 2; };
            // After -t, a -l compares rank 1 with rank 0, so earlier is false and the new mode is
            // named first: "options -l and -t", the same text as for -l followed by -t.
            const bool earlier = rank(settings.mode) < rank(mode);
            return std::string("options ") + modeFlag(earlier ? settings.mode : mode) + " and " +
                   modeFlag(earlier ? mode : settings.mode) + " exclude each other";
        }
        settings.mode = mode;
        return {};
    };
    // The counterpart of setMode for -c, -r, -u and -d: at most one of them may be in force, and
    // none together with -l, -t or -p.
    const auto setWriting = [&settings](Writing writing) -> std::string {
        if (settings.mode != Mode::Extract) {
            return std::string("options ") + modeFlag(settings.mode) + " and " + writingFlag(writing) +
                   " exclude each other";
        }
        // Unlike two modes, two writings are named in the order given: -r then -c says "options -r
        // and -c".
        if (settings.writing != Writing::None && settings.writing != writing) {
            return std::string("options ") + writingFlag(settings.writing) + " and " + writingFlag(writing) +
                   " exclude each other";
        }
        settings.writing = writing;
        return {};
    };
    // Takes the option's name without dashes. For --level=12 it yields "option --level takes a
    // number from 1 to 9, not 12".
    const auto invalid = [](std::string_view option, std::string_view takes, const std::string& given) {
        return "option --" + std::string(option) + " takes " + std::string(takes) + ", not " + given;
    };
    // An option that takes a single value overwrites what an earlier use set, so the last one
    // wins. Each case returns an empty string when it succeeds.
    switch (action) {
    case Action::Create:
        return setWriting(Writing::Create);
    case Action::Add:
        return setWriting(Writing::Add);
    case Action::AddNewer:
        return setWriting(Writing::AddNewer);
    case Action::Delete:
        return setWriting(Writing::Delete);
    case Action::Directory:
        // Accepted here even without -c, -r or -u, since one of them may still follow; settle
        // refuses it if none does.
        settings.directory = value;
        return {};
    case Action::Dereference:
        settings.dereference = true;
        return {};
    case Action::Method: {
        const std::optional<lhx::CompType> method = methodOf(value);
        if (!method) return invalid("method", "lh0, lh5, lh6 or lh7", value);
        settings.writer.method = *method;
        return {};
    }
    case Action::Level: {
        const std::optional<int> level = digitOf(value, 1, 9);
        if (!level) return invalid("level", "a number from 1 to 9", value);
        settings.writer.level = *level;
        return {};
    }
    case Action::HeaderLevel: {
        const std::optional<int> level = digitOf(value, 0, 2);
        if (!level) return invalid("header-level", "0, 1 or 2", value);
        settings.writer.header.level = *level;
        return {};
    }
    case Action::List:
        return setMode(Mode::List);
    case Action::Test:
        return setMode(Mode::Test);
    case Action::Print:
        return setMode(Mode::Print);
    case Action::Include:
        // Patterns add up over repeated options instead of replacing each other, and so do those
        // of --exclude.
        settings.select.include.push_back(value);
        return {};
    case Action::Exclude:
        settings.select.exclude.push_back(value);
        return {};
    case Action::IgnoreCase:
        settings.select.ignoreCase = true;
        return {};
    case Action::Output:
        // Cannot become empty: parse refuses an empty value for any option that takes one.
        settings.outputRoot = value;
        return {};
    case Action::Names:
        // Not checked here, because a later -c, -r or -u changes which names are valid.
        pending.names = value;
        return {};
    case Action::Json:
        settings.json = true;
        return {};
    case Action::KeepGoing:
        settings.keepGoing = true;
        return {};
    case Action::Overwrite: {
        const std::optional<Overwrite> overwrite = overwriteOf(value);
        if (!overwrite) return "option --overwrite takes always, never or newer, not " + value;
        settings.overwrite = *overwrite;
        return {};
    }
    case Action::Links:
        if (value != "create" && value != "print") return "option --links takes create or print, not " + value;
        // The test above let only the two words through, so whatever is not "create" is "print".
        settings.links = value == "create" ? Links::Create : Links::Print;
        return {};
    case Action::NoAttributes:
        settings.attributes = false;
        // One option, two fields: the first governs extraction, the second what the writer stores.
        // Setting both makes the place of -c on the line irrelevant.
        settings.writer.header.attributes = false;
        return {};
    case Action::Amiga:
        settings.amiga = true;
        return {};
    case Action::AmigaMeta:
        // settings.amiga is left as it is, though a value other than None implies it, so code that
        // reads the settings has to look at both fields.
        if (value == "none") {
            settings.amigaMeta = AmigaMeta::None;
        } else if (value == "uaem") {
            settings.amigaMeta = AmigaMeta::Uaem;
        } else if (value == "xattr") {
#ifdef _WIN32
            // A known value that this platform cannot honour, hence a message of its own; none and
            // uaem are accepted on Windows too.
            return "option --amiga-meta=xattr is not available on Windows";
#else
            settings.amigaMeta = AmigaMeta::Xattr;
#endif
        } else {
            return "option --amiga-meta takes none, uaem or xattr, not " + value;
        }
        return {};
    case Action::Verbose:
        settings.verbose = true;
        return {};
    case Action::NoProgress:
        settings.progress = false;
        return {};
    case Action::Threads: {
        const std::optional<unsigned> threads = threadsOf(value);
        if (!threads)
            return "option --threads takes a number from 1 to " + std::to_string(maxThreads) + ", not " + value;
        settings.threads = *threads;
        return {};
    }
    case Action::Help:
        // Parsing goes on after --help and --version, so a bad option further along is still
        // reported as an error.
        settings.help = true;
        return {};
    case Action::Version:
        settings.version = true;
        return {};
    }
    // Every Action returns from its case above, so this is reached only by a value outside the
    // enumeration.
    return {};
}

// The meaning of what depends on -c; an error message, or empty.
std::string settle(Settings& settings, const Pending& pending) {
    // False for -d as well as for no writing at all, and the tests below rely on that.
    const bool writing = writesMembers(settings.writing);
    // The conditional picks which field is set: "-h -c" and "-c -h" both turn on dereference,
    // while -h alone, or with -l or -d, asks for help.
    if (pending.shortH) (writing ? settings.dereference : settings.help) = true;
    if (pending.names && writing) {
        const std::optional<lhx::StoredNames> names = storedNamesOf(*pending.names);
        if (!names) {
            // Names the option really given: --names=euc-jp with -u ends in "with -u, not euc-jp",
            // although the same value is fine for extraction.
            return std::string("option --names takes utf-8, cp932 or utf-8+utf-16 with ") +
                   writingFlag(settings.writing) + ", not " + *pending.names;
        }
        settings.writer.header.names = *names;
    } else if (pending.names) {
        const std::optional<lhx::NameMode> mode = nameModeOf(*pending.names);
        if (!mode) {
            return "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not " +
                   *pending.names;
        }
        // Without --names neither branch runs, and both name settings keep their defaults.
        settings.names = *mode;
    }
    // A request for help or the version needs no companion options, so the two checks below are
    // waived. A wrong --names was already refused above, even with --help.
    if (settings.help || settings.version) return {};
    // The message quotes the first such option as typed but without an attached value:
    // --method=lh5 alone gives "option --method needs -c, -r or -u".
    if (!writing && !pending.writingOnly.empty()) return "option " + pending.writingOnly + " needs -c, -r or -u";
    // What remains to refuse is plain extraction and -p; any writing, -d included, may have JSON
    // output.
    if (settings.json && settings.writing == Writing::None && settings.mode != Mode::List &&
        settings.mode != Mode::Test) {
        return "option --json needs -l, -t, -c, -r, -u or -d";
    }
    return {};
}

}  // namespace

// hardware_concurrency may return 0 when the count is unknown, which the lower bound turns into 1;
// 4 stays 4 and 16 becomes 8.
unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// On an error the settings hold whatever the options before it had set, so the caller must look at
// error before using anything else.
CommandLine parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    Pending pending;
    // Index of the first argument not yet used up. When the loop ends it marks the first archive
    // name.
    size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        if (argument == "--") {
            ++next;
            break;
        }
        // An empty argument or a lone "-" fails the length test and starts the archive names. The
        // argument is not consumed, so it becomes the first of them. Past this line argument[1]
        // exists.
        if (argument.size() < 2 || argument[0] != '-') break;
        // Moved on before the option is examined, so that next already points at its value if that
        // is a separate argument.
        ++next;

        // "--name", "--name=value" or "-x"; a short option never carries its value.
        const Option* option = nullptr;
        std::optional<std::string> attached;
        std::string spelled = argument;  // as the messages name it
        if (argument[1] == '-') {
            // The first '=' splits the argument and later ones belong to the value: --include=a=b
            // has the value "a=b".
            const size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                spelled = argument.substr(0, equals);
                attached = argument.substr(equals + 1);
            }
            option = findLong(std::string_view(spelled).substr(2));
        } else if (argument.size() == 2) {
            // Short options cannot be joined or carry a value: "-lv" and "-oout" are longer than
            // two characters, leave option null and are reported as unknown.
            option = findShort(argument[1]);
        }
        if (option == nullptr) {
            line.error = "unknown option " + argument;
            return line;
        }

        std::string value;
        if (!option->argument.empty()) {
            if (attached) {
                value = *attached;
            } else if (next < arguments.size()) {
                // The next argument is taken whatever it looks like: in "-o -l" the directory is
                // "-l", and a "--" here is a value, not the end of the options.
                value = arguments[next++];
            }
            // One test covers three cases: nothing follows, "--output=" with nothing after the
            // sign, and an empty argument as the value.
            if (value.empty()) {
                line.error = "option " + spelled + " needs an argument";
                return line;
            }
        } else if (attached) {
            // "--list=" ends here too: attached then holds an empty string, which is not the same
            // as having no value.
            line.error = "option " + spelled + " takes no argument";
            return line;
        }
        // Handled before the table's action is used. The lookup yields the --dereference row for
        // 'h', and going on would record -h as an option that needs -c, so asking for help with it
        // would fail.
        if (argument == "-h") {
            pending.shortH = true;
            continue;
        }
        // --names and --no-attributes are absent because they mean something for extraction as
        // well.
        const bool writingOnly = option->action == Action::Directory || option->action == Action::Dereference ||
                                 option->action == Action::Method || option->action == Action::Level ||
                                 option->action == Action::HeaderLevel;
        // Only the first one is kept, so the message in settle names the leftmost.
        if (writingOnly && pending.writingOnly.empty()) pending.writingOnly = spelled;
        line.error = apply(line.settings, pending, option->action, value);
        if (!line.error.empty()) return line;
    }
    // Has to wait until the loop is done: in "-C dir -c a.lzh" the option that makes -C valid
    // comes after it.
    line.error = settle(line.settings, pending);
    if (!line.error.empty()) return line;
    // Everything from next on is copied unexamined. With a writing, element 0 is the archive and
    // the others are its paths or patterns.
    line.archives.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    const Writing writing = line.settings.writing;
    // Without a writing an empty list is no error here. With --help or --version the names are not
    // needed, so "-c --help" passes.
    if (writing != Writing::None && !line.settings.help && !line.settings.version) {
        if (line.archives.empty()) {
            line.error = std::string("option ") + writingFlag(writing) + " needs the name of the archive to " +
                         (writing == Writing::Create ? "create" : "change");
        } else if (writing == Writing::Delete && line.archives.size() == 1) {
            line.error = "option -d needs the patterns of the members to delete";
        }
    }
    return line;
}

std::string usage() {
    std::string text =
        "Usage: lhx [OPTION]... [ARCHIVE]...\n"
        "  or:  lhx -c [OPTION]... ARCHIVE [PATH]...\n"
        "  or:  lhx -r|-u [OPTION]... ARCHIVE PATH...\n"
        "  or:  lhx -d [OPTION]... ARCHIVE PATTERN...\n"
        "Extract the members of LHA (.lzh) archives below the directory testout,\n"
        "or list, test or print them; or create or change an archive.\n"
        "\n";
    // Two spaces, the short form and ", --" take eight columns, and so does the padding for an
    // option without a short name, so the long names line up.
    for (const Option& option : table) {
        std::string flags = "  ";
        if (option.shortName != '\0') {
            flags += '-';
            flags += option.shortName;
            flags += ", --";
        } else {
            flags += "    --";
        }
        flags += option.longName;
        if (!option.argument.empty()) {
            // A long-only option shows its value attached, as it is usually given.
            flags += option.shortName != '\0' ? ' ' : '=';
            flags += option.argument;
        }
        // Flags too wide for the column put their summary on a line of its own.
        if (flags.size() + 2 > 24) flags += "\n";
        // After a line feed the string grows by 24 spaces, which indent the summary on the new
        // line; otherwise it is padded to 24 in all.
        flags.resize(flags.back() == '\n' ? flags.size() + 24 : 24, ' ');
        text += flags;
        text += option.summary;
        text += '\n';
    }
    // Fixed text, not built from the table: names, limits and defaults mentioned here have to be
    // updated by hand when the code that sets them changes.
    text +=
        "  --                    end the options; every later argument is an archive\n"
        "\n"
        "Options come before the archive names. The first argument that is not an\n"
        "option, and every one after it, is an archive name used exactly as given;\n"
        "so is - alone (a file named -). Give an archive whose name begins with -\n"
        "after -- or as ./-name.\n"
        "Without ARCHIVE, lhx prompts \"Enter filename: \" and takes one name per line\n"
        "until the input ends, with the options applied.\n"
        "\n"
        "With -p, the decoded bytes of every file member go to standard output one\n"
        "after another, in archive order, and no path lines are printed.\n"
        "When standard error is a terminal, a member larger than 64 MiB, or any member\n"
        "once its archive has taken 2 seconds, shows a progress line there while it\n"
        "is decoded (with -p only when standard output is not a terminal; never with\n"
        "-l), erased when the member is done; it shows how far through the archive\n"
        "file the run is in percent. With -l and several archives, each listing\n"
        "begins with a line \"ARCHIVE:\".\n"
        "A PATTERN is matched against a member's path as printed: * matches any\n"
        "characters, separators too, ? one character, [a-z] one of a set ([!a-z] or\n"
        "[^a-z]: one not in it); / and \\ are the same separator. A pattern that\n"
        "matches a directory takes everything below it. A member is taken when it\n"
        "matches an -i pattern (or none is given) and no -x pattern. An -i pattern\n"
        "that takes no member of an archive stops the program once that archive is\n"
        "done.\n"
        "\n"
        "With --json, -l and -t print one JSON object per member and one of totals\n"
        "per archive (JSON Lines); every failure is an object too.\n"
        "With -k, a failing member is reported and the walk goes on with the next\n"
        "one, searching past a damaged header for the next good one; each archive\n"
        "with failures ends with a line counting them, and the status is 1.\n"
        "With --threads above 1, later file members of an archive file are decoded\n"
        "on other threads while the current one is written; they are still committed,\n"
        "printed and reported one after another in archive order, exactly as with\n"
        "--threads=1. An archive read from a pipe is decoded in sequence. With 6\n"
        "threads or more, a large member is decoded in pieces on all of them. -c, -r\n"
        "and -u compress a file over 1 MiB in stretches side by side, the archive the\n"
        "same whatever the thread count.\n"
        "\n"
        "By default a file member replaces what is at its target, so a second run\n"
        "replaces the files of the first without a word. --overwrite=never keeps\n"
        "whatever is at a file member's target, and newer replaces only a file older\n"
        "than the member; a kept member's line ends in \" (exists, kept)\".\n"
        "Files get the permissions their headers give (on Windows the read-only,\n"
        "hidden and system attributes), without setuid, setgid or sticky and masked\n"
        "by the umask; OS-9 attributes give a mode, MS-DOS read-only (with no mode)\n"
        "removes the write bits; hidden and system only from levels 1 to 3. Amiga\n"
        "protection bits are never attributes: --amiga-meta=uaem writes them and\n"
        "the comments into FS-UAE's NAME.uaem beside each file (its names in the\n"
        "emulator's escapes), xattr into user.amiga_protection, user.amiga_comment\n"
        "and user.xdg.comment (POSIX). Both imply --amiga, which reads the attribute\n"
        "byte of every level-0 member without a mark of another system as Amiga\n"
        "protection. -l -v and -t -v print what else each header records below it.\n"
        "Directories get their times and permissions once the archive's files are\n"
        "written. On POSIX systems symbolic\n"
        "links are made then too, before the directories' times, unless a later\n"
        "member takes a link's place; on Windows, and with --links=print, they are\n"
        "printed only.\n"
        "\n"
        "Member names are decoded where the header is read. A name in UTF-16 (extended\n"
        "headers 0x44 and 0x45) is used as it is. Otherwise --names=auto takes the\n"
        "first that fits of: ASCII; the code page the header states (extended header\n"
        "0x46); UTF-8; then by the system byte of the header: MS-DOS, Windows and\n"
        "others CP932 (Shift-JIS), then CP437; Mac (m) CP932, then MacRoman; Unix (U)\n"
        "EUC-JP, then CP932, then Latin-1; Amiga (A) Latin-1 (as Windows-1252).\n"
        "The other MODEs force one decoding: utf-8, cp932 and euc-jp take ASCII or\n"
        "that decoding, else the name keeps its bytes; latin1, cp437 and macroman\n"
        "decode every name by their table; raw decodes nothing and ignores the\n"
        "UTF-16 names, so every name keeps its bytes.\n"
        "\n"
        "A name that is no archive file prints \"not found:NAME\" and the others are\n"
        "still done. Control characters of names are shown as \\xNN on every line.\n"
        "Exit status: 0 when every archive named was found and processed, 1 when a\n"
        "name was not found, a failure stopped the program or, with -k, a member\n"
        "failed (always so at the prompt, which ends at the end of the input), 2 for\n"
        "an unknown option or a missing option argument.\n"
        "\n"
        "With -c, lhx writes ARCHIVE from the PATHs (files, directories with all\n"
        "they hold, symbolic links as links), members in the order of their stored\n"
        "paths, a directory before its contents. The archive is written to a new file\n"
        "beside ARCHIVE and renamed over it once complete: a failure or an\n"
        "interruption leaves an existing ARCHIVE as it was. Paths are stored relative:\n"
        "a leading / or drive is dropped (said once), a path with .. is left out.\n"
        "Devices, sockets, FIFOs and files that cannot be read are reported and left\n"
        "out (status 1); the archive itself is never put into itself. -i and -x\n"
        "choose by stored path. Each member written prints its path line; with\n"
        "--json one object per member and the totals. --names=utf-8 (the default),\n"
        "cp932 or utf-8+utf-16 says how names are written.\n"
        "\n"
        "-r and -u write the PATHs' members after the members ARCHIVE keeps, which\n"
        "are copied byte for byte; a member of the same stored path is replaced (with\n"
        "-u only by a file newer than it). -d keeps every member but those the\n"
        "PATTERNs match; a PATTERN that matches none is an error. An ARCHIVE that -r\n"
        "or -u does not find is created; one inside a program is not changed.\n"
        "\n"
        "Examples:\n"
        "  lhx a.lzh                  extract a.lzh below ./testout\n"
        "  lhx -o out a.lzh b.lzh     extract two archives below ./out\n"
        "  lhx -l a.lzh b.lzh         list the members of two archives\n"
        "  lhx -t -k a.lzh            check every member, going on past failures\n"
        "  lhx -p -i '*.txt' a.lzh    the .txt members' bytes on standard output\n"
        "  lhx -c a.lzh docs          create a.lzh from the directory docs\n"
        "  lhx -u a.lzh docs          put files of docs newer than their members in\n"
        "  lhx -d a.lzh 'docs/*.bak'  delete the members that match\n"
        "\n"
        "The manual page (man lhx) describes the path rules, the listing, the\n"
        "member check and the messages; on Windows, lhx.txt beside lhx.exe.\n";
    return text;
}

}  // namespace Options
