// A frame, and a line between frames, as one line of JSON each, for a
// program to read (fdstep --json): JSON Lines, every object with the
// version of this form, which a change that could break a reader raises.
//
//   {"version":1,"type":"frame","pid":412,"call":"dup(3) = 4","name":"dup",
//    "result":4,"tables":[{"pids":[412],"shared":false,"cwd":"/tmp/lab",
//    "rows":[{"label":"B","fds":[{"fd":3,"cloexec":false},...],
//    "access":"read-only","status":[],"pos":0,"file":"/tmp/lab/log",
//    "path":"log","mark":"changed"}]}]}
//
// A file's name is written as the text frames write it (control bytes,
// a backslash, and bytes that are not UTF-8 escaped with a backslash), so
// that a name's every byte is kept and the string is text that any JSON
// reader takes.
#pragma once

#include "fdcore/frame.h"

#include <string>
#include <string_view>

namespace fdcore {

constexpr int json_version = 1;

// Each ends in a newline.
std::string json_line(const Frame& frame);
std::string json_line(const Event& event);

// text as a JSON string, safe inside an HTML script element too: <, >, &
// and the line separators U+2028 and U+2029 escaped, and a byte that is
// not UTF-8 taken as U+FFFD.
std::string json_string(std::string_view text);

} // namespace fdcore
