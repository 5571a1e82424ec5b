// The questions: how each is asked, the form of its answer (forms.h), the
// answer the run gave, and the one rule that decides it. Also the frame
// of a step, in fdstep's rows.
#pragma once

#include "forms.h"
#include "problem.h"
#include "runner.h"

#include <string>

namespace fdquiz {

Form form_of(const Question& q);
std::string question_text(const Problem& p, const Question& q);
// The answer the run gave, written in the question's form.
std::string expected(const Problem& p, const Run& run, const Question& q);
// What is said of a wrong answer, with the key's: "Wrong: the answer is
// 4.", "wrong: the answer is 4, given 5", and the key's alone, "The
// answer is 4.". A step to find has many right answers, and the key's,
// the program's own call, is said to be one of them.
std::string wrong_text(const Question& q, const std::string& want);
std::string wrong_given_text(const Question& q, const std::string& want, const std::string& given);
std::string answer_text(const Question& q, const std::string& want);
// The one sentence on the rule behind the answer.
std::string rule(const Problem& p, const Run& run, const Question& q);
// The rule as it follows the step's frame: none where the frame's own
// sentence, which names what the step did, already says it of this step
// (a new description, a descriptor that came or went, a position that the
// step moved for the descriptor asked about).
std::string rule_after_frame(const Problem& p, const Run& run, const Question& q);

// The table after the last step, as the rows of a frame with labels of
// their own: what a reversed question gives.
std::string given_table(const Problem& p, const Run& run);

// The step that the question is about, as fdstep shows it: the call with
// its result, then a row for each open file description of the process.
std::string frame(const Problem& p, const Run& run, const Question& q);
// "parent" or "child", or empty for a problem with one process.
std::string process_name(const Problem& p, Proc proc);

} // namespace fdquiz
