// A fixture: fdquiz's platform files for problems whose files hold the
// bytes that each format reads as its own ({ } ~ = # : < & > " ' * |, the
// backslash and newlines). The generator never writes such bytes, so this program
// takes its problems, puts these bytes in their files (as many as there
// were, so that every step still means the same), runs each for real, and
// writes the platform's file with fdquiz's own code. It also writes, as
// JSON, each question's title, text, answer and feedback, which a
// platform's parser must read back from the file unchanged.
//   fdquiz_hostile FORMAT LANG FILE ITEMS
// FORMAT "table" names the files of a step to find (level 2, seed 298)
// with a newline, a tab, an escape and a backslash each, and writes the table
// that the problem gives to FILE and the frame of its last step to ITEMS.
#include "fdquiz/export.h"
#include "fdquiz/i18n.h"
#include "fdquiz/io.h"
#include "fdquiz/page.h"
#include "fdquiz/questions.h"

#include <cstdio>
#include <string>

namespace {

using namespace fdquiz;

std::string json(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    // A problem's execve starts this program again, as it starts fdquiz.
    if (is_run_after_exec(argc, argv))
        run_after_exec(argc, argv);
    if (argc != 5 || !choose_language(argv[2])) {
        std::fprintf(stderr, "usage: fdquiz_hostile FORMAT en|ru FILE ITEMS\n");
        return 2;
    }
    const std::string format = argv[1];
    if (format == "table") {
        Problem p = generate(298, 2);
        for (size_t i = 0; i < p.files.size(); ++i)
            p.files[i].name = "f" + std::to_string(i) + "\nt\tesc\033[2J\\";
        Run run;
        std::string error;
        Question end;
        end.kind = Question::Table;
        if (!run_problem(p, run, error) || !write_file_atomically(argv[3], given_table(p, run), error) ||
            !write_file_atomically(argv[4], frame(p, run, end), error)) {
            std::fprintf(stderr, "fdquiz_hostile: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    static const char hostile[] = "{}~=#:<&>\n\"'*|\\";
    std::vector<Solved> set;
    // Level 2 writes to the files too; level 3 forks.
    for (std::uint64_t seed : {1, 2, 3}) {
        Solved s;
        s.problem = generate(seed, seed == 3 ? 3 : 2);
        size_t at = 0;
        for (File& f : s.problem.files)
            for (char& c : f.bytes)
                c = hostile[at++ % (sizeof hostile - 1)];
        std::string error;
        if (!run_problem(s.problem, s.run, error)) {
            std::fprintf(stderr, "fdquiz_hostile: %s\n", error.c_str());
            return 1;
        }
        set.push_back(std::move(s));
    }
    std::string bytes;
    if (format == "moodle")
        bytes = moodle_xml(set);
    else if (format == "gift")
        bytes = gift(set);
    else if (format == "qti")
        bytes = qti_zip(set);
    else if (format == "page")
        bytes = practice_page(set);
    else {
        std::fprintf(stderr, "fdquiz_hostile: unknown format %s\n", format.c_str());
        return 2;
    }
    std::string items = "[\n";
    for (const Solved& s : set)
        for (const Item& item : items_of(s))
            items += std::string(items.size() > 2 ? ",\n" : "") + "{\"title\": " + json(item.title) +
                     ", \"stem\": " + json(item.stem_html) + ", \"answer\": " + json(item.answer) +
                     ", \"feedback\": " + json(item.feedback_html) + "}";
    items += "\n]\n";
    std::string error;
    if (!write_file_atomically(argv[3], bytes, error) || !write_file_atomically(argv[4], items, error)) {
        std::fprintf(stderr, "fdquiz_hostile: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
