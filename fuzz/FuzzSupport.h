// What the fuzz targets share: how a breach of a promise ends the run, the
// digest that records stand for bytes by, the scratch directory that the
// whole-program targets run in, and the budget that keeps one input's
// members few and small.
//
// A breach aborts, so that libFuzzer keeps the input; nothing here throws but
// MemberBudget, and only StopInput, which the targets catch around a run.
// Only the standard library and the system are used, so that every target can
// include this, whatever part of lhx it links.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace fuzzsupport {

// "breach: <what>" on standard error, then abort.
[[noreturn]] inline void breach(const std::string& what) {
    std::fprintf(stderr, "breach: %s\n", what.c_str());
    std::abort();
}

// FNV-1a (64 bits), continued from `hash`: a digest of bytes for records that
// are compared, not for any security.
inline constexpr uint64_t fnv1aStart = 0xCBF29CE484222325u;
inline uint64_t fnv1a(std::span<const uint8_t> bytes, uint64_t hash = fnv1aStart) {
    for (const uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3u;
    return hash;
}
inline uint64_t fnv1a(std::string_view bytes, uint64_t hash = fnv1aStart) {
    return fnv1a(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), hash);
}

// A directory of the run's own, on tmpfs where /dev/shm is there, made on the
// first call and removed with all it holds when the process exits. The working
// directory is left where the target puts it, and moved out before the removal.
inline const std::filesystem::path& scratchDirectory() {
    static const std::filesystem::path made = [] {
        namespace fs = std::filesystem;
        std::error_code ignored;
        const fs::path parent =
            fs::is_directory("/dev/shm", ignored) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (parent / "lhx-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) breach("no scratch directory below " + parent.string());
        return fs::path(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ignored;
                                          std::filesystem::current_path(scratchDirectory().parent_path(), ignored);
                                          std::filesystem::remove_all(scratchDirectory(), ignored);
                                      }) == 0;
    static_cast<void>(removedAtExit);
    return made;
}

// The input, as the file the program is to read.
inline void writeInput(const std::filesystem::path& path, const uint8_t* data, size_t size) {
    std::FILE* const file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(data, 1, size, file) == size;
    if (file == nullptr || std::fclose(file) != 0 || !written) breach("cannot write the input to " + path.string());
}

// Standard output into `path`, emptied first (/dev/null for none): the
// program's writes to it stay checked.
inline void sendStandardOutputTo(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (file < 0 || ::dup2(file, 1) < 0) breach("cannot send standard output to " + path.string());
    ::close(file);
}

// Thrown by MemberBudget to end an input early; never by the program.
struct StopInput {};

// At most `members` members per input, whose original sizes add up to at most
// `outputBytes`: past that an input has nothing new to show, only time to burn.
class MemberBudget {
public:
    static constexpr int members = 64;
    static constexpr int64_t outputBytes = int64_t{16} << 20;

    // One more member, of `size` original bytes (as its header says).
    void take(int64_t size) {
        if (++members_ > members || size < 0 || size > outputBytes - output_) throw StopInput{};
        output_ += size;
    }

private:
    int members_ = 0;
    int64_t output_ = 0;
};

}  // namespace fuzzsupport
