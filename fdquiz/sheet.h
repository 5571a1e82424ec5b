// A class: a sheet of problems, one a seed (or one a student of a
// roster), with their keys, and the record of it that grade reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fdquiz {

// One student of a roster: "name" or "name,seed" on a line of its own.
struct Student {
    std::string name;
    std::uint64_t seed = 0;
    bool has_seed = false;
};
// false, with the reason, when the file cannot be read or a line is no
// student; # begins a note.
bool read_roster(const std::string& path, std::vector<Student>& roster, std::string& error);

struct SheetOptions {
    std::vector<std::uint64_t> seeds;
    int level = 1;
    std::string dir;
    bool force = false;
    std::string roster; // a student a seed, each named on their problem
};
int write_sheet(const SheetOptions& o);

// What a sheet's directory says of it, in its file fdquiz-sheet, which is
// refused when it was edited or made by another generator.
struct SheetInfo {
    int level = 0;
    std::string lang;
    std::vector<std::uint64_t> seeds;
    std::vector<Student> roster; // empty without one
};
bool read_sheet(const std::string& dir, SheetInfo& info, std::string& error);

// "1-30", "4", "1-3,7", at most max_seeds of them: false when it is none
// of these, with the message for the usage.
constexpr std::uint64_t max_seeds = 10000;
bool parse_seeds(const std::string& text, std::vector<std::uint64_t>& seeds);
std::string seeds_error(const std::string& text);

} // namespace fdquiz
