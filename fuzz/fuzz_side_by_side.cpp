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
// Kept fast: at most memberLimit members per input, and members whose
// original sizes add up past outputLimit stop the input (in every run at the
// same member, since the walk meets them in order).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

namespace {
namespace fs = std::filesystem;

constexpr int memberLimit = 64;
constexpr int64_t outputLimit = int64_t{16} << 20;
constexpr unsigned threadCounts[] = {1, 2, 4};

// Thrown from the observer to end an input early; never by the program.
struct StopInput {};

class Limit final : public OutputTree::Observer {
public:
    void memberStarting(const lhx::Entry& entry) override {
        const int64_t size = entry.origSize;
        if (++members_ > memberLimit || size < 0 || size > outputLimit - output_) throw StopInput{};
        output_ += size;
    }
    void fileStarting(const std::string&) override {}
    void fileWritten(const std::string&, const lhx::Entry&) override {}

private:
    int members_ = 0;
    int64_t output_ = 0;
};

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
    return hash;
}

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
            lines.push_back(path + " " + std::to_string(bytes.size()) + " " + std::to_string(fnv1a(bytes)));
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
    const int out = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || ::dup2(out, 1) < 0) {
        std::fprintf(stderr, "cannot send standard output to %s\n", printed.c_str());
        std::abort();
    }
    ::close(out);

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
    } catch (const StopInput&) {
        ending = "limit";
    }
    Console::flush();
    std::string record = readWhole(printed) + "-- " + ending + "\n" + treeRecord();
    fs::current_path(base);
    return record;
}

fs::path scratchBase;  // set once

void setUpScratch() {
    const char* const shm = "/dev/shm";
    std::error_code ignored;
    const fs::path parent = fs::is_directory(shm, ignored) ? fs::path(shm) : fs::temp_directory_path();
    std::string pattern = (parent / "lhx-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "no scratch directory below %s\n", parent.c_str());
        std::abort();
    }
    scratchBase = pattern;
    std::atexit([] {
        std::error_code ignored;
        fs::current_path(scratchBase.parent_path(), ignored);
        fs::remove_all(scratchBase, ignored);
    });
    fs::current_path(scratchBase);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUpScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::FILE* const file = std::fopen((scratchBase / "a.lzh").c_str(), "wb");
        if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();
    }
    static lhx::TextConversion::CodePageConverter converter;
    const lhx::NameDecoder names = lhx::TextConversion::nameDecoder(lhx::NameMode::Auto, converter);
    for (const Options::Mode mode : {Options::Mode::Extract, Options::Mode::Test}) {
        const std::string sequential = runRecord(mode, threadCounts[0], names, scratchBase);
        for (const unsigned threads : {threadCounts[1], threadCounts[2]}) {
            const std::string sideBySide = runRecord(mode, threads, names, scratchBase);
            if (sideBySide != sequential) {
                std::fprintf(stderr, "breach: %s with %u threads\nsequential:\n%s\nside by side:\n%s\n",
                             mode == Options::Mode::Test ? "testing" : "extracting", threads, sequential.c_str(),
                             sideBySide.c_str());
                std::abort();
            }
        }
    }
    return 0;
}
