// lhx: extracts the members of LHA archives below "testout", or lists, tests
// or prints them; with -c it creates an archive (Creation.h).
//
// Options come first (Options.h); the remaining arguments are archive names.
// Without names, they are read at the prompt "Enter filename: " until the input
// ends. A file that begins like an executable program is searched for the
// archive attached to it. Any failure stops the whole program with one line
// "lhx: <message>" on standard error and status 1; a command line that cannot
// be used, with status 2. A name on the command line that is no archive file
// prints "not found:<name>", the program goes on, and the status is 1. Names
// typed at the prompt need no rule of their own: the prompt ends only at the
// end of the input, which is a failure (status 1) anyway. Member names are decoded as --names says
// (format/names/NameCodec.h), code pages such as CP932 through the platform's converter (platform/TextConversion.h).
// An interruption removes the temporary files of members decoded ahead and
// ends the program with 128 + the signal's number (Interruption.h).
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Creation.h"
#include "Extraction.h"
#include "FileSystem.h"
#include "Interruption.h"
#include "common/Error.h"
#include "Options.h"
#include "OutputTree.h"
#include "Progress.h"
#include "platform/TextConversion.h"

#ifndef LHX_VERSION
#error "LHX_VERSION is set by the build from project()"
#endif

namespace {

using Extraction::Run;

[[noreturn]] void promptLoop(const Run& run) {
    for (;;) {
        Console::write("Enter filename: ");
        Console::flush();
        static_cast<void>(Extraction::extractArchive(Console::readLine(), run));
    }
}

int stop(const std::string& message, int status = 1) {
    // Standard output goes first so that its lines come before the failure; a
    // failure to flush it here is not reported over the one being reported.
    std::fflush(stdout);
    std::fflush(stderr);
    Console::writeError(Extraction::failureLine(message));
    return status;
}

// The progress line goes to standard error only where it is a terminal. -l
// decodes nothing. Under -p, standard output on a terminal too shows the data
// there, mid-line, where a line drawn and erased with carriage returns would
// mix with it and blank it out.
bool showsProgress(const Options::Settings& settings) {
    if (!settings.progress || settings.mode == Options::Mode::List || !Console::stderrIsTerminal()) return false;
    return settings.mode != Options::Mode::Print || !Console::stdoutIsTerminal();
}

// The command line's --overwrite as the output tree's policy.
OutputTree::Overwrite overwriteOf(Options::Overwrite overwrite) {
    switch (overwrite) {
    case Options::Overwrite::Never:
        return OutputTree::Overwrite::Never;
    case Options::Overwrite::Newer:
        return OutputTree::Overwrite::Newer;
    case Options::Overwrite::Always:
        break;
    }
    return OutputTree::Overwrite::Always;
}

// -c, -r, -u, -d: the first name is the archive, the others what goes into
// it or, with -d, what comes out.
int create(const Options::CommandLine& line) {
    Creation::Run run;
    run.archive = line.archives.front();
    const std::vector<std::string> rest(line.archives.begin() + 1, line.archives.end());
    switch (line.settings.writing) {
    case Options::Writing::Delete:
        run.old = Creation::OldMembers::Replaced;
        run.deletions = rest;
        break;
    case Options::Writing::Add:
        run.old = Creation::OldMembers::Replaced;
        run.paths = rest;
        break;
    case Options::Writing::AddNewer:
        run.old = Creation::OldMembers::ReplacedByNewer;
        run.paths = rest;
        break;
    case Options::Writing::None:
    case Options::Writing::Create:
        run.paths = rest;
        break;
    }
    run.directory = line.settings.directory;
    run.dereference = line.settings.dereference;
    run.writer = line.settings.writer;
    run.writer.threads = line.settings.threads;
    run.select = line.settings.select;
    run.json = line.settings.json;
    Interruption::Watch interruption;
    run.temporaries = &interruption.temporaries();
    std::optional<Progress::Meter> progress;
    if (showsProgress(line.settings)) {
        progress.emplace(Progress::Terminal{Console::writeError, Console::stderrColumns});
        run.progress = &*progress;
    }
    const bool allWell = Creation::createArchive(run);
    Console::flush();
    std::fflush(stderr);
    return allWell ? 0 : 1;
}

int runProgram(const std::vector<std::string>& arguments) {
    try {
        const Options::CommandLine line = Options::parse(arguments);
        if (!line.error.empty()) return stop(line.error + " (see lhx --help)", 2);
        if (line.settings.help || line.settings.version) {
            Console::write(line.settings.help ? Options::usage() : std::string("lhx " LHX_VERSION "\n"));
            Console::flush();
            return 0;
        }
        if (line.settings.writing != Options::Writing::None) return create(line);
        lhx::TextConversion::CodePageConverter converter;
        Run run;
        run.mode = line.settings.mode;
        run.destination.root = line.settings.outputRoot;
        run.destination.testOnly = line.settings.mode == Options::Mode::Test;
        run.destination.overwrite = overwriteOf(line.settings.overwrite);
#ifndef _WIN32
        run.destination.makeLinks = line.settings.links == Options::Links::Create;
#endif
        run.destination.attributes = line.settings.attributes;
        run.destination.umask = FileSystem::readUmask();
        run.destination.verbose = line.settings.verbose;
        std::optional<AmigaSidecars::Keeper> amigaMeta;
        if (line.settings.amigaMeta != Options::AmigaMeta::None && run.mode == Options::Mode::Extract) {
            amigaMeta.emplace(line.settings.amigaMeta == Options::AmigaMeta::Uaem ? AmigaSidecars::Mode::Uaem
                                                                                  : AmigaSidecars::Mode::Xattr);
            run.destination.amigaMeta = &*amigaMeta;
        }
        run.amigaArchive = line.settings.amiga || line.settings.amigaMeta != Options::AmigaMeta::None;
        run.listDetails = line.settings.verbose && run.mode == Options::Mode::List;
        run.destination.details = line.settings.verbose && run.mode == Options::Mode::Test;
        run.names = lhx::TextConversion::nameDecoder(line.settings.names, converter);
        run.select = line.settings.select;
        run.json = line.settings.json;
        run.keepGoing = line.settings.keepGoing;
        run.namesArchive = line.archives.size() > 1;
        run.threads = line.settings.threads;
        // Before any thread that writes a temporary file, and past every one of them.
        Interruption::Watch interruption;
        run.temporaries = &interruption.temporaries();
        if (run.mode == Options::Mode::Print) Console::useBinaryOutput();
        // Left before the catch below, so that the line is erased before a failure is shown.
        std::optional<Progress::Meter> progress;
        if (showsProgress(line.settings)) {
            progress.emplace(Progress::Terminal{Console::writeError, Console::stderrColumns});
            run.destination.progress = &*progress;
        }
        if (line.archives.empty()) promptLoop(run);
        bool allWell = true;
        for (const std::string& name : line.archives) allWell = Extraction::extractArchive(name, run) && allWell;
        Console::flush();
        if (!allWell) {
            std::fflush(stderr);
            return 1;
        }
    } catch (const Extraction::ReportedFailure&) {
        std::fflush(stdout);
        return 1;
    } catch (const lhx::Error& e) {
        return stop(e.message());
    } catch (const std::bad_alloc&) {
        return stop("out of memory");
    } catch (const std::exception& e) {
        return stop(e.what());
    }
    std::fflush(stderr);
    return 0;
}

}  // namespace

#ifdef _WIN32
// The arguments come from the wide command line, as UTF-8, so that every name
// reaches the wide calls whole, whatever the system's code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(lhx::TextConversion::fromWide(argv[i]));
    return runProgram(arguments);
}
#else
int main(int argc, char** argv) {
    return runProgram(argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>());
}
#endif
