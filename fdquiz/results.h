// One student's submission graded where a course platform runs the
// grader: Gradescope's results.json, or PrairieLearn's external grader's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fdquiz {

enum class Platform { Gradescope, PrairieLearn };

struct SubmissionOptions {
    Platform platform = Platform::Gradescope;
    std::string dir;           // the submission: one answer file
    int level = 1;
    // The assignment's seed, when the grader's configuration gives one;
    // otherwise the roster's for the student, or the file's own.
    std::optional<std::uint64_t> seed;
    std::string roster;        // "student,seed" lines
    std::string student;
    std::string output;        // results.json; standard output when empty
};

// 0 graded, 1 not gradable (the reason in the results), 2 the results
// could not be made or written.
int grade_submission(const SubmissionOptions& o);

} // namespace fdquiz
