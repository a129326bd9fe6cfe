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
