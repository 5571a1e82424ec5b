// fdquiz's command line, read with getopt_long into one value that main
// checks against the mode and dispatches on, and the usage that every
// mistake in it is told with.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fdquiz {

// What the command line gave, as typed: main reads the values, and says
// which of them the mode takes.
struct Options {
    std::string mode; // sheet, grade, export or autograder; empty for a problem
    std::optional<std::string> seed_text;    // -s, --seed
    std::optional<std::string> level_text;   // -l, --level
    std::optional<std::string> answers_path; // --answers
    std::optional<std::string> seeds_text;   // --seeds
    std::optional<std::string> dir;          // -o: a directory or a file, by the mode
    std::optional<std::string> format_text;  // --format
    std::optional<std::string> gradescope, prairielearn, roster, student;
    std::optional<std::string> page; // --html
    bool key = false;                // -c, --key
    bool force = false;              // --force
    bool json = false;               // --json
    bool help = false;               // -h, --help
    std::vector<std::string> operands;
};

// Reads argv into options. Empty when fdquiz is to go on; otherwise the
// status to end with, after the mistake has been told with the usage.
//
// As getopt_long reads it, in order ("-"), so that options and operands
// may be mixed, the mode being the first operand, whatever the
// environment asks of getopt; a long option is its whole name, never an
// abbreviation of it; and an option's empty value is none. --lang is
// checked here, but chosen before, for the messages to be in it.
std::optional<int> parse(int argc, char* argv[], Options& options);

// The usage in the chosen language, without "fdquiz: ".
std::string usage_text();
// Tells message and the usage; the status of a usage error.
int usage(const std::string& message);

} // namespace fdquiz
