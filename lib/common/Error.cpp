/*
 * Puts failures into printable form: messages with their control characters spelled out in hex,
 * and numeric codes as short fixed names.
 */
#include "common/Error.h"

namespace lhx {

std::string escapeControlBytes(std::string_view message) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const auto escaped = [](std::string& line, unsigned byte) {
        line += "\\x";
        line += hexDigits[byte >> 4];
        line += hexDigits[byte & 0xF];
    };
    std::string line;
    line.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        // Plain char may be signed, and 0xC2 would then widen to a huge value that matches none of
        // the tests below.
        const auto byte = static_cast<unsigned char>(message[i]);
        // 0 past the end, so a 0xC2 in last place is copied unchanged.
        const auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
            escaped(line, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080-U+009F: shown by the character, as a Latin-1 byte would be.
            escaped(line, next);
            // Both bytes are used up: C2 85 gives \x85, and without this step the raw 85 would
            // follow it.
            ++i;
        } else {
            line += message[i];
        }
    }
    return line;
}

// Takes an int because 0 is not an ErrorCode and other numbers must get a name too.
const char* errorCodeName(int code) {
    switch (code) {
    case 0:
        return "ok";
    case static_cast<int>(ErrorCode::Open):
        return "open";
    case static_cast<int>(ErrorCode::NoArchive):
        return "no_archive";
    case static_cast<int>(ErrorCode::Io):
        return "io";
    case static_cast<int>(ErrorCode::Format):
        return "format";
    case static_cast<int>(ErrorCode::Unsupported):
        return "unsupported";
    case static_cast<int>(ErrorCode::Check):
        return "check";
    case static_cast<int>(ErrorCode::Usage):
        return "usage";
    case static_cast<int>(ErrorCode::Memory):
        return "memory";
    default:
        return "unknown";
    }
}

}  // namespace lhx
