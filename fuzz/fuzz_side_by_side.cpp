// libFuzzer target: members decoded side by side (--threads), held to the
// sequential program.
//
// Each input is written as a.lzh into an emptied scratch directory (on tmpfs
// when /dev/shm is there), then extracted and tested (-t) by the driver's own
// Extraction::extractArchive with 1, 2 and 4 threads, each run in a directory
// of its own (run-1, run-2, run-4, reading ../a.lzh, so that every message
// reads the same). A run's record is what it printed (standard output goes to
// a file), the failure that stopped it, and its directory's tree: every path
// with its kind, and a file's size and digest. The records of 2 and 4 threads
// must be the sequential one, byte for byte: the same lines, the same failure
// at the same point, the same files, and no temporary file left behind.
//
// Kept fast: past the members and bytes of a MemberBudget (FuzzSupport.h)
// the input stops (in every run at the same member, since the walk meets them
// in order).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "Console.h"
#include "Extraction.h"
#include "common/Error.h"
#include "OutputTree.h"
#include "platform/TextConversion.h"
#include "FuzzSupport.h"

namespace {
namespace fs = std::filesystem;

constexpr unsigned threadCounts[] = {1, 2, 4};

class Limit final : public OutputTree::Observer {
public:
    void memberStarting(const lhx::Entry& entry) override { budget_.take(entry.origSize); }
    void fileStarting(const std::string&) override {}
    void fileWritten(const std::string&, const lhx::Entry&) override {}

private:
    fuzzsupport::MemberBudget budget_;
};

std::string readWhole(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The tree below the working directory, one line per entry, in path order.
std::string treeRecord() {
    std::string record;
    std::vector<std::string> lines;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(".")) {
        const std::string path = entry.path().lexically_relative(".").string();
        if (entry.is_symlink()) {
            lines.push_back(path + " -> " + fs::read_symlink(entry.path()).string());
        } else if (entry.is_directory()) {
            lines.push_back(path + "/");
        } else {
            const std::string bytes = readWhole(entry.path());
            lines.push_back(path + " " + std::to_string(bytes.size()) + " " +
                            std::to_string(fuzzsupport::fnv1a(bytes)));
        }
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) record += line + "\n";
    return record;
}

// One run of the program in run-<threads>, emptied first: what it printed,
// how it ended, and the tree it left.
std::string runRecord(Options::Mode mode, unsigned threads, const lhx::NameDecoder& names, const fs::path& base) {
    const fs::path dir = base / ("run-" + std::to_string(threads));
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directory(dir);
    fs::current_path(dir);
    const fs::path printed = base / "printed";
    fuzzsupport::sendStandardOutputTo(printed);

    Limit limit;
    OutputTree::Destination destination{"testout", mode == Options::Mode::Test, &limit};
    destination.makeLinks = true;
    Extraction::Run run{mode, destination, names, {}};
    run.threads = threads;
    std::string ending = "ok";
    try {
        Extraction::extractArchive("../a.lzh", run);
    } catch (const lhx::Error& e) {
        ending = "failed: " + e.message();
    } catch (const fuzzsupport::StopInput&) {
        ending = "limit";
    }
    Console::flush();
    std::string record = readWhole(printed) + "-- " + ending + "\n" + treeRecord();
    fs::current_path(base);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fs::current_path(fuzzsupport::scratchDirectory());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& scratch = fuzzsupport::scratchDirectory();
    fuzzsupport::writeInput(scratch / "a.lzh", data, size);
    static lhx::TextConversion::CodePageConverter converter;
    const lhx::NameDecoder names = lhx::TextConversion::nameDecoder(lhx::NameMode::Auto, converter);
    for (const Options::Mode mode : {Options::Mode::Extract, Options::Mode::Test}) {
        const std::string sequential = runRecord(mode, threadCounts[0], names, scratch);
        for (const unsigned threads : {threadCounts[1], threadCounts[2]}) {
            const std::string sideBySide = runRecord(mode, threads, names, scratch);
            if (sideBySide != sequential) {
                fuzzsupport::breach(std::string(mode == Options::Mode::Test ? "testing" : "extracting") + " with " +
                                    std::to_string(threads) + " threads\nsequential:\n" + sequential +
                                    "\nside by side:\n" + sideBySide);
            }
        }
    }
    return 0;
}
