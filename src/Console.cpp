/*
 * Standard input and output where each call either does its whole job or stops in Lha::fail with
 * the stream and the operation named.
 */
#include "Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Lha/Error.h"

namespace Console {
namespace {

[[noreturn]] void failWith(const char* stream, const char* operation, int error) {
    Lha::fail(std::string(stream) + ": " + operation + ": " + std::strerror(error));
}

}  // namespace

void write(std::string_view text) {
    // A short count or the error flag: the buffer met a failed write, now or on the way.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
        failWith("<stdout>", "write", errno);
    }
}

void flush() {
    if (std::fflush(stdout) != 0) failWith("<stdout>", "flush", errno);
}

std::string readLine() {
    std::string line;
    for (;;) {
        const int c = std::getchar();
        if (c == EOF) {
            // A read error arrives as EOF too, so it is ruled out first; otherwise a line cut
            // short by it would pass as the last one.
            if (std::ferror(stdin)) failWith("<stdin>", "read line", errno);
            if (line.empty()) Lha::fail("<stdin>: read line: end of file");
            return line;
        }
        if (c == '\n') {
            // One CR goes at most: "ab\r\r\n" gives "ab\r".
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        line += static_cast<char>(c);
    }
}

}  // namespace Console
