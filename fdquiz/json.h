// JSON for the platforms' result files: a string that any JSON reader
// takes, whatever bytes a student's file holds.
#pragma once

#include <string>

namespace fdquiz {

// text as a JSON string, quotes included: control characters escaped, and
// a byte that is not part of valid UTF-8 written as its octal escape
// (\ooo, as an answer's form writes it), so that one student's Latin-1
// byte cannot make the whole file unreadable; < > & as \u escapes, so
// that it can stand in a page's <script> element.
std::string json_string(const std::string& text);

} // namespace fdquiz
