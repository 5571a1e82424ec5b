// JSON for the platforms' result files and the practice page: a string
// that any JSON reader takes, whatever bytes a student's file holds.
#pragma once

#include <string>

namespace fdquiz {

// text as a JSON string, as fdcore writes one (safe in a page's <script>
// element too), but a byte that is not part of valid UTF-8 written as its
// octal escape (\ooo, as an answer's form writes it), not lost: one
// student's Latin-1 byte cannot make the whole file unreadable.
std::string json_string(const std::string& text);

} // namespace fdquiz
