// A student's answer file, and its grading against a run: one answer a
// line, in each question's form (forms.h); blank lines and lines that
// begin with # are not answers; a first line "seed N" names the problem
// (in any case, with any blanks, after a byte-order mark if there is one).
#pragma once

#include "problem.h"
#include "runner.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fdquiz {

struct AnswerFile {
    std::optional<std::uint64_t> seed;
    std::vector<std::string> answers;
};

// false, with the reason, when the text is no answer file (a seed line
// that does not parse).
bool parse_answer_file(const std::string& text, AnswerFile& out, std::string& error);

// A seed as the command line or a file gives it: a decimal number from 0
// to 2^64 - 1.
bool parse_seed(const std::string& text, std::uint64_t& seed);

struct Verdict {
    std::string expected;
    std::string given;    // as written
    std::string normal;   // as the key writes it, when it can be read
    bool right = false;
    std::string reason;   // why a malformed answer is counted wrong
};

// Whether an answer, read in its question's form, is right: the key's
// answer, or for a reversed question any call that ends the program with
// the given table, which takes a run of its own; the reason when the call
// cannot be put in the program or its run fails.
bool judged(const Problem& p, const Run& run, const Question& q, const std::string& normal, std::string& reason);

std::vector<Verdict> grade(const Problem& p, const Run& run, const std::vector<std::string>& answers);

} // namespace fdquiz
