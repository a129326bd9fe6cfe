/*
 * Carries the program's text to the standard streams and reads lines back. Output goes through
 * write(), which on Windows sends it to a console as UTF-16 and otherwise, as on POSIX, through
 * writeRaw() into the buffered stdout; show() escapes control characters before that. Faults of
 * stdout and stdin become a StreamError by way of failWith(), while writeError() ignores the
 * results of its writes.
 */
#include "Console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/Error.h"
#include "format/names/NameCodec.h"
#include "platform/TextConversion.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace Console {
namespace {

[[noreturn]] void failWith(const char* stream, const char* operation, int error) {
    throw StreamError(std::string(stream) + ": " + operation + ": " + std::strerror(error));
}

#ifdef _WIN32
bool isConsole(DWORD standardHandle) {
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a console handle, so its failure marks a file, a pipe or a
    // missing handle.
    return ::GetConsoleMode(::GetStdHandle(standardHandle), &mode) != 0;
}

// Whether each standard handle is a console is known from the start and never changes.
bool stdoutIsConsole() {
    static const bool console = isConsole(STD_OUTPUT_HANDLE);
    return console;
}

bool stderrIsConsole() {
    static const bool console = isConsole(STD_ERROR_HANDLE);
    return console;
}

bool stdinIsConsole() {
    static const bool console = isConsole(STD_INPUT_HANDLE);
    return console;
}

// The text in UTF-16; raw name bytes as the console showed them before, through
// its output code page.
bool writeConsole(DWORD standardHandle, std::string_view text) {
    const std::wstring wide = lhx::TextConversion::toWide(text, ::GetConsoleOutputCP());
    const HANDLE handle = ::GetStdHandle(standardHandle);
    for (size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        // A call may take less than the piece offered, so the loop advances by what was written:
        // 20000 units go out as 8192, 8192 and 3616 when each piece is taken whole. Success with
        // nothing written counts as failure, or the loop would never end.
        if (!::WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// One line typed at the console, in UTF-16 up to its line feed; nothing at the
// end of the input (Ctrl+Z at the start of a line).
std::optional<std::wstring> readConsoleLine() {
    const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line;
    for (;;) {
        wchar_t c = 0;
        DWORD read = 0;
        if (!::ReadConsoleW(handle, &c, 1, &read, nullptr)) failWith("<stdin>", "read line", EIO);
        // Ctrl+Z ends the input only as the first character; later in a line it is kept as text.
        // If the input ends after some text, that text is still returned as a line.
        if (read == 0 || (c == 0x1A && line.empty())) {
            if (line.empty()) return std::nullopt;
            return line;
        }
        if (c == L'\n') return line;
        line += c;
    }
}
#endif

void writeRaw(std::string_view bytes) {
    // A short count or the error flag: the buffer met a failed write, now or on the way.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::ferror(stdout)) {
        failWith("<stdout>", "write", errno);
    }
}

}  // namespace

void write(std::string_view text) {
#ifdef _WIN32
    if (stdoutIsConsole()) {
        // writeConsole() tells only whether it succeeded, so the reason given is a general I/O
        // error.
        if (!writeConsole(STD_OUTPUT_HANDLE, text)) failWith("<stdout>", "write", EIO);
        return;
    }
    writeRaw(lhx::TextConversion::outputBytes(text));
#else
    writeRaw(text);
#endif
}

void show(std::string_view part) { write(lhx::escapeControlBytes(part)); }

// Sent through write(), since show() would turn the line feed into a visible escape.
void endLine() { write("\n"); }

void showLine(std::string_view line) {
    show(line);
    endLine();
}

void writeBytes(std::span<const uint8_t> bytes) {
    writeRaw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void useBinaryOutput() {
#ifdef _WIN32
    // Text already buffered must leave under the old mode, because line feeds are translated when
    // the buffer is written out, not when it is filled.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

void flush() {
    if (std::fflush(stdout) != 0) failWith("<stdout>", "flush", errno);
}

void writeError(std::string_view text) {
#ifdef _WIN32
    if (stderrIsConsole()) {
        writeConsole(STD_ERROR_HANDLE, text);
        return;
    }
#endif
    const std::string bytes = lhx::TextConversion::outputBytes(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

bool stderrIsTerminal() {
#ifdef _WIN32
    return stderrIsConsole();
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

bool stdoutIsTerminal() {
#ifdef _WIN32
    return stdoutIsConsole();
#else
    return ::isatty(STDOUT_FILENO) == 1;
#endif
}

size_t stderrColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    // Both edges of the window are inclusive: Left 0 and Right 119 make 120 columns.
    return static_cast<size_t>(std::max(0, info.srWindow.Right - info.srWindow.Left + 1));
#else
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

std::string readLine() {
#ifdef _WIN32
    if (stdinIsConsole()) {
        std::optional<std::wstring> typed = readConsoleLine();
        // Only the end of input throws; Enter alone arrives as a lone CR and comes back as an
        // empty line.
        if (!typed) throw StreamError("<stdin>: read line: end of file");
        if (!typed->empty() && typed->back() == L'\r') typed->pop_back();
        return lhx::TextConversion::fromWide(*typed);
    }
#endif
    std::string line;
    for (;;) {
        // Kept as an int, so that a byte 0xFF stays distinct from EOF.
        const int c = std::getchar();
        if (c == EOF) {
            if (std::ferror(stdin)) failWith("<stdin>", "read line", errno);
            if (line.empty()) throw StreamError("<stdin>: read line: end of file");
            break;
        }
        if (c == '\n') {
            // One CR is dropped, and only right before the line feed: "ab\r\n" gives "ab", while
            // "ab\r" at the end of input keeps its CR.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        line += static_cast<char>(c);
    }
#ifdef _WIN32
    // Not UTF-8: bytes of the ANSI code page, as the narrow calls took them before.
    if (!lhx::isUtf8(line)) return lhx::escapeRawBytes(line);
#endif
    return line;
}

}  // namespace Console
