// make_pmarc_member: writes a one-member PMarc archive of a file's bytes, for
// timing the "-pm1-" and "-pm2-" decoders (bench/NOTES.md).
//
//   make_pmarc_member pm1|pm2 ARCHIVE FILE
//
// The bits come from the reference writers of the tests (tests/support/PmarcMethods.h),
// so the member is no archiver's: "-pm2-" codes greedy copies of 3 to 256
// bytes found through a hash of the next 3 bytes, within the distances its
// offset table reaches so far, and literals elsewhere; "-pm1-" codes literals
// only, in runs of 216, its copy rules being too intricate for this tool. The
// whole file and its bits are held in memory: for benchmark members only.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ArchiveBuilder.h"
#include "Crc16Reference.h"
#include "PmarcMethods.h"

namespace {

std::vector<uint8_t> pm1Body(const std::string& text) {
    lhatest::Pm1Writer writer(0);
    for (size_t at = 0; at < text.size(); at += 216) writer.run(std::string_view(text).substr(at, 216));
    return writer.body();
}

std::vector<uint8_t> pm2Body(const std::string& text) {
    lhatest::Pm2Writer writer;
    std::vector<int64_t> last(1 << 16, -1);
    const auto hashAt = [&](size_t at) {
        return (static_cast<uint32_t>(static_cast<uint8_t>(text[at])) * 506832829u ^
                static_cast<uint32_t>(static_cast<uint8_t>(text[at + 1])) * 2654435761u ^
                static_cast<uint32_t>(static_cast<uint8_t>(text[at + 2]))) >>
                   16 &
               0xFFFFu;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 0;
        int64_t distance = 0;
        if (at + 3 <= text.size()) {
            const uint32_t hash = hashAt(at);
            const int64_t candidate = last[hash];
            last[hash] = static_cast<int64_t>(at);
            distance = candidate < 0 ? 0 : static_cast<int64_t>(at) - candidate;
            // Band q reaches 64 << q back; the writer knows how many bands its table has so far.
            int q = 0;
            while (distance > 0 && distance - 1 >= (int64_t{64} << q)) ++q;
            if (distance > 0 && distance <= 8192 && q < writer.offsetEntries()) {
                while (length < 256 && at + length < text.size() &&
                       text[at + length] == text[at + length - static_cast<size_t>(distance)]) {
                    ++length;
                }
            }
        }
        if (length >= 3) {
            writer.copy(static_cast<int>(length), static_cast<int>(distance));
            at += length;
        } else {
            writer.literal(static_cast<uint8_t>(text[at]));
            ++at;
        }
    }
    return writer.body();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() != 3 || (args[0] != "pm1" && args[0] != "pm2")) {
        std::fprintf(stderr, "usage: make_pmarc_member pm1|pm2 ARCHIVE FILE\n");
        return 2;
    }
    std::ifstream in(args[2], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> body = args[0] == "pm1" ? pm1Body(text) : pm2Body(text);
    const std::string method = "-" + args[0] + "-";
    const std::string archive =
        archive::withChecksum(archive::level0Member(method, "member.bin", std::string(body.begin(), body.end()),
                                                    static_cast<uint32_t>(text.size()), testcrc::crc16BitByBit(text))) +
        '\0';
    std::ofstream out(args[1], std::ios::binary);
    out.write(archive.data(), static_cast<std::streamsize>(archive.size()));
    return out ? 0 : 1;
}
