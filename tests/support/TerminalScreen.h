// What a terminal shows after a stream of bytes, for the tests of the progress
// line: a carriage return moves to the first column, a line feed to the next
// row (keeping the column: the terminal's output processing adds the carriage
// return), and any other byte is written at the cursor, over what was there.
// The screen is as wide as needed: the tests check widths on their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// The rows as shown, trailing blanks cut, trailing empty rows dropped.
inline std::vector<std::string> screenAfter(std::string_view bytes) {
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size()) rows.emplace_back();
        } else {
            std::string& text = rows[row];
            if (text.size() <= column) text.resize(column + 1, ' ');
            text[column++] = c;
        }
    }
    for (std::string& text : rows) text.erase(text.find_last_not_of(' ') + 1);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// The pieces between carriage returns and line feeds: each drawing of a line
// drawn over itself is one of them.
inline std::vector<std::string> drawings(std::string_view bytes) {
    std::vector<std::string> pieces(1);
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            if (!pieces.back().empty()) pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    if (pieces.back().empty()) pieces.pop_back();
    return pieces;
}

}  // namespace terminal
