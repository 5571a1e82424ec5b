// Text that a student controls (an answer, a file's name), made safe to
// show: on a terminal, in a spreadsheet's cell, in a JSON reader. Only
// valid UTF-8 is kept as it is; a control byte, a C1 control and a byte
// that is no part of valid UTF-8 are written as an answer's form writes a
// byte, \ooo, so that nothing a student wrote can move a cursor, change
// a colour or make a file unreadable.
#pragma once

#include <string>

namespace fdquiz {

// The text as it may be shown, cut after limit bytes (a ten-megabyte line
// is no answer to read) with the count of what was left out.
std::string shown(const std::string& text, size_t limit = 200);

// One CSV cell: shown, quoted where it holds a comma, a quote or a line
// end, and with a ' before it where a spreadsheet would take it for a
// formula (=, +, @, or a - not followed by digits alone: the answers -
// and -1 stay as they are).
std::string csv_cell(const std::string& text);

// The length of the valid UTF-8 sequence at text[at], or 0.
size_t utf8_length(const std::string& text, size_t at);

} // namespace fdquiz
