#include "common/Error.h"

namespace lhx {

std::string escapeControlBytes(const std::string& message) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            line += "\\x";
            line += hexDigits[byte >> 4];
            line += hexDigits[byte & 0xF];
        } else {
            line += c;
        }
    }
    return line;
}

}  // namespace lhx
