/*
 * Turns seeds into solved problems, and those into items that a course platform can mark without
 * running anything. write_export leads the way: solve generates and runs each problem, the writer
 * for the chosen format builds the whole file in memory, and only then is it written. items_of and
 * category_of give the writers their shared content, so wording and answers are the same in each
 * format.
 */
#include "export.h"

#include "calls.h"
#include "i18n.h"
#include "io.h"
#include "output.h"

namespace fdquiz {
namespace {

// Where a platform compares the answer as a string, the question says the
// one way to write it; a number is compared as a number.
std::string canonical_form(Form f)
{
    // A platform compares characters, so "c=dup(a)" would not match "c = dup(a)" there. That is
    // why the string forms spell out spacing, order and escapes, while a number keeps the ordinary
    // form text.
    switch (f) {
    case Form::Number: return form_text(f);
    case Form::Text:
        return _("a text in double quotes, written exactly as fdquiz writes it: a newline as \\n, a tab as \\t, a carriage return as \\r, a vertical tab as \\v, a form feed as \\f, a backslash as \\\\, a double quote as \\\", any other byte that is not a printable character as \\ and its value in octal, in three digits only where an octal digit follows (\\0, but \\0001), such as \"ab\\n\"");
    case Form::Groups:
        return _("the groups of two or more descriptors that share a description, in increasing order of their first descriptor, the descriptors of a group in increasing order and separated by one space, the groups separated by \" | \", such as 3 4 | 5 6; - when none share");
    case Form::Table:
        return _("the descriptions in increasing order of their first descriptor, each its descriptors in increasing order separated by one space, then a colon, one space and its position, the descriptions separated by \" | \", such as 3 4: 2 | 5: 0; - for none");
    case Form::Call:
        return _("a call written exactly as the program writes its steps, such as c = dup(a), with one space after each comma and around = and |; here a dup, dup2 or close of the program's names that ends the program with the given table is right");
    }
    return {};
}

} // namespace

bool solve(const std::vector<std::uint64_t>& seeds, int level, std::vector<Solved>& set)
{
    // Stops at the first seed that cannot be run. The problems solved before it stay in set, which
    // is added to and not cleared, so use set only after true.
    for (std::uint64_t seed : seeds) {
        Solved s;
        s.problem = generate(seed, level);
        std::string error;
        if (!run_problem(s.problem, s.run, error)) {
            warn(format(_("seed %1: %2"), {std::to_string(seed), error}));
            return false;
        }
        set.push_back(std::move(s));
    }
    return true;
}

std::vector<Item> items_of(const Solved& s)
{
    const Problem& p = s.problem;
    // Made once and repeated in every stem, because a platform may show an item without the others
    // of its problem.
    const std::string setting = setting_html(p, &s.run);
    std::vector<Item> items;
    for (size_t i = 0; i < p.questions.size(); ++i) {
        const Question& q = p.questions[i];
        Item item;
        item.title = format(_("Problem %1, question %2"), {std::to_string(p.seed), std::to_string(i + 1)});
        item.form = form_of(q);
        item.stem_html = setting + "<p><strong>" + html_escaped(question_text(p, q)) + "</strong></p>\n<p>" +
                         html_escaped(format(_("Answer: %1."), {canonical_form(item.form)})) + "</p>\n";
        item.answer = expected(p, s.run, q);
        if (q.kind == Question::Missing) {
            item.also = accepted_calls(p, s.run, q.step);
            // accepted_calls puts the program's own call first and so is not empty, which makes
            // this erase valid. A change to that order would drop a right answer and repeat the
            // main one.
            item.also.erase(item.also.begin()); // the program's own, the answer above
        }
        const std::string why = rule_after_frame(p, s.run, q);
        item.feedback_html = "<pre>" + html_escaped(frame(p, s.run, q)) + "</pre>" +
                             (why.empty() ? "" : "\n<p>" + html_escaped(why) + "</p>");
        items.push_back(item);
    }
    return items;
}

std::string category_of(const Problem& p)
{
    // In a Moodle category path each slash starts a deeper level, so a slash in a translated part
    // would add one.
    return "fdquiz/" + format(_("level %1"), {std::to_string(p.level)}) + "/" +
           format(_("problem %1"), {std::to_string(p.seed)});
}

std::string xml_escaped(const std::string& text)
{
    std::string escaped;
    // One pass over the input, so the & of an inserted entity is not escaped again: a<b&c becomes
    // a&lt;b&amp;c. Bytes of UTF-8 letters go through unchanged.
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

// Only these exact lower-case words match; for any other text f keeps its value.
bool parse_format(const std::string& text, Format& f)
{
    if (text == "moodle")
        f = Format::Moodle;
    else if (text == "gift")
        f = Format::Gift;
    else if (text == "qti")
        f = Format::Qti;
    else
        return false;
    return true;
}

int write_export(const ExportOptions& o)
{
    std::vector<Solved> set;
    // solve has already told the reason, so none is added. Leaving here, before the write, keeps a
    // class with a failed seed from being exported in part.
    if (!solve(o.seeds, o.level, set))
        return 2;
    std::string bytes;
    switch (o.format) {
    case Format::Moodle: bytes = moodle_xml(set); break;
    case Format::Gift: bytes = gift(set); break;
    case Format::Qti: bytes = qti_zip(set); break;
    }
    std::string error;
    if (!write_file_atomically(o.path, bytes, error)) {
        warn(format(_("cannot write the export: %1"), {error}));
        return 2;
    }
    return 0;
}

} // namespace fdquiz
