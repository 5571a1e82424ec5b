/*
 * Lays out one problem, and its run where one is given, as plain text, Markdown or HTML. The
 * helpers at the top build each block (heading, files, numbered program, notes, given table) as
 * plain text, and the public functions arrange those same blocks, the HTML ones escaping them on
 * the way. Every function returns a string and keeps nothing between calls. Where the run is a
 * pointer it may be null: the given table is then left out, and a key falls back to blank answer
 * lines.
 */
#include "output.h"

#include "i18n.h"
#include "questions.h"

#include "fdcore/call.h"

#include <algorithm>
#include <cstdio>

namespace fdquiz {
namespace {

// The index of the first fork, or -1 without one. Indexes count from 0 and printed steps from 1,
// which both users of the result have to allow for.
int fork_step(const Problem& p)
{
    for (size_t i = 0; i < p.steps.size(); ++i)
        if (p.steps[i].op == Op::Fork)
            return static_cast<int>(i);
    return -1;
}

bool execs(const Problem& p)
{
    return std::any_of(p.steps.begin(), p.steps.end(), [](const Step& s) { return s.op == Op::Execve; });
}

// Characters, not bytes: a Russian process name is two bytes a letter.
size_t width_of(const std::string& text)
{
    // In UTF-8 every byte of a character after its first has the form 10xxxxxx, so counting the
    // other bytes counts characters: a letter stored as two bytes adds 1.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// Fills on the right up to width characters. Text that is already as wide comes back whole, never
// cut.
std::string padded(std::string text, size_t width)
{
    const size_t now = width_of(text);
    if (now < width)
        text.append(width - now, ' ');
    return text;
}

std::string number(int n, size_t width)
{
    std::string text = std::to_string(n);
    // The sizes are compared before they are subtracted, since an unsigned difference below zero
    // would wrap to a huge count. 7 at width 3 gets two spaces before it; 1000 at width 3 gets
    // none.
    return std::string(text.size() < width ? width - text.size() : 0, ' ') + text;
}

std::string heading(const Problem& p)
{
    return format(_("Problem %1, level %2"), {std::to_string(p.seed), std::to_string(p.level)});
}

// Goes over the files twice, first for the longest name and then for the lines, so that the
// contents start in one column. A file that the program itself makes has no contents to show yet.
// The byte count is that of the raw contents, not of their quoted form, where an escape takes
// several characters.
std::string files_lines(const Problem& p, const std::string& indent)
{
    std::string text;
    size_t width = 0;
    for (const File& f : p.files)
        width = std::max(width, f.name.size());
    for (const File& f : p.files)
        text += indent + padded(f.name, width) + "  " +
                (f.made ? std::string(_("(not there at the start)"))
                        : fdcore::quoted(f.bytes) + "  " + format(_("(%1 bytes)"), {std::to_string(f.bytes.size())})) +
                "\n";
    return text;
}

std::string program_lines(const Problem& p, const std::string& indent)
{
    std::string text;
    const int forked = fork_step(p);
    // Two more than the longer name: one for the colon and one for a space after it, so that the
    // calls of both processes line up.
    const size_t width = std::max(width_of(process_name(p, Parent)), width_of(process_name(p, Child))) + 2;
    for (size_t i = 0; i < p.steps.size(); ++i) {
        const Step& s = p.steps[i];
        std::string who;
        // Only steps after the fork carry a name. The fork's own line has none, because there is
        // still one process when it is called.
        if (forked >= 0 && static_cast<int>(i) > forked)
            who = padded(process_name(p, s.proc) + ":", width);
        text += indent;
        text += number(static_cast<int>(i) + 1, 2);
        text += "  ";
        text += who;
        // The step a reversed question asks for is the student's to find.
        text += static_cast<int>(i) == p.missing() ? std::string("?") : call_text(p, s);
        text += "\n";
    }
    return text;
}

std::string notes(const Problem& p)
{
    std::string text = _("Descriptors 0, 1 and 2 are open; no other is.") + std::string("\n");
    const int forked = fork_step(p);
    // With the fork at index 2, printed as step 3, the first step with a name is 4: hence the
    // index plus 2.
    if (forked >= 0)
        text += format(_("From step %1 on, each step is made by the process its line names, one step after another in the order of their numbers; in both processes the letters stand for the same descriptors as before the fork."),
                       {std::to_string(forked + 2)}) + "\n";
    for (const Step& s : p.steps)
        if (s.op == Op::Pipe)
            text += format(_("pipe(%1, %2) makes a pipe: %1 is its read end, %2 its write end."),
                           {std::string(1, s.var), std::string(1, s.target)}) + "\n";
    if (execs(p))
        text += _("execve starts this program again in the child: the new program goes on with the child's steps, and its letters stand for the same descriptors.") + std::string("\n");
    return text;
}

// The table that a reversed question gives, after the program, in text.
std::string given_lines(const Problem& p, const Run* run)
{
    // Callers take an empty result to mean that there is no table to show. Otherwise the first
    // line is the introducing sentence and the rest are rows, and both given_html and markdown
    // split the text at that first newline.
    if (p.missing() < 0 || !run)
        return {};
    return std::string(_("After the last step the descriptors from 3 up are:")) + "\n" + given_table(p, *run);
}

// The same as HTML: a paragraph and the rows.
std::string given_html(const Problem& p, const Run* run)
{
    const std::string given = given_lines(p, run);
    if (given.empty())
        return {};
    // Holds the place of the newline that ends the introducing sentence; the rows start one past
    // it.
    const size_t colon = given.find('\n');
    return "<p>" + html_escaped(given.substr(0, colon)) + "</p>\n<pre>" + html_escaped(given.substr(colon + 1)) +
           "</pre>\n";
}

} // namespace

// Goes through the text once, character by character, so the & of a replacement is not escaped
// again. Double quotes are replaced too, but single quotes are not, so an attribute that holds the
// result must be in double quotes.
std::string html_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string problem_text(const Problem& p, const Run* run)
{
    std::string text = setting_text(p, run) + "\n" + _("Questions:") + "\n";
    int n = 0;
    for (const Question& q : p.questions)
        text += number(++n, 3) + ". " + question_text(p, q) + "\n      (" +
                form_text(form_of(q)) + ")\n";
    return text;
}

// Numbers the questions in the same order as problem_text, so answer 2 here belongs to question 2
// there.
std::string key_text(const Problem& p, const Run& run)
{
    std::string text = std::string(_("Answers:")) + "\n";
    int n = 0;
    for (const Question& q : p.questions)
        text += number(++n, 3) + ". " + expected(p, run, q) + "\n      " + rule(p, run, q) + "\n";
    return text;
}

std::string markdown(const Problem& p, const Run* run, Sheet what)
{
    // The files and program blocks end in a newline, which puts each closing fence on a line of
    // its own, as Markdown needs.
    std::string text = "# " + heading(p) + "\n\n## " + _("Files") + "\n\n```\n" + files_lines(p, "") +
                       "```\n\n## " + _("Program") + "\n\n```\n" + program_lines(p, "") + "```\n\n" +
                       notes(p) + "\n";
    if (const std::string given = given_lines(p, run); !given.empty()) {
        const size_t colon = given.find('\n');
        text += given.substr(0, colon) + "\n\n```\n" + given.substr(colon + 1) + "```\n\n";
    }
    text += "## " + std::string(what == Sheet::Key ? _("Answers") : _("Questions")) + "\n\n";
    int n = 0;
    for (const Question& q : p.questions) {
        text += std::to_string(++n) + ". " + question_text(p, q) + " (" + form_text(form_of(q)) + ")\n";
        // Asking for the key is not enough: without a run there are no answers, and the line to
        // write on is printed instead.
        if (what == Sheet::Key && run)
            text += "\n   `" + expected(p, *run, q) + "`\n\n   " + rule(p, *run, q) + "\n";
        else
            text += "\n   " + std::string(_("Answer:")) + " ________________\n";
        text += "\n";
    }
    return text;
}

// One section for each problem, so that the page's print rules can start each on a new sheet. The
// list element numbers the questions, and all text from the problem is escaped here.
std::string html_body(const Problem& p, const Run* run, Sheet what)
{
    std::string text = "<section>\n<h1>" + html_escaped(heading(p)) + "</h1>\n<h2>" +
                       html_escaped(_("Files")) + "</h2>\n<pre>" + html_escaped(files_lines(p, "")) +
                       "</pre>\n<h2>" + html_escaped(_("Program")) + "</h2>\n<pre>" +
                       html_escaped(program_lines(p, "")) + "</pre>\n<p>" + html_escaped(notes(p)) +
                       "</p>\n" + given_html(p, run) + "<h2>" +
                       html_escaped(what == Sheet::Key ? _("Answers") : _("Questions")) + "</h2>\n<ol>\n";
    for (const Question& q : p.questions) {
        text += "<li>" + html_escaped(question_text(p, q)) + " <span class=\"form\">(" +
                html_escaped(form_text(form_of(q))) + ")</span>";
        if (what == Sheet::Key && run)
            text += "<br><code>" + html_escaped(expected(p, *run, q)) + "</code><br>" +
                    html_escaped(rule(p, *run, q));
        else
            text += "<div class=\"room\">" + html_escaped(_("Answer:")) + "</div>";
        text += "</li>\n";
    }
    return text + "</ol>\n</section>\n";
}

// The title is escaped but the body goes in as it is, so it must be HTML already, such as joined
// results of html_body.
std::string html_page(const std::string& title, const std::string& body)
{
    // Everything in the page itself: no font, script or sheet from
    // elsewhere, so that it prints the same anywhere, offline.
    return "<!DOCTYPE html>\n<html lang=\"" + language() + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           html_escaped(title) +
           "</title>\n<style>\n"
           "body { font-family: serif; max-width: 46em; margin: 2em auto; line-height: 1.4; }\n"
           "pre, code { font-family: monospace; }\n"
           "pre { background: #f4f4f4; padding: 0.5em; }\n"
           ".form { color: #555; font-size: 0.9em; }\n"
           ".room { border-bottom: 1px solid #000; height: 2em; margin-bottom: 0.5em; }\n"
           "@page { size: A4; margin: 18mm; }\n"
           "@media print {\n"
           "  body { margin: 0; max-width: none; }\n"
           "  pre { background: none; border: 1px solid #999; }\n"
           "  section { break-after: page; }\n"
           "  section:last-child { break-after: auto; }\n"
           "}\n"
           "</style>\n</head>\n<body>\n" +
           body + "</body>\n</html>\n";
}

// The heading and the blank line after it must come first: the practice page cuts the heading off
// at the first empty line.
std::string setting_text(const Problem& p, const Run* run)
{
    std::string given = given_lines(p, run);
    return heading(p) + "\n\n" + _("Files:") + "\n" + files_lines(p, "  ") + "\n" + _("Program:") + "\n" +
           program_lines(p, "  ") + "\n" + notes(p) + (given.empty() ? "" : "\n" + given);
}

std::string setting_html(const Problem& p, const Run* run)
{
    return "<p><strong>" + html_escaped(heading(p)) + "</strong></p>\n<p>" + html_escaped(_("Files:")) +
           "</p>\n<pre>" + html_escaped(files_lines(p, "")) + "</pre>\n<p>" + html_escaped(_("Program:")) +
           "</p>\n<pre>" + html_escaped(program_lines(p, "")) + "</pre>\n<p>" + html_escaped(notes(p)) +
           "</p>\n" + given_html(p, run);
}

} // namespace fdquiz
