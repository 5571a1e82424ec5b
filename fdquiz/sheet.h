// A class: a sheet of problems, one a seed, with their keys, and the
// grading of the students' answer files against a real run of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fdquiz {

struct SheetOptions {
    std::vector<std::uint64_t> seeds;
    int level = 1;
    std::string dir;
    bool force = false;
};
int write_sheet(const SheetOptions& o);

struct GradeOptions {
    std::string dir;
    std::vector<std::string> files;
    bool json = false;
};
int grade_class(const GradeOptions& o);

// "1-30", "4", "1-3,7": false when it is none of these.
bool parse_seeds(const std::string& text, std::vector<std::uint64_t>& seeds);

} // namespace fdquiz
