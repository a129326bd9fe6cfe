/*
 * Turns the program's arguments into settings and a list of archive names, and builds the help
 * text. One table drives both: parse finds an option's row by its short or long name, settles its
 * value, and lets apply record it in the settings. Parsing stops at the first error, which is
 * returned as text in the result, with the archive list not yet filled.
 */
#include "Options.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>

namespace Options {
namespace {

enum class Action { List, Test, Output, Help, Version };

struct Option {
    char shortName;
    std::string_view longName;
    std::string_view argument;  // the argument's name in the usage text; empty when the option takes none
    Action action;
    std::string_view summary;
};

// Rows appear in the usage text in this order. A new row needs no change to the lookups or to
// usage(), but a new Action needs its own case in apply. The lookups return pointers into this
// table, which lives as long as the program.
constexpr Option table[] = {
    {'l', "list", "", Action::List, "list each archive's members, write nothing"},
    {'t', "test", "", Action::Test, "decode and check every member, create nothing"},
    {'o', "output", "DIR", Action::Output, "write below DIR instead of testout"},
    {'h', "help", "", Action::Help, "show this help and exit"},
    {'V', "version", "", Action::Version, "show the version and exit"},
};

const Option* findShort(char name) {
    const auto it = std::find_if(std::begin(table), std::end(table), [name](const Option& o) { return o.shortName == name; });
    return it == std::end(table) ? nullptr : &*it;
}

const Option* findLong(std::string_view name) {
    const auto it = std::find_if(std::begin(table), std::end(table), [name](const Option& o) { return o.longName == name; });
    return it == std::end(table) ? nullptr : &*it;
}

// Records what one option asks for; an error message when it conflicts with an earlier one.
std::string apply(Settings& settings, Action action, const std::string& value) {
    // Extract counts as no choice made yet. Repeating an option is therefore accepted (-l -l),
    // while -l followed by -t gives the message.
    const auto setMode = [&settings](Mode mode) -> std::string {
        if (settings.mode != Mode::Extract && settings.mode != mode) return "options -l and -t exclude each other";
        settings.mode = mode;
        return {};
    };
    switch (action) {
    case Action::List: return setMode(Mode::List);
    case Action::Test: return setMode(Mode::Test);
    // A repeated -o replaces the earlier directory.
    case Action::Output: settings.outputRoot = value; return {};
    case Action::Help: settings.help = true; return {};
    case Action::Version: settings.version = true; return {};
    }
    return {};
}

}  // namespace

CommandLine parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    size_t next = 0;
    while (next < arguments.size()) {
        const std::string& argument = arguments[next];
        // Must be tested before the option lookup, where "--" would be an unknown long option with
        // an empty name. It is consumed here, so it does not become an archive name.
        if (argument == "--") {
            ++next;
            break;
        }
        // A lone "-" or an empty argument is too short to be an option and begins the archive
        // names. The size test also guards the read of the first character.
        if (argument.size() < 2 || argument[0] != '-') break;
        ++next;

        // "--name", "--name=value" or "-x"; a short option never carries its value.
        const Option* option = nullptr;
        std::optional<std::string> attached;
        std::string spelled = argument;  // as the messages name it
        if (argument[1] == '-') {
            // The first equals sign splits, so --output=a=b gives the value "a=b".
            const size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                spelled = argument.substr(0, equals);
                attached = argument.substr(equals + 1);
            }
            option = findLong(std::string_view(spelled).substr(2));
        } else if (argument.size() == 2) {
            // Longer forms such as -lt or -oDIR match nothing and are reported as unknown.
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
                // "-l", and no listing is asked for.
                value = arguments[next++];
            }
            // Catches three cases at once: -o as the last argument, an empty argument after it,
            // and "--output=" with nothing behind the sign.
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
    // Here next is the index of the first argument not consumed as an option; if there is none,
    // the list is empty.
    line.archives.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
    return line;
}

std::string usage() {
    std::string text =
        "Usage: lhx [OPTION]... [ARCHIVE]...\n"
        "Extract the members of LHA (.lzh) archives below the directory testout,\n"
        "or list or test them.\n"
        "\n";
    for (const Option& option : table) {
        std::string flags = "  -";
        flags += option.shortName;
        flags += ", --";
        flags += option.longName;
        if (!option.argument.empty()) {
            flags += ' ';
            flags += option.argument;
        }
        // Summaries start at column 24, or two spaces after longer flags: "  -o, --output DIR" is
        // 18 characters and gets 6 spaces.
        flags.resize(std::max<size_t>(flags.size() + 2, 24), ' ');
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
        "Exit status: 0 when every archive was processed, 1 when a failure stopped\n"
        "the program (always so at the prompt, which ends at the end of the input),\n"
        "2 for an unknown option or a missing option argument.\n"
        "\n"
        "The manual page (man lhx) describes the path rules, the listing, the\n"
        "member check and the messages; on Windows, README.md beside lhx.exe.\n";
    return text;
}

}  // namespace Options
