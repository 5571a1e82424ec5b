/*
 * Turns one submission directory into a JSON results file for either platform. grade_submission
 * finds and parses the answer file, settles which seed applies, generates that problem, runs it
 * and has the answers graded. A stage that stops leaves its reason in the message of Graded, the
 * state that both JSON writers read, so a submission that cannot be graded still yields results
 * that say why. The exit status is kept apart from the score: an all-wrong submission that was
 * graded still returns 0.
 */
#include "results.h"

#include "answers.h"
#include "i18n.h"
#include "io.h"
#include "json.h"
#include "problem.h"
#include "questions.h"
#include "runner.h"
#include "shown.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace fdquiz {
namespace {

// What the grading came to, for either platform's file.
struct Graded {
    // While this is false, problem and run are null and verdicts is empty, so a writer has to test
    // it before it follows either pointer. The pointers borrow locals of grade_submission and are
    // valid only during that call.
    bool gradable = false;
    std::string message;       // the whole submission's verdict, or why there is none
    const Problem* problem = nullptr;
    const Run* run = nullptr;
    std::vector<Verdict> verdicts;
};

// The one file that the student uploaded, or why there is not one.
bool submitted_file(const std::string& dir, std::string& path, std::string& reason)
{
    DIR* d = opendir(dir.c_str());
    if (!d) {
        reason = format(_("cannot read %1: %2"), {dir, std::strerror(errno)});
        return false;
    }
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        // Skips "." and ".." along with hidden files, so a stray dotfile does not count as a
        // second answer.
        if (e->d_name[0] == '.')
            continue;
        struct stat st;
        const std::string p = dir + "/" + e->d_name;
        // stat follows symbolic links, so a link to a regular file counts as one. Subdirectories,
        // and entries that stat cannot reach, are passed over without a message.
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(p);
    }
    closedir(d);
    if (files.size() != 1) {
        reason = format(_("the submission holds %1 files; one answer file is expected"),
                        {std::to_string(files.size())});
        return false;
    }
    path = files[0];
    return true;
}

// The roster's seed for the student.
bool roster_seed(const std::string& path, const std::string& student, std::uint64_t& seed, std::string& reason)
{
    std::string text;
    if (!read_file(path, text)) {
        reason = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
        return false;
    }
    std::map<std::string, std::uint64_t> seeds;
    // The whole roster is parsed before the lookup, so one malformed line refuses every student,
    // not just the one on it.
    if (!parse_roster(text, seeds, reason))
        return false;
    const auto found = seeds.find(student);
    if (found == seeds.end()) {
        reason = format(_("%1 is not on the roster"), {student});
        return false;
    }
    seed = found->second;
    return true;
}

std::string verdict_text(const Problem& p, size_t i, const Verdict& v)
{
    // Right or wrong at once; never the key, which shows after the due date.
    if (v.right)
        return _("right");
    // The last value is the form an answer should take, taken from the question alone, so the key
    // stays out of this message too.
    if (!v.reason.empty())
        return format(_("wrong: %1, given %2 (expected: %3)"),
                      {v.reason, shown(v.given), form_text(form_of(p.questions[i]))});
    return format(_("wrong, given %1"), {shown(v.given)});
}

// Writes two tests for each question: a visible one worth a point, and one with the key. With 3
// questions and 2 right that is six tests and a score of 2. When nothing was gradable the score is
// 0, the list is empty and the message stands as the output.
std::string gradescope(const Graded& g, long seconds)
{
    std::string tests;
    int score = 0;
    if (g.gradable) {
        const Problem& p = *g.problem;
        for (size_t i = 0; i < g.verdicts.size(); ++i) {
            const Verdict& v = g.verdicts[i];
            const Question& q = p.questions[i];
            score += v.right ? 1 : 0;
            const std::string name = format(_("question %1"), {std::to_string(i + 1)});
            tests += std::string(tests.empty() ? "" : ",\n") + "    {\"name\": " + json_string(name) +
                     ", \"score\": " + (v.right ? "1" : "0") + ", \"max_score\": 1, \"status\": " +
                     (v.right ? "\"passed\"" : "\"failed\"") + ", \"visibility\": \"visible\", \"output\": " +
                     json_string(question_text(p, q) + "\n" + verdict_text(p, i, v)) + "},\n";
            // The key needs a test of its own because visibility is set for a whole test. Its
            // maximum of 0 keeps it out of the total.
            tests += "    {\"name\": " + json_string(format(_("question %1: the answer"), {std::to_string(i + 1)})) +
                     ", \"score\": 0, \"max_score\": 0, \"visibility\": \"after_due_date\", \"output\": " +
                     json_string(answer_text(q, v.expected) + "\n" + frame(p, *g.run, q) +
                                 rule_after_frame(p, *g.run, q)) +
                     "}";
        }
    }
    return "{\n  \"score\": " + std::to_string(score) + ",\n  \"execution_time\": " + std::to_string(seconds) +
           ",\n  \"output\": " + json_string(g.message) + ",\n  \"visibility\": \"visible\",\n  \"tests\": [\n" +
           tests + (tests.empty() ? "" : "\n") + "  ]\n}\n";
}

// Has no entry for the key, unlike the Gradescope results: the student gets only the question and
// the verdict.
std::string prairielearn(const Graded& g)
{
    if (!g.gradable)
        return "{\n  \"gradable\": false,\n  \"score\": 0,\n  \"message\": " + json_string(g.message) + ",\n  \"tests\": []\n}\n";
    const Problem& p = *g.problem;
    std::string tests;
    int right = 0;
    for (size_t i = 0; i < g.verdicts.size(); ++i) {
        const Verdict& v = g.verdicts[i];
        right += v.right ? 1 : 0;
        tests += std::string(tests.empty() ? "" : ",\n") + "    {\"name\": " +
                 json_string(format(_("question %1"), {std::to_string(i + 1)})) +
                 ", \"description\": " + json_string(question_text(p, p.questions[i])) +
                 ", \"points\": " + (v.right ? "1" : "0") + ", \"max_points\": 1, \"message\": " +
                 json_string(verdict_text(p, i, v)) + "}";
    }
    // A score from 0 to 1, exactly as a fraction of the questions.
    const double score = g.verdicts.empty() ? 0.0 : static_cast<double>(right) / static_cast<double>(g.verdicts.size());
    // std::to_string writes six decimals, so 2 right of 3 becomes 0.666667.
    std::string fraction = std::to_string(score);
    return "{\n  \"gradable\": true,\n  \"score\": " + fraction + ",\n  \"message\": " + json_string(g.message) +
           ",\n  \"tests\": [\n" + tests + "\n  ]\n}\n";
}

} // namespace

// Entries go into seeds as they are read, so after a false return it may already hold the lines
// before the bad one.
bool parse_roster(const std::string& text, std::map<std::string, std::uint64_t>& seeds, std::string& error)
{
    size_t at = 0;
    int number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Blank lines and notes are counted too, so the number in an error matches the one an
        // editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // Splits at the last comma, so an id may hold commas itself: "a,b,42" is student "a,b"
        // with seed 42. A comma in first place would leave an empty id and is refused. Ids are not
        // trimmed, and the lookup needs an exact match.
        const size_t comma = line.rfind(',');
        std::uint64_t seed = 0;
        if (comma == std::string::npos || comma == 0 || !parse_seed(line.substr(comma + 1), seed)) {
            error = format(_("line %1 of the roster is not \"student,seed\""), {std::to_string(number)});
            return false;
        }
        // A student listed twice gets the seed of the later line.
        seeds[line.substr(0, comma)] = seed;
    }
    return true;
}

int grade_submission(const SubmissionOptions& o)
{
    const auto start = std::chrono::steady_clock::now();
    Graded g;
    // Declared out here because g keeps pointers to both, and they are followed when the JSON is
    // built at the end.
    Problem p;
    Run run;
    // Starts as "not gradable", which covers faults in the submission itself. Failures of the
    // roster or of the run change it to 2, and only a completed grading sets 0.
    int status = 1;
    std::string path, text, error;
    AnswerFile file;
    std::uint64_t seed = 0;
    bool have_seed = false;
    if (!submitted_file(o.dir, path, g.message) || !read_answer_file(path, text, g.message)) {
        // Told in the results.
    } else if (!parse_answer_file(text, file, error)) {
        g.message = error;
    } else if (o.seed) {
        // The configured seed wins over the roster, and the roster over the file's own. A student
        // missing from a given roster is an error and does not fall back to the file's seed.
        seed = *o.seed;
        have_seed = true;
    } else if (!o.roster.empty()) {
        have_seed = roster_seed(o.roster, o.student, seed, g.message);
        if (!have_seed)
            status = 2;
    } else if (file.seed) {
        seed = *file.seed;
        have_seed = true;
    } else {
        g.message = _("the first line must be \"seed N\"");
    }
    // Catches answers written for another problem: with seed 7 assigned and "seed 9" in the file,
    // nothing is graded. A file without a seed passes, and one whose own seed was chosen cannot
    // differ.
    if (have_seed && file.seed && *file.seed != seed) {
        g.message = format(_("this file answers seed %1; your problem is seed %2: not graded"),
                           {std::to_string(*file.seed), std::to_string(seed)});
    } else if (have_seed) {
        p = generate(seed, o.level);
        if (!run_problem(p, run, error)) {
            g.message = format(_("the problem's program could not be run on this machine (%1): not graded"), {error});
            // The machine failed here, not the student, hence 2 and not 1.
            status = 2;
        } else if (file.answers.size() != p.questions.size()) {
            // The counts must agree before grading, since the writers pair verdict i with question
            // i.
            g.message = format(_("%1 has %2 answers; the problem has %3 questions"),
                               {path.substr(path.rfind('/') + 1), std::to_string(file.answers.size()),
                                std::to_string(p.questions.size())});
        } else {
            g.gradable = true;
            g.problem = &p;
            g.run = &run;
            g.verdicts = grade(p, run, file.answers);
            const auto right = std::count_if(g.verdicts.begin(), g.verdicts.end(),
                                             [](const Verdict& v) { return v.right; });
            g.message = format(_("Problem %1, level %2: %3 of %4 right."),
                               {std::to_string(seed), std::to_string(o.level), std::to_string(right),
                                std::to_string(g.verdicts.size())});
            status = 0;
        }
    }
    // Whole seconds, rounded down: a run of 900 ms is reported as 0.
    const long seconds = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
    // Reached on every path, so the student sees a reason even when the status is 1 or 2.
    const std::string json = o.platform == Platform::Gradescope ? gradescope(g, seconds) : prairielearn(g);
    if (o.output.empty()) {
        if (!out(json)) {
            warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
            return 2;
        }
    } else if (!write_file_atomically(o.output, json, error)) {
        // Unwritten results return 2 even if the grading itself succeeded.
        warn(format(_("cannot write the results: %1"), {error}));
        return 2;
    }
    if (status != 0)
        warn(g.message);
    return status;
}

} // namespace fdquiz
