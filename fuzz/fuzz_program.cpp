// libFuzzer target: the whole program on one archive, files and all. Each
// input is written as a.lzh into an emptied scratch directory (on tmpfs when
// /dev/shm is there) and extracted below its "testout" by the driver's own
// Extraction::extractArchive, then listed twice: as -l does, and as
// -l -k --json does, searching past damaged headers. Standard output goes to
// /dev/null for the whole run (set up once, in LLVMFuzzerInitialize).
//
// After each input it aborts on any breach of what the program promises:
// - anything outside the output root: the scratch directory holds a.lzh and
//   testout (a real directory) and nothing else, and its parent only it;
// - a failure that is not one line "lhx: <message>" without raw control bytes,
//   as the driver prints it (Extraction::failureLine), or not an lhx::Error;
// - a file the run reports as written (it passed the member check) that is not
//   a regular file of exactly the header's original size afterwards.
// Inputs of odd size are extracted with Amiga sidecars (--amiga-meta=uaem).
//
// Names are decoded as the program decodes them by default (CP932 through
// iconv), so decoded names reach the file system too.
//
// Kept fast: past the members and bytes of a MemberBudget (FuzzSupport.h)
// the input stops before they are written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "AmigaSidecars.h"
#include "Console.h"
#include "Extraction.h"
#include "FileSystem.h"
#include "common/Error.h"
#include "format/Header.h"
#include "format/MacBinary.h"
#include "OutputTree.h"
#include "platform/TextConversion.h"
#include "FuzzSupport.h"

namespace {
namespace fs = std::filesystem;
using fuzzsupport::breach;
using fuzzsupport::StopInput;

std::string normalised(const std::string& target) {
    return fs::path(FileSystem::hostPath(target)).lexically_normal().string();
}

class Watch final : public OutputTree::Observer {
public:
    void memberStarting(const lhx::Entry& entry) override { budget_.take(entry.origSize); }
    void fileStarting(const std::string& target) override { written_.erase(normalised(target)); }
    void fileWritten(const std::string& target, const lhx::Entry& entry) override {
        written_[normalised(target)] = {entry.origSize, lhx::isMacBinaryCandidate(entry)};
    }
    struct Written {
        int64_t size;    // the header's
        bool macBinary;  // a candidate: either all of it, or a fork of at most size - 128 bytes
    };
    const std::map<std::string, Written>& written() const { return written_; }

private:
    fuzzsupport::MemberBudget budget_;
    std::map<std::string, Written> written_;  // host path, relative to the scratch directory
};

void checkFailureLine(const std::string& message) {
    const std::string line = Extraction::failureLine(message);
    if (message.empty()) breach("a failure without a message");
    if (line.rfind("lhx: ", 0) != 0 || line.back() != '\n') breach("a failure line of another form: " + line);
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if (byte < 0x20 || byte == 0x7F) breach("a raw control byte in the failure line: " + line);
    }
}

// Runs the driver's work for a.lzh; a failure must be one proper message.
void runProgram(const Extraction::Run& run) {
    try {
        Extraction::extractArchive("a.lzh", run);
        Console::flush();
    } catch (const lhx::Error& e) {
        checkFailureLine(e.message());
    } catch (const StopInput&) {
    } catch (const Extraction::ReportedFailure&) {
        // --json: the failure was an object on standard output.
    }
}

// The working directory, "run", alone in the scratch directory.
void setUpScratch() {
    fs::create_directory(fuzzsupport::scratchDirectory() / "run");
    fs::current_path(fuzzsupport::scratchDirectory() / "run");
    // Console writes stay checked, but go nowhere.
    fuzzsupport::sendStandardOutputTo("/dev/null");
}

void emptyScratch() {
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
}

void checkTree(size_t inputSize) {
    for (const fs::directory_entry& entry : fs::directory_iterator(fuzzsupport::scratchDirectory())) {
        if (entry.path().filename() != "run") breach("written outside the scratch directory: " + entry.path().string());
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name == "testout" && entry.is_directory() && !entry.is_symlink()) continue;
        if (name == "a.lzh" && entry.is_regular_file() && !entry.is_symlink() && entry.file_size() == inputSize) {
            continue;
        }
        breach("written outside the output root: " + name);
    }
}

void checkWrittenFiles(const Watch& watch) {
    for (const auto& [path, expected] : watch.written()) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::is_regular_file(status)) breach("a written file is missing: " + path);
        const uintmax_t actual = fs::file_size(path, error);
        const auto size = static_cast<uintmax_t>(expected.size);
        const bool fork = expected.macBinary && actual + lhx::macBinaryHeaderSize <= size;
        if (error || (actual != size && !fork)) {
            breach("a written file has " + std::to_string(actual) + " bytes, the header says " + std::to_string(size) +
                   ": " + path);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUpScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    emptyScratch();
    fuzzsupport::writeInput("a.lzh", data, size);
    static lhx::TextConversion::CodePageConverter converter;
    const lhx::NameDecoder names = lhx::TextConversion::nameDecoder(lhx::NameMode::Auto, converter);
    Watch watch;
    OutputTree::Destination destination{"testout", false, &watch};
    destination.makeLinks = true;  // made last, pointing anywhere: nothing may go through one
    // Every other input keeps Amiga metadata in sidecars, which stay below the root too.
    AmigaSidecars::Keeper sidecars(AmigaSidecars::Mode::Uaem);
    Extraction::Run extraction{Options::Mode::Extract, destination, names, {}};
    if (size % 2 == 1) {
        extraction.destination.amigaMeta = &sidecars;
        extraction.amigaArchive = true;
    }
    runProgram(extraction);
    checkTree(size);
    checkWrittenFiles(watch);
    // The listing reads the same headers and creates nothing. (Its destination
    // is named: GCC 12 takes a braced one's string for uninitialised.)
    const OutputTree::Destination unused;
    runProgram(Extraction::Run{Options::Mode::List, unused, names, {}});
    checkTree(size);
    // So does the JSON listing that goes on past damage (-l -k --json), whose
    // every report goes to standard output; the search past damaged headers
    // runs on whatever the input holds.
    Extraction::Run searching{Options::Mode::List, unused, names, {}};
    searching.json = true;
    searching.keepGoing = true;
    runProgram(searching);
    checkTree(size);
    return 0;
}
