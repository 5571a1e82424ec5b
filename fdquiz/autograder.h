// A ready autograder for Gradescope: the zip it takes, with setup.sh,
// run_autograder, this fdquiz and its catalogue, and the assignment's
// seeds (one for everyone, or a roster's by the student's e-mail address).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fdquiz {

struct AutograderOptions {
    std::vector<std::uint64_t> seeds;
    int level = 1;
    std::string roster; // a file of "student,seed" lines, or empty
    std::string path;
};

int write_autograder(const AutograderOptions& o);

} // namespace fdquiz
