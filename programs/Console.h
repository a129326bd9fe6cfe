// Standard input and output as the driver uses them.
//
// Standard output stays buffered, but every write and flush is checked: the
// first one that fails stops the program with "<stdout>: <operation>: <reason>".
// Text goes out byte for byte, NUL bytes included.
//
// The text is the program's own (platform/TextConversion.h). On POSIX its bytes go out
// as they are. On Windows a console gets it in UTF-16 through WriteConsoleW;
// a file or pipe gets UTF-8, with raw name bytes as they were stored. Lines
// typed at a Windows console come in as UTF-16 and are kept as UTF-8; lines
// from a file or pipe are taken as UTF-8 when they are, else as bytes of the
// ANSI code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/Error.h"

namespace Console {

// A failure of standard input or output: with it nothing more can be shown,
// so it stops the program even where a member's failure would not (-k).
class StreamError : public lhx::Error {
public:
    using lhx::Error::Error;
};

// The program's own text (the prompt, the help, JSON), written as it is.
void write(std::string_view text);
// A part of a printed line: path, listing, "not found:" lines. Names in it come
// from archives and from the user, and a control character of theirs would
// split the line or drive the terminal, so every one is shown as \xNN
// (lhx::escapeControlBytes). The file on disk keeps the name as it is.
void show(std::string_view part);
// The end of a printed line.
void endLine();
// A whole printed line: show(line), then endLine().
void showLine(std::string_view line);
// A member's bytes, never converted: standard output is switched to binary
// first on Windows (useBinaryOutput), so that no LF gains a CR.
void writeBytes(std::span<const uint8_t> bytes);
void useBinaryOutput();
void flush();

// The failure line on standard error, flushed. It never fails: a fault there
// has nowhere left to be reported.
void writeError(std::string_view text);

// Whether standard error (standard output) is a terminal: on POSIX a tty, on
// Windows a console. Known from the start: what the handles are never changes.
bool stderrIsTerminal();
bool stdoutIsTerminal();
// The width of standard error's terminal in columns, asked anew each time (it
// may be resized); 0 when it does not say.
size_t stderrColumns();

// One line of standard input without its terminator (LF, or CR LF). A last line
// without a terminator counts; end of input before any byte stops the program.
std::string readLine();

}  // namespace Console
