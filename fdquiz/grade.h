// The grading of a class: each student's answer file against a real run
// of their problem, every file given with its row, graded or not and why;
// each student's total, and how the class did on each question.
#pragma once

#include <string>
#include <vector>

namespace fdquiz {

struct GradeOptions {
    std::string dir;
    std::vector<std::string> files;
    bool json = false;
    // Names and seeds, matched to each file by its name or its folder's;
    // the sheet's own roster.csv when not given.
    std::string roster;
};

// 0 when every file was graded, 2 when one could not be (its reason in
// the grades) or the grades could not be written.
int grade_class(const GradeOptions& o);

} // namespace fdquiz
