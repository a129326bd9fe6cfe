#include "Options.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace Options {
namespace {

enum class Action {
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

struct Option {
    char shortName;  // '\0': the option has only its long name
    std::string_view longName;
    std::string_view argument;  // the argument's name in the usage text; empty when the option takes none
    Action action;
    std::string_view summary;
};

constexpr Option table[] = {
    {'l', "list", "", Action::List, "list each archive's members, write nothing"},
    {'t', "test", "", Action::Test, "decode and check every member, create nothing"},
    {'p', "stdout", "", Action::Print, "write file members' bytes to standard output"},
    {'i', "include", "PATTERN", Action::Include, "take only members that PATTERN matches"},
    {'x', "exclude", "PATTERN", Action::Exclude, "leave out members that PATTERN matches"},
    {'\0', "ignore-case", "", Action::IgnoreCase, "match PATTERNs ignoring ASCII case"},
    {'o', "output", "DIR", Action::Output, "write below DIR instead of testout"},
    {'\0', "names", "MODE", Action::Names, "decode member names: auto (the default) or a MODE below"},
    {'\0', "json", "", Action::Json, "with -l or -t: one JSON object per member, then the totals"},
    {'k', "keep-going", "", Action::KeepGoing, "report a failing member and go on with the next"},
    {'\0', "overwrite", "WHEN", Action::Overwrite, "replace existing files: always (the default), never or newer"},
    {'\0', "links", "WHAT", Action::Links, "symbolic links: create (the default) or print; print on Windows"},
    {'\0', "no-attributes", "", Action::NoAttributes, "set file times only, no permissions or attributes"},
    {'\0', "amiga", "", Action::Amiga, "level-0 members are Amiga members: their byte is protection"},
    {'\0', "amiga-meta", "MODE", Action::AmigaMeta, "Amiga protection, comments: none (the default), uaem, xattr"},
    {'v', "verbose", "", Action::Verbose, "report permissions and times that cannot be set"},
    {'\0', "no-progress", "", Action::NoProgress, "show no progress line on the terminal"},
    {'\0', "threads", "N", Action::Threads, "decode with N threads (default: the cores, at most 8)"},
    {'h', "help", "", Action::Help, "show this help and exit"},
    {'V', "version", "", Action::Version, "show the version and exit"},
};

const Option* findShort(char name) {
    const auto it = std::find_if(std::begin(table), std::end(table),
                                 [name](const Option& o) { return o.shortName != '\0' && o.shortName == name; });
    return it == std::end(table) ? nullptr : &*it;
}

const Option* findLong(std::string_view name) {
    const auto it =
        std::find_if(std::begin(table), std::end(table), [name](const Option& o) { return o.longName == name; });
    return it == std::end(table) ? nullptr : &*it;
}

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

// A decimal count from 1 to maxThreads, digits only.
std::optional<unsigned> threadsOf(std::string_view value) {
    if (value.empty()) return std::nullopt;
    unsigned count = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        // Past the most, more digits cannot bring it back.
        count = std::min(count * 10 + static_cast<unsigned>(c - '0'), maxThreads + 1);
    }
    if (count == 0 || count > maxThreads) return std::nullopt;
    return count;
}

std::optional<Overwrite> overwriteOf(std::string_view value) {
    if (value == "always") return Overwrite::Always;
    if (value == "never") return Overwrite::Never;
    if (value == "newer") return Overwrite::Newer;
    return std::nullopt;
}

// Records what one option asks for; an error message when it conflicts with an earlier one.
std::string apply(Settings& settings, Action action, const std::string& value) {
    const auto setMode = [&settings](Mode mode) -> std::string {
        if (settings.mode != Mode::Extract && settings.mode != mode) {
            // Named in the table's order, whichever came first.
            const auto rank = [](Mode m) { return m == Mode::List ? 0 : m == Mode::Test ? 1 : 2; };
            const auto flag = [](Mode m) { return m == Mode::List ? "-l" : m == Mode::Test ? "-t" : "-p"; };
            const bool earlier = rank(settings.mode) < rank(mode);
            return std::string("options ") + flag(earlier ? settings.mode : mode) + " and " +
                   flag(earlier ? mode : settings.mode) + " exclude each other";
        }
        settings.mode = mode;
        return {};
    };
    switch (action) {
    case Action::List:
        return setMode(Mode::List);
    case Action::Test:
        return setMode(Mode::Test);
    case Action::Print:
        return setMode(Mode::Print);
    case Action::Include:
        settings.select.include.push_back(value);
        return {};
    case Action::Exclude:
        settings.select.exclude.push_back(value);
        return {};
    case Action::IgnoreCase:
        settings.select.ignoreCase = true;
        return {};
    case Action::Output:
        settings.outputRoot = value;
        return {};
    case Action::Names: {
        const std::optional<lhx::NameMode> mode = nameModeOf(value);
        if (!mode) {
            return "option --names takes auto, utf-8, cp932, euc-jp, latin1, cp437, macroman or raw, not " + value;
        }
        settings.names = *mode;
        return {};
    }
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
        settings.links = value == "create" ? Links::Create : Links::Print;
        return {};
    case Action::NoAttributes:
        settings.attributes = false;
        return {};
    case Action::Amiga:
        settings.amiga = true;
        return {};
    case Action::AmigaMeta:
        if (value == "none") {
            settings.amigaMeta = AmigaMeta::None;
        } else if (value == "uaem") {
            settings.amigaMeta = AmigaMeta::Uaem;
        } else if (value == "xattr") {
#ifdef _WIN32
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
        settings.help = true;
        return {};
    case Action::Version:
        settings.version = true;
        return {};
    }
    return {};
}

}  // namespace

unsigned defaultThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

CommandLine parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        if (argument == "--") {
            ++next;
            break;
        }
        if (argument.size() < 2 || argument[0] != '-') break;
        ++next;

        // "--name", "--name=value" or "-x"; a short option never carries its value.
        const Option* option = nullptr;
        std::optional<std::string> attached;
        std::string spelled = argument;  // as the messages name it
        if (argument[1] == '-') {
            const size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                spelled = argument.substr(0, equals);
                attached = argument.substr(equals + 1);
            }
            option = findLong(std::string_view(spelled).substr(2));
        } else if (argument.size() == 2) {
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
                value = arguments[next++];
            }
            if (value.empty()) {
                line.error = "option " + spelled + " needs an argument";
                return line;
            }
        } else if (attached) {
            line.error = "option " + spelled + " takes no argument";
            return line;
        }
        line.error = apply(line.settings, option->action, value);
        if (!line.error.empty()) return line;
    }
    if (line.settings.json && !line.settings.help && !line.settings.version && line.settings.mode != Mode::List &&
        line.settings.mode != Mode::Test) {
        line.error = "option --json needs -l or -t";
        return line;
    }
    line.archives.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    return line;
}

std::string usage() {
    std::string text =
        "Usage: lhx [OPTION]... [ARCHIVE]...\n"
        "Extract the members of LHA (.lzh) archives below the directory testout,\n"
        "or list, test or print them.\n"
        "\n";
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
        flags.resize(flags.back() == '\n' ? flags.size() + 24 : 24, ' ');
        text += flags;
        text += option.summary;
        text += '\n';
    }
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
        "--threads=1. An archive read from a pipe is decoded in sequence.\n"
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
        "Examples:\n"
        "  lhx a.lzh                  extract a.lzh below ./testout\n"
        "  lhx -o out a.lzh b.lzh     extract two archives below ./out\n"
        "  lhx -l a.lzh b.lzh         list the members of two archives\n"
        "  lhx -t -k a.lzh            check every member, going on past failures\n"
        "  lhx -p -i '*.txt' a.lzh    the .txt members' bytes on standard output\n"
        "\n"
        "The manual page (man lhx) describes the path rules, the listing, the\n"
        "member check and the messages; on Windows, lhx.txt beside lhx.exe.\n";
    return text;
}

}  // namespace Options
