/*
 * Builds the practice page as one string and writes it to a file. Each solved problem becomes a
 * JSON object with its questions, answers, frames and rules; these are joined with the page's
 * words in the chosen language, and the result is put into an HTML template along with the style
 * and the script. write_practice_page drives this: it solves the seeds, builds the page and writes
 * it, in that order, so a failed solve leaves no page written.
 */
#include "page.h"

#include "calls.h"
#include "i18n.h"
#include "io.h"
#include "json.h"
#include "output.h"
#include "page_assets.h"
#include "questions.h"

#include <cstring>
#include <utility>

namespace fdquiz {
namespace {

// These names are data and stay the same in every language; the translated description of the form
// goes beside them as formText.
const char* form_name(Form f)
{
    switch (f) {
    case Form::Number: return "number";
    case Form::Text: return "text";
    case Form::Groups: return "groups";
    case Form::Table: return "table";
    case Form::Call: return "call";
    }
    return "";
}

// The page's own words, from the same catalogue as the terminal's, and the
// reasons that an answer cannot be read, as fdquiz gives them.
std::string words()
{
    // The marks %1 and %2 stay unfilled in these texts, since their values depend on what the
    // student types.
    const std::pair<const char*, std::string> all[] = {
        {"title", _("fdquiz: practice")},
        {"note", _("Each problem's program was run for real; the key is in this page, for it is for practice, not an exam. Answer a question and press Enter or Check.")},
        {"contents", _("Problems")},
        {"check", _("Check")},
        {"frame", _("The step's frame")},
        {"right", _("Right.")},
        {"wrong", _("Wrong: the answer is %1.")},
        {"wrongOne", _("Wrong: one right answer is %1.")},
        {"unreadable", _("That answer cannot be read (%1): %2 is expected. Try again.")},
        {"score", _("Score: %1 of %2.")},
        {"notNumber", _("not a number")},
        {"notText", _("not a text in double quotes")},
        {"innerQuote", _("a double quote inside the text must be written \\\"")},
        {"endsInEscape", _("the text ends in the middle of an escape")},
        {"noHex", _("\\x needs a hexadecimal digit")},
        {"octalTooBig", _("\\%1 is more than a byte (\\377 at most)")},
        {"hexTooBig", _("\\x%1 is more than a byte: as in C, \\x takes every hexadecimal digit "
                        "after it (\\x41 then B is written \\101B)")},
        {"unknownEscape", _("unknown escape \\%1")},
        {"onlyGroups", _("only descriptor numbers, spaces and | are allowed, or - alone")},
        {"emptyGroup", _("a group is empty")},
        {"twice", _("descriptor %1 is given twice")},
        {"tableRow", _("each group is its descriptors, a colon and a position, such as 3 4: 2")},
        {"notCall", _("not a call as the program writes its steps, such as c = dup(a)")},
    };
    // The first entry brings the opening brace and the later ones a comma. Keys are written
    // without escaping, so they must stay plain words; the texts go through json_string.
    std::string json;
    for (const auto& [key, text] : all)
        json += std::string(json.empty() ? "{" : ",") + "\"" + key + "\":" + json_string(text);
    return json + "}";
}

std::string problem_json(const Solved& s)
{
    const Problem& p = s.problem;
    // The heading is the section's own; the text goes on from the files.
    const std::string setting = setting_text(p, &s.run);
    // setting_text starts with the heading and an empty line. The first pair of newlines is
    // therefore the end of the heading, and the 2 skips the pair itself.
    const std::string body = setting.substr(setting.find("\n\n") + 2);
    // The seed is written as a string: it has 64 bits, and a JavaScript number is exact for whole
    // numbers only up to 2^53, so a large seed would change. The level is small and goes as a
    // number.
    std::string json = "{\"seed\":" + json_string(std::to_string(p.seed)) + ",\"level\":" + std::to_string(p.level) +
                       ",\"heading\":" + json_string(format(_("Problem %1, level %2"), {std::to_string(p.seed), std::to_string(p.level)})) +
                       ",\"setting\":" + json_string(body) + ",\"questions\":[";
    for (size_t i = 0; i < p.questions.size(); ++i) {
        const Question& q = p.questions[i];
        json += std::string(i ? "," : "") + "{\"text\":" + json_string(question_text(p, q)) +
                ",\"form\":\"" + form_name(form_of(q)) + "\",\"formText\":" + json_string(form_text(form_of(q))) +
                ",\"answer\":" + json_string(expected(p, s.run, q)) + ",\"frame\":" + json_string(frame(p, s.run, q)) +
                ",\"rule\":" + json_string(rule_after_frame(p, s.run, q));
        // Several calls can lead to the same final table, so this kind carries a list of accepted
        // calls besides the one answer that is shown.
        if (q.kind == Question::Missing) {
            std::string calls;
            for (const std::string& c : accepted_calls(p, s.run, q.step))
                calls += (calls.empty() ? "" : ",") + json_string(c);
            json += ",\"accepted\":[" + calls + "]";
        }
        json += "}";
    }
    return json + "]}";
}

} // namespace

std::string practice_page(const std::vector<Solved>& set)
{
    std::string problems;
    for (const Solved& s : set)
        problems += (problems.empty() ? "" : ",\n") + problem_json(s);
    const std::string data = "{\"lang\":" + json_string(language()) + ",\"words\":" + words() + ",\"problems\":[\n" +
                             problems + "]}";
    // The style and script are taken with the size of their arrays, so no terminating zero is
    // looked for, and one inside the array would be copied too.
    const std::pair<const char*, std::string> parts[] = {
        {"@LANG@", language()},
        {"@TITLE@", html_escaped(_("fdquiz: practice"))},
        {"@STYLE@", std::string(page_style, sizeof page_style)},
        {"@DATA@", data},
        {"@SCRIPT@", std::string(page_script, sizeof page_script)},
    };
    const std::string page(page_template, sizeof page_template);
    std::string whole;
    size_t from = 0;
    // Marks are searched for in the template alone, never in text already put in, so a problem or
    // a translation that contains something like @SCRIPT@ is left as it is.
    for (const auto& [mark, with] : parts) {
        // The template has each mark once, in this order.
        const size_t at = page.find(mark, from);
        whole.append(page, from, at - from);
        whole += with;
        from = at + std::strlen(mark);
    }
    return whole.append(page, from, std::string::npos);
}

// Returns 0 when the page is written and 2 otherwise. This function itself reports only a failed
// write; after a failed solve it returns without a message of its own.
int write_practice_page(const PageOptions& o)
{
    std::vector<Solved> set;
    if (!solve(o.seeds, o.level, set))
        return 2;
    std::string error;
    if (!write_file_atomically(o.path, practice_page(set), error)) {
        warn(format(_("cannot write the page: %1"), {error}));
        return 2;
    }
    return 0;
}

} // namespace fdquiz
