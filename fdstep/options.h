// fdstep's command line, read with getopt_long into one value that main
// builds the run from.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fdstep {

// What the command line asked for. The files and the language point into
// argv; null where the option was not given.
struct Options {
    bool follow = false;       // -f: the command's children and threads too
    bool all = false;          // -a: a frame after every call, traced at every call
    bool changes_only = false; // -c: only the rows that changed
    bool startup = false;      // -s: the C library's start-up shown too
    const char* output = nullptr;   // -o FILE: the frames there, not on standard error
    std::vector<std::string> paths; // -P PATH...: as the kernel names them in /proc
    const char* graphs = nullptr;   // --dot DIR
    const char* page = nullptr;     // --html FILE
    const char* json = nullptr;     // --json FILE
    bool explain = false;           // --explain
    const char* lang = nullptr;     // --lang LANG: en or ru
    bool check = false;             // --check: the machine, not a command
    std::vector<std::string> command; // COMMAND [ARG...]
};

// Reads argv into options. Empty when fdstep is to go on; otherwise the
// status to end with now: 0 after the usage asked for by -h or --help, 125
// after a mistake, which has been told with the usage.
//
// As getopt_long reads it, with two rules of fdstep's own: the options end
// at the first word that is not one, so that the command's own options are
// never taken for fdstep's ("+"); and a long option is its whole name,
// never an abbreviation of it, so that a later option cannot change what
// an abbreviation in a script means.
std::optional<int> parse(int argc, char* argv[], Options& options);

} // namespace fdstep
