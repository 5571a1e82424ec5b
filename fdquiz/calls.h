// The reversed question's answer: a call written as the program writes
// its steps ("c = dup(a)", "lseek(b, 2, SEEK_SET)"), put in the missing
// step and run for real. Any call after which the program ends with the
// table it was given is right, whether or not it is the program's own.
#pragma once

#include "problem.h"
#include "runner.h"

#include <string>
#include <vector>

namespace fdquiz {

// A call's words, spaced as the program spaces them: true with the call
// so written, or false with the reason it cannot be read as a call.
bool parse_call_text(const std::string& text, std::string& normal, std::string& reason);

// The call read for step `at` of the problem: its names must be the
// program's variables there (or, left of "=", a new one) and its files
// the problem's. false with the reason when it is no call the program
// could make.
bool call_of(const Problem& p, int at, const std::string& normal, Step& s, std::string& reason);

// Whether the program, with the call in place of step `at`, ends with the
// same table as its own run; the reason when it cannot tell (a call that
// cannot be read, a run that failed).
bool same_table(const Problem& p, const Run& run, int at, const std::string& normal, std::string& reason);

// The calls of dup, dup2 and close on the program's variables, each
// written as the program writes it, that end with the same table: what
// a platform that compares strings can accept. The program's own first.
std::vector<std::string> accepted_calls(const Problem& p, const Run& run, int at);

} // namespace fdquiz
