// Standard input and output as the driver uses them.
//
// Standard output stays buffered, but every write and flush is checked: the
// first one that fails stops the program with "<stdout>: <operation>: <reason>".
// Text goes out byte for byte, NUL bytes included.
#pragma once

#include <string>
#include <string_view>

namespace Console {

void write(std::string_view text);
void flush();

// One line of standard input without its terminator (LF, or CR LF). A last line
// without a terminator counts; end of input before any byte stops the program.
std::string readLine();

}  // namespace Console
