/*
 * Grades a class's answer files against one sheet and reports the results as three CSV files plus
 * text or JSON on standard output. A first pass over the paths refuses duplicates and counts file
 * names; a second matches each file to a student and a seed, then grades it or records why it
 * could not. The answer key comes from generating and running the seed's problem, once per seed
 * while the run succeeds, and files with that seed share it. The last stage turns the collected
 * results into per-answer, per-student and per-question tables.
 */
#include "grade.h"

#include "answers.h"
#include "i18n.h"
#include "io.h"
#include "json.h"
#include "output.h"
#include "problem.h"
#include "questions.h"
#include "runner.h"
#include "sheet.h"
#include "shown.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace fdquiz {
namespace {

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name of the folder the file is in, as the path gives it.
std::string folder_name(const std::string& path)
{
    // Only the last folder counts: "hw/ann/answers.md" gives "ann". A bare "answers.md" or a file
    // directly under the root gives an empty string.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return {};
    return base_name(path.substr(0, slash));
}

std::string stem(const std::string& name)
{
    // Only the last extension is cut, so "ann.lee.md" becomes "ann.lee". A name whose only dot
    // comes first, such as ".ann", is kept whole, so that it does not become empty.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One answer file, graded or not.
struct Graded {
    std::string student;
    std::string seed;          // empty when the file names none
    std::string reason;        // why it was not graded
    // Points into the map of runs in grade_class, so it is valid only while that map lives. Null
    // means not graded, and reason then says why.
    const Problem* problem = nullptr;
    std::vector<Verdict> verdicts;
    int right = 0;
};

// How the class did on one question of one problem.
struct Asked {
    int answered = 0;
    int right = 0;
    std::map<std::string, int> wrong; // the answer as the key writes it, or as given
};

// The note for one answer in the JSON output. The index i must be valid for p.questions. A verdict
// that carries its own reason is explained by the form the question expects; any other wrong
// answer is set against the expected value.
std::string verdict_text(const Problem& p, size_t i, const Verdict& v)
{
    if (v.right)
        return _("right");
    if (!v.reason.empty())
        return format(_("wrong: %1, given %2 (expected: %3)"),
                      {v.reason, shown(v.given), form_text(form_of(p.questions[i]))});
    return wrong_given_text(p.questions[i], v.expected, shown(v.given));
}

} // namespace

// Returns 0 when each file given was graded, and 2 when one was not or when the work had to stop.
// A file that cannot be graded does not stop the others: the grades are still written, with its
// reason in the note.
int grade_class(const GradeOptions& o)
{
    SheetInfo sheet;
    std::string error;
    if (!read_sheet(o.dir, sheet, error)) {
        warn(error);
        return 2;
    }
    // A roster named in the options replaces the sheet's own, with no merging. If the roster ends
    // up empty, the enrolment checks below are skipped and students are known by file name or path
    // alone.
    std::vector<Student> roster = sheet.roster;
    if (!o.roster.empty()) {
        roster.clear();
        if (!read_roster(o.roster, roster, error)) {
            warn(error);
            return 2;
        }
    }
    // A file given twice, by any path, would be graded twice.
    std::map<std::pair<dev_t, ino_t>, std::string> seen;
    std::map<std::string, int> bases;
    for (const std::string& path : o.files) {
        struct stat st {};
        // Device and inode identify the file itself, so a symbolic or hard link to a file already
        // listed is caught too. A path that stat cannot reach is passed over here and left to the
        // reading step in the next loop.
        if (stat(path.c_str(), &st) == 0) {
            const auto [at, fresh] = seen.emplace(std::make_pair(st.st_dev, st.st_ino), path);
            if (!fresh) {
                warn(format(_("%1 and %2 are the same file: each student's file is given once"),
                            {shown(at->second), shown(path)}));
                return 2;
            }
        }
        // The counts must be complete before the next loop names anyone. With "ann/a.md" and
        // "bob/a.md" the count for "a.md" is 2, so both files go by their full paths.
        ++bases[base_name(path)];
    }

    int status = 0;
    std::vector<Graded> graded;
    std::map<std::uint64_t, std::pair<Problem, Run>> runs;
    std::set<std::string> answered; // the roster's students with a file
    for (const std::string& path : o.files) {
        Graded g;
        // By the file's name, or by the path where two share a name (a
        // platform's download: a folder for each student, the same file
        // name in each).
        g.student = bases[base_name(path)] > 1 ? path : base_name(path);
        std::string text;
        AnswerFile file;
        const Student* enrolled = nullptr;
        if (!roster.empty()) {
            const auto found = std::find_if(roster.begin(), roster.end(), [&path](const Student& s) {
                return s.name == stem(base_name(path)) || s.name == base_name(path) || s.name == folder_name(path);
            });
            enrolled = found == roster.end() ? nullptr : &*found;
            if (enrolled) {
                g.student = enrolled->name;
                // Recorded before the file is read, so a student whose file turns out to be
                // unusable is not also listed as having no answer file.
                answered.insert(enrolled->name);
            }
        }
        // The first check that fails gives the reason, and the order matters: the seed is
        // dereferenced only after the test that it exists. The assignment to g.seed sits in a
        // condition so that the later failures still show the seed in the tables.
        if (!read_answer_file(path, text, g.reason)) {
            // Told in the grades.
        } else if (!parse_answer_file(text, file, g.reason)) {
            g.reason = path + ": " + g.reason;
        } else if (!file.seed) {
            g.reason = format(_("%1: the first line must be \"seed N\""), {path});
        } else if (g.seed = std::to_string(*file.seed); !roster.empty() && !enrolled) {
            g.reason = format(_("%1 is not on the roster (no student of that file's or folder's name)"), {path});
        } else if (enrolled && enrolled->seed != *file.seed) {
            g.reason = format(_("%1 answers seed %2, but %3's seed is %4"),
                              {path, g.seed, enrolled->name, std::to_string(enrolled->seed)});
        } else if (std::find(sheet.seeds.begin(), sheet.seeds.end(), *file.seed) == sheet.seeds.end()) {
            g.reason = format(_("seed %1 is not on this sheet"), {g.seed});
        }
        // An empty reason stands for "passed so far" and is what makes reading the seed valid
        // here, so read_answer_file must fill the reason whenever it fails. A failed run is not
        // stored, so the next file with that seed tries again.
        if (g.reason.empty() && runs.count(*file.seed) == 0) {
            // The key from a run of its own, never from the sheet's files.
            Problem p = generate(*file.seed, sheet.level);
            Run run;
            if (!run_problem(p, run, error)) {
                g.reason = format(_("seed %1: %2"), {g.seed, error});
            } else {
                const std::string key_path = o.dir + "/key-" + g.seed + ".md";
                std::string written;
                // The sheet's key file is compared only when it was written in the language now in
                // use, as its wording would differ otherwise. A key that cannot be read is passed
                // over, and a mismatch only warns.
                if (sheet.lang == language() && read_file(key_path, written) &&
                    written != markdown(p, &run, Sheet::Key))
                    warn(format(_("%1 is not what the run gives: edited by hand? The run's key is used."),
                                {key_path}));
                runs.emplace(*file.seed, std::make_pair(p, run));
            }
        }
        if (g.reason.empty()) {
            const auto& [p, run] = runs.at(*file.seed);
            // Answers are paired with questions by position, so a file with 4 answers for 5
            // questions is refused whole instead of being graded in part.
            if (file.answers.size() != p.questions.size()) {
                g.reason = format(_("%1 answers for %2 questions"),
                                  {std::to_string(file.answers.size()), std::to_string(p.questions.size())});
            } else {
                // The address stays good while later seeds are added, because std::map does not
                // move its elements on insertion. A container that relocates them would leave this
                // pointer dangling.
                g.problem = &p;
                g.verdicts = grade(p, run, file.answers);
                g.right = static_cast<int>(
                    std::count_if(g.verdicts.begin(), g.verdicts.end(), [](const Verdict& v) { return v.right; }));
            }
        }
        if (!g.reason.empty())
            status = 2;
        graded.push_back(g);
    }

    std::string table = "student,seed,question,expected,given,right,note\n";
    std::string totals = "student,seed,score,out of,note\n";
    std::string summary, tests;
    std::map<std::pair<std::uint64_t, size_t>, Asked> asked;
    // Appends one JSON test object. The separator goes before each entry but the first, so the
    // list never ends in a comma.
    const auto test = [&tests](const std::string& name, int score, size_t of, const std::string& output) {
        tests += std::string(tests.empty() ? "" : ",\n") + "    {\"name\": " + json_string(name) +
                 ", \"score\": " + std::to_string(score) + ", \"max_score\": " + std::to_string(of) +
                 ", \"output\": " + json_string(output) + "}";
    };
    for (const Graded& g : graded) {
        const std::string who = shown(g.student);
        if (!g.problem) {
            // The empty cells keep the column count of the header: question, expected and given
            // are blank, right is 0 and the reason lands under note.
            table += csv_cell(g.student) + "," + g.seed + ",,,,0," + csv_cell(g.reason) + "\n";
            totals += csv_cell(g.student) + "," + g.seed + ",0,," + csv_cell(g.reason) + "\n";
            summary += format(_("%1: not graded: %2"), {who, shown(g.reason)}) + "\n";
            test(g.student + ": " + _("not graded"), 0, 0, g.reason);
            continue;
        }
        const Problem& p = *g.problem;
        for (size_t i = 0; i < g.verdicts.size(); ++i) {
            const Verdict& v = g.verdicts[i];
            table += csv_cell(g.student) + "," + g.seed + "," + std::to_string(i + 1) + "," + csv_cell(v.expected) +
                     "," + csv_cell(v.given) + "," + (v.right ? "1" : "0") + "," + csv_cell(v.reason) + "\n";
            // Keyed by seed and zero-based question index, so students with the same seed are
            // counted together and the report comes out in seed, then question order. Wrong
            // answers are tallied by their normal form where there is one, so different spellings
            // of one value can add up.
            Asked& a = asked[{p.seed, i}];
            ++a.answered;
            a.right += v.right ? 1 : 0;
            if (!v.right)
                ++a.wrong[v.normal.empty() ? v.given : v.normal];
            test(g.student + ": " + format(_("question %1"), {std::to_string(i + 1)}), v.right ? 1 : 0, 1,
                 question_text(p, p.questions[i]) + "\n" + verdict_text(p, i, v));
        }
        totals += csv_cell(g.student) + "," + g.seed + "," + std::to_string(g.right) + "," +
                  std::to_string(g.verdicts.size()) + ",\n";
        summary += format(_("%1: seed %2, %3 of %4 right"),
                          {who, g.seed, std::to_string(g.right), std::to_string(g.verdicts.size())}) +
                   "\n";
    }
    // Roster students for whom no file was matched get a zero row. This leaves the return status
    // as it is.
    for (const Student& s : roster) {
        if (answered.count(s.name))
            continue;
        const std::string seed = std::to_string(s.seed);
        table += csv_cell(s.name) + "," + seed + ",,,,0," + csv_cell(_("no answer file")) + "\n";
        totals += csv_cell(s.name) + "," + seed + ",0,," + csv_cell(_("no answer file")) + "\n";
        summary += format(_("%1: seed %2, no answer file"), {shown(s.name), seed}) + "\n";
    }

    std::string questions = "seed,question,answered,right,most common wrong answer,how many gave it\n";
    std::string by_question;
    for (const auto& [at, a] : asked) {
        // On a tie, max_element keeps the first, which is the smallest string in map order: "3"
        // and "5" given twice each reports "3". With no wrong answers it returns end(), which must
        // not be dereferenced.
        const auto most = std::max_element(a.wrong.begin(), a.wrong.end(),
                                           [](const auto& x, const auto& y) { return x.second < y.second; });
        const std::string n = std::to_string(at.second + 1);
        // With no wrong answer the last two cells stay empty: seed 7, question 2, with 4 of 4
        // right gives "7,2,4,4,,".
        questions += std::to_string(at.first) + "," + n + "," + std::to_string(a.answered) + "," +
                     std::to_string(a.right) + "," + (most == a.wrong.end() ? "," : csv_cell(most->first) + "," +
                                                                                    std::to_string(most->second)) +
                     "\n";
        by_question += "  " +
                       format(_("seed %1, question %2: %3 of %4 right"),
                              {std::to_string(at.first), n, std::to_string(a.right), std::to_string(a.answered)}) +
                       (most == a.wrong.end()
                            ? std::string()
                            : "; " + format(_("most often wrong: %1 (%2)"),
                                            {shown(most->first), std::to_string(most->second)})) +
                       "\n";
    }
    if (!write_files(o.dir, {{"grades.csv", table}, {"totals.csv", totals}, {"questions.csv", questions}}, error)) {
        warn(format(_("cannot write the grades: %1"), {error}));
        return 2;
    }
    const std::string where = format(_("The grades are in %1, the totals in %2, each question in %3."),
                                     {o.dir + "/grades.csv", o.dir + "/totals.csv", o.dir + "/questions.csv"});
    std::string shown_text;
    if (o.json) {
        shown_text = "{\n  \"tests\": [\n" + tests + (tests.empty() ? "" : "\n") + "  ]\n}\n";
        // Standard output is the JSON alone.
        warn(where);
    } else {
        shown_text = summary + (by_question.empty() ? "" : std::string(_("By question:")) + "\n" + by_question) +
                     where + "\n";
    }
    if (!out(shown_text)) {
        warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
        return 2;
    }
    return status;
}

} // namespace fdquiz
