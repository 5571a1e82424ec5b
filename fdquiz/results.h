// One student's submission graded where a course platform runs the
// grader: Gradescope's results.json, or PrairieLearn's external grader's.
#pragma once

#include <cstdint>
#include <map>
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

// A roster: lines "student,seed" (the student's id on the platform, such
// as an e-mail address), # for a note; false, with the reason, for a line
// that is neither.
bool parse_roster(const std::string& text, std::map<std::string, std::uint64_t>& seeds, std::string& error);

// 0 graded, 1 not gradable (the reason in the results), 2 the results
// could not be made or written.
int grade_submission(const SubmissionOptions& o);

} // namespace fdquiz
