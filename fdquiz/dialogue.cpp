/*
 * Puts a problem's questions to a student and turns the answers into text, a score and an exit
 * status. practise works line by line on standard input: it prints a question, reads until the
 * answer has the right form, judges it and explains a wrong one. check_answers takes the answers
 * together, has grade judge them and prints one report. Both stop with status 2 as soon as output
 * fails.
 */
#include "dialogue.h"

#include "answers.h"
#include "calls.h"
#include "i18n.h"
#include "io.h"
#include "output.h"
#include "questions.h"
#include "shown.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace fdquiz {
namespace {

// Reads errno, so call it straight after the failed out(), before anything else can change it.
int cannot_write()
{
    warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
    return 2;
}

std::string score(int right, size_t of)
{
    return format(_("Score: %1 of %2."), {std::to_string(right), std::to_string(of)}) + "\n";
}

} // namespace

int practise(const Problem& p, const Run& run)
{
    if (!out(problem_text(p, &run) + "\n"))
        return cannot_write();
    int right = 0;
    const size_t count = p.questions.size();
    for (size_t i = 0; i < count; ++i) {
        const Question& q = p.questions[i];
        const Form f = form_of(q);
        if (!out(format(_("Question %1 of %2: %3"), {std::to_string(i + 1), std::to_string(count),
                                                     question_text(p, q)}) +
                 "\n"))
            return cannot_write();
        std::string normal;
        for (;;) {
            if (!out("> "))
                return cannot_write();
            std::string line;
            // Ending the input early gives status 1 even if the answers so far were right. The
            // score is still out of all questions: two right of three, then end of input, prints 2
            // of 3.
            if (!std::getline(std::cin, line)) {
                // End of input: what was answered counts.
                if (!out("\n" + std::string(_("End of input.")) + " " + score(right, count)))
                    return cannot_write();
                return 1;
            }
            std::string reason;
            Step call;
            // A missing call must also fit the program at its step, for instance in its names, or
            // it is asked again instead of being marked wrong. The Step read here is only a test
            // and is not used further. parse_answer goes first because call_of reads the normal
            // text it makes.
            if (parse_answer(f, line, normal, reason) &&
                (q.kind != Question::Missing || call_of(p, q.step, normal, call, reason)))
                break;
            if (!out(format(_("That answer cannot be read (%1): %2 is expected. Try again."),
                            {reason, form_text(f)}) +
                     "\n"))
                return cannot_write();
        }
        const std::string want = expected(p, run, q);
        std::string said;
        // A call whose run fails says why before the verdict.
        std::string failed;
        const bool is_right = judged(p, run, q, normal, failed);
        if (!failed.empty())
            said = failed + "\n";
        if (is_right) {
            ++right;
            said += std::string(_("Right.")) + "\n\n";
        } else {
            // The rule may be empty; its line is then left out, and the blank line after the frame
            // stays.
            const std::string why = rule_after_frame(p, run, q);
            said += wrong_text(q, want) + "\n" + frame(p, run, q) +
                   (why.empty() ? "" : why + "\n") + "\n";
        }
        if (!out(said))
            return cannot_write();
    }
    if (!out(score(right, count)))
        return cannot_write();
    return right == static_cast<int>(count) ? 0 : 1;
}

int check_answers(const Problem& p, const Run& run, const std::vector<std::string>& answers)
{
    std::string text;
    int right = 0;
    // Verdicts are matched to questions by index, so they must come in the questions' order and be
    // no more than them.
    const auto verdicts = grade(p, run, answers);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        const Verdict& v = verdicts[i];
        text += std::to_string(i + 1) + ". ";
        if (v.right) {
            ++right;
            // A wrong verdict with a reason is reported with the form expected; one without a
            // reason is shown beside the right answer.
            text += _("right");
        } else if (!v.reason.empty()) {
            text += format(_("wrong: %1, given %2 (expected: %3)"),
                           {v.reason, shown(v.given), form_text(form_of(p.questions[i]))});
        } else {
            text += wrong_given_text(p.questions[i], v.expected, shown(v.given));
        }
        text += "\n";
    }
    text += score(right, verdicts.size());
    if (!out(text))
        return cannot_write();
    return right == static_cast<int>(verdicts.size()) ? 0 : 1;
}

} // namespace fdquiz
