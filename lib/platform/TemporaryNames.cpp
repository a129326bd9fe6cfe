#include "platform/TemporaryNames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lhx {
namespace {

constexpr std::string_view lead = ".lhx-";
constexpr size_t randomDigits = 16;
// Decimal digits of an id: Windows' are 32 bits, POSIX pid_t no wider in practice.
constexpr size_t maxProcessDigits = 10;
// Of a member's count: a uint64_t.
constexpr size_t maxCountDigits = 20;

uint64_t ownProcessIdOf() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<uint64_t>(::getpid());
#endif
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

// A decimal number without a leading zero (other than "0" itself) of at most
// maxDigits digits at the start of text; its length, or 0.
size_t decimalLength(std::string_view text, size_t maxDigits) {
    size_t length = 0;
    while (length < text.size() && isDigit(text[length])) ++length;
    if (length == 0 || length > maxDigits || (length > 1 && text[0] == '0')) return 0;
    return length;
}

}  // namespace

uint64_t ownProcessId() { return ownProcessIdOf(); }

std::string temporaryLead() {
    uint64_t unique = 0;
    try {
        std::random_device random;
        unique = uint64_t{random()} << 32 | random();
    } catch (const std::exception&) {
        // No source of entropy: the clock differs from run to run as well.
        unique = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    char text[64];
    std::snprintf(text, sizeof text, ".lhx-%llu-%016llx-", static_cast<unsigned long long>(ownProcessIdOf()),
                  static_cast<unsigned long long>(unique));
    return text;
}

std::string temporaryNameBeside(const std::string& archive) {
#ifdef _WIN32
    const size_t folderEnd = archive.find_last_of("\\/:");
#else
    const size_t folderEnd = archive.rfind('/');
#endif
    const std::string folder = folderEnd == std::string::npos ? std::string() : archive.substr(0, folderEnd + 1);
    return folder + temporaryLead() + "0";
}

std::optional<uint64_t> processOfTemporaryName(std::string_view name) {
    if (name.substr(0, lead.size()) != lead) return std::nullopt;
    name.remove_prefix(lead.size());
    const size_t processDigits = decimalLength(name, maxProcessDigits);
    if (processDigits == 0 || name.size() <= processDigits || name[processDigits] != '-') return std::nullopt;
    const uint64_t process = std::stoull(std::string(name.substr(0, processDigits)));
    if (process == 0) return std::nullopt;
    name.remove_prefix(processDigits + 1);
    if (name.size() <= randomDigits || name[randomDigits] != '-' ||
        !std::all_of(name.begin(), name.begin() + randomDigits, isLowerHex)) {
        return std::nullopt;
    }
    name.remove_prefix(randomDigits + 1);
    if (name.empty() || decimalLength(name, maxCountDigits) != name.size()) return std::nullopt;
    return process;
}

}  // namespace lhx
