#include "sheet.h"

#include "answers.h"
#include "i18n.h"
#include "io.h"
#include "output.h"
#include "problem.h"
#include "questions.h"
#include "runner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace fdquiz {
namespace {

// What grade needs to know of a sheet, in a file of the sheet's own.
const char info_name[] = "fdquiz-sheet";

bool empty_dir(const std::string& dir, bool& exists)
{
    // One that cannot be opened is left to mkdir, which says why.
    DIR* d = opendir(dir.c_str());
    exists = d != nullptr;
    if (!d)
        return true;
    bool empty = true;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            empty = false;
    closedir(d);
    return empty;
}

std::string seeds_text(const std::vector<std::uint64_t>& seeds)
{
    std::string text;
    for (std::uint64_t s : seeds)
        text += (text.empty() ? "" : ",") + std::to_string(s);
    return text;
}

std::string csv(const std::string& field)
{
    if (field.find_first_of(",\"\n") == std::string::npos)
        return field;
    std::string text_out = "\"";
    for (char c : field)
        text_out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text_out + "\"";
}

std::string json_string(const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    std::string text_out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            text_out += '\\';
            text_out += static_cast<char>(c);
        } else if (c == '\n') {
            text_out += "\\n";
        } else if (c < 0x20) {
            text_out += "\\u00";
            text_out += hex[c >> 4];
            text_out += hex[c & 15];
        } else {
            text_out += static_cast<char>(c);
        }
    }
    return text_out + "\"";
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool parse_seeds(const std::string& text, std::vector<std::uint64_t>& seeds)
{
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(at, end - at);
        const size_t dash = part.find('-');
        std::uint64_t lo, hi;
        if (dash == std::string::npos) {
            if (!parse_seed(part, lo))
                return false;
            hi = lo;
        } else if (!parse_seed(part.substr(0, dash), lo) || !parse_seed(part.substr(dash + 1), hi) ||
                   hi < lo || hi - lo >= 10000) {
            return false;
        }
        for (std::uint64_t s = lo;; ++s) {
            seeds.push_back(s);
            if (s == hi)
                break;
        }
        at = end + 1;
    }
    return !seeds.empty();
}

int write_sheet(const SheetOptions& o)
{
    bool exists = false;
    const bool empty = empty_dir(o.dir, exists);
    if (!empty && !o.force) {
        warn(format(_("%1 exists and is not empty (--force writes the sheet into it all the same)"), {o.dir}));
        return 2;
    }
    if (!exists && mkdir(o.dir.c_str(), 0777) == -1) {
        warn(format(_("cannot make %1: %2"), {o.dir, std::strerror(errno)}));
        return 2;
    }
    // Every problem is run before anything is written, so that a run that
    // fails leaves no sheet without its keys.
    std::map<std::string, std::string> files;
    // all: every problem in one file, to print the class's sheets at once.
    std::string key_md, key_html, all_md, all_html;
    for (std::uint64_t seed : o.seeds) {
        const Problem p = generate(seed, o.level);
        Run run;
        std::string error;
        if (!run_problem(p, run, error)) {
            warn(format(_("seed %1: %2"), {std::to_string(seed), error}));
            return 2;
        }
        const std::string n = std::to_string(seed);
        files["problem-" + n + ".md"] = markdown(p, nullptr, Sheet::Problem);
        files["problem-" + n + ".html"] =
            html_page(format(_("Problem %1"), {n}), html_body(p, nullptr, Sheet::Problem));
        files["key-" + n + ".md"] = markdown(p, &run, Sheet::Key);
        files["key-" + n + ".html"] = html_page(format(_("Key %1"), {n}), html_body(p, &run, Sheet::Key));
        files["answers-" + n + ".txt"] =
            "seed " + n + "\n" +
            format(_("# One answer a line, in the order of the questions (%1 of them)."),
                   {std::to_string(p.questions.size())}) + "\n";
        key_md += markdown(p, &run, Sheet::Key);
        key_html += html_body(p, &run, Sheet::Key);
        all_md += markdown(p, nullptr, Sheet::Problem);
        all_html += html_body(p, nullptr, Sheet::Problem);
    }
    files["key.md"] = key_md;
    files["key.html"] = html_page(_("Key"), key_html);
    files["all.md"] = all_md;
    files["all.html"] = html_page(_("Problems"), all_html);
    files[info_name] = "level " + std::to_string(o.level) + "\nlang " + language() + "\nseeds " +
                       seeds_text(o.seeds) + "\n";
    for (const auto& [name, bytes] : files) {
        std::string error;
        if (!write_file_atomically(o.dir + "/" + name, bytes, error)) {
            warn(format(_("cannot write the sheet: %1"), {error}));
            return 2;
        }
    }
    return 0;
}

int grade_class(const GradeOptions& o)
{
    std::string info;
    if (!read_file(o.dir + "/" + info_name, info)) {
        warn(format(_("%1 is no sheet of fdquiz: cannot read %2: %3"),
                    {o.dir, std::string(info_name), std::strerror(errno)}));
        return 2;
    }
    int level = 0;
    std::string sheet_lang;
    std::vector<std::uint64_t> seeds;
    size_t at = 0;
    while (at < info.size()) {
        size_t end = info.find('\n', at);
        if (end == std::string::npos)
            end = info.size();
        const std::string line = info.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 6, "level ") == 0 && line.size() == 7)
            level = line[6] - '0';
        else if (line.compare(0, 5, "lang ") == 0)
            sheet_lang = line.substr(5);
        else if (line.compare(0, 6, "seeds ") == 0 && !parse_seeds(line.substr(6), seeds))
            seeds.clear();
    }
    if (level < min_level || level > max_level || seeds.empty()) {
        warn(format(_("%1 is no sheet of fdquiz: %2 cannot be read"), {o.dir, std::string(info_name)}));
        return 2;
    }
    int status = 0;
    std::string table = "student,seed,question,expected,given,right\n";
    std::string summary, tests;
    std::map<std::uint64_t, std::pair<Problem, Run>> runs;
    for (const std::string& path : o.files) {
        const std::string student = base_name(path);
        std::string text, error;
        AnswerFile file;
        if (!read_file(path, text)) {
            warn(format(_("cannot read %1: %2"), {path, std::strerror(errno)}));
            status = 2;
            continue;
        }
        if (!parse_answer_file(text, file, error) || !file.seed) {
            warn(path + ": " + (error.empty() ? std::string(_("the first line must be \"seed N\"")) : error));
            status = 2;
            continue;
        }
        const std::uint64_t seed = *file.seed;
        if (std::find(seeds.begin(), seeds.end(), seed) == seeds.end()) {
            warn(format(_("%1 answers seed %2, which is not on the sheet"), {path, std::to_string(seed)}));
            status = 2;
            continue;
        }
        auto found = runs.find(seed);
        if (found == runs.end()) {
            // The key from a run of its own, never from the sheet's files.
            Problem p = generate(seed, level);
            Run run;
            if (!run_problem(p, run, error)) {
                warn(format(_("seed %1: %2"), {std::to_string(seed), error}));
                return 2;
            }
            std::string written;
            if (sheet_lang == language() && read_file(o.dir + "/key-" + std::to_string(seed) + ".md", written) &&
                written != markdown(p, &run, Sheet::Key))
                warn(format(_("key-%1.md is not what the run gives: edited by hand? The run's key is used."),
                            {std::to_string(seed)}));
            found = runs.emplace(seed, std::make_pair(p, run)).first;
        }
        const Problem& p = found->second.first;
        const Run& run = found->second.second;
        if (file.answers.size() != p.questions.size()) {
            warn(format(_("%1 has %2 answers; the problem has %3 questions"),
                        {path, std::to_string(file.answers.size()), std::to_string(p.questions.size())}));
            status = 2;
            continue;
        }
        const auto verdicts = grade(p, run, file.answers);
        int right = 0;
        for (size_t i = 0; i < verdicts.size(); ++i) {
            const Verdict& v = verdicts[i];
            right += v.right ? 1 : 0;
            const std::string given = v.reason.empty() ? v.given : v.given + " (" + v.reason + ")";
            table += csv(student) + "," + std::to_string(seed) + "," + std::to_string(i + 1) + "," +
                     csv(v.expected) + "," + csv(given) + "," + (v.right ? "1" : "0") + "\n";
            std::string output;
            if (v.right)
                output = _("right");
            else if (!v.reason.empty())
                output = format(_("wrong: %1, given %2 (expected: %3)"),
                                {v.reason, v.given, form_text(form_of(p.questions[i]))});
            else
                output = format(_("wrong: the answer is %1, given %2"), {v.expected, v.given});
            tests += std::string(tests.empty() ? "" : ",\n") + "    {\"name\": " +
                     json_string(student + ": " + format(_("question %1"), {std::to_string(i + 1)})) +
                     ", \"score\": " + (v.right ? "1" : "0") + ", \"max_score\": 1, \"output\": " +
                     json_string(question_text(p, p.questions[i]) + "\n" + output) + "}";
        }
        summary += format(_("%1: seed %2, %3 of %4 right"),
                          {student, std::to_string(seed), std::to_string(right), std::to_string(verdicts.size())}) +
                   "\n";
    }
    std::string error;
    if (!write_file_atomically(o.dir + "/grades.csv", table, error)) {
        warn(format(_("cannot write the grades: %1"), {error}));
        return 2;
    }
    const std::string shown = o.json ? "{\n  \"tests\": [\n" + tests + (tests.empty() ? "" : "\n") + "  ]\n}\n" : summary;
    if (!out(shown)) {
        warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
        return 2;
    }
    return status;
}

} // namespace fdquiz
