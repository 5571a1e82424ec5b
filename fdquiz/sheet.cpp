/*
 * Writes a directory of problem sheets and reads its record back later. write_sheet settles the
 * list of seeds, from the options or from a roster, generates and runs each seed's problem, and
 * gathers all its output in one map from file name to text before any of it goes to disk. Beside
 * the sheets it stores a small record of the generator's version, level, language and seeds,
 * closed by a checksum. read_sheet goes by that record and refuses a directory whose record or
 * roster no longer matches its checksum. Both directions share the same seed and roster parsers,
 * so what one writes the other must be able to parse.
 */
#include "sheet.h"

#include "answers.h"
#include "i18n.h"
#include "io.h"
#include "output.h"
#include "problem.h"
#include "runner.h"
#include "shown.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace fdquiz {
namespace {

// What grade needs to know of a sheet, in a file of the sheet's own.
const char info_name[] = "fdquiz-sheet";

std::vector<std::string> names_in(const std::string& dir, bool& exists)
{
    // An empty list has two meanings, an empty directory or one that did not open; exists tells
    // them apart.
    std::vector<std::string> names;
    // One that cannot be opened is left to mkdir, which says why.
    DIR* d = opendir(dir.c_str());
    exists = d != nullptr;
    if (!d)
        return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// A name that a sheet or its grading writes: "key.md", "problem-7.html",
// "grades.csv"; only these are removed by --force.
bool sheet_file(const std::string& name)
{
    static const std::set<std::string> whole = {"key.md", "key.html", "all.md", "all.html", "roster.csv", "grades.csv", "totals.csv",
                                                "questions.csv", info_name};
    if (whole.count(name))
        return true;
    // For "problem-7.html" n is 8 and dot is 9, so number is "7" and ext is ".html". The extension
    // runs from the first dot, so "problem-7.md.bak" has ext ".md.bak" and is kept.
    for (const char* prefix : {"problem-", "key-", "answers-"}) {
        const size_t n = std::strlen(prefix);
        if (name.compare(0, n, prefix) != 0)
            continue;
        const size_t dot = name.find('.', n);
        const std::string number = name.substr(n, dot == std::string::npos ? std::string::npos : dot - n);
        const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
        std::uint64_t seed;
        if (parse_seed(number, seed) && (ext == ".md" || ext == ".html" || ext == ".txt"))
            return true;
    }
    return false;
}

std::string seeds_text(const std::vector<std::uint64_t>& seeds)
{
    // Ranges are not restored: seeds given as 1-3 are recorded as "1,2,3", which seeds_of reads
    // back in the same order.
    std::string text;
    for (std::uint64_t s : seeds)
        text += (text.empty() ? "" : ",") + std::to_string(s);
    return text;
}

// FNV-1a: enough to tell a record edited by hand from the one fdquiz
// wrote, which is all it is for.
std::string check_of(const std::string& text)
{
    std::uint64_t h = 14695981039346656037ULL;
    // The bytes are taken as unsigned: a negative char would be sign-extended and flip the upper
    // bits of h too. The product wraps modulo 2^64, as FNV-1a expects.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    static const char hex[] = "0123456789abcdef";
    std::string digits;
    // From the highest four bits down, leading zeros included, so the text is always 16 digits and
    // can be compared as a string.
    for (int shift = 60; shift >= 0; shift -= 4)
        digits += hex[(h >> shift) & 15];
    return digits;
}

// "1-30,7": false, with too_many set, when it is seeds but more than
// max_seeds of them.
bool seeds_of(const std::string& text, std::vector<std::uint64_t>& seeds, bool& too_many)
{
    too_many = false;
    size_t at = 0;
    // With <= an empty text, or the empty part after a last comma as in "1,", still reaches
    // parse_seed; with < it would be dropped unnoticed.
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
        } else if (!parse_seed(part.substr(0, dash), lo) || !parse_seed(part.substr(dash + 1), hi) || hi < lo) {
            return false;
        }
        // hi - lo is one less than the number of seeds in the range, since adding the one would
        // overflow for the full 64-bit range. Were max_seeds 100 with 98 already held, there would
        // be room for 2: 1-2 gives 1 and passes, 1-3 gives 2 and is refused. The min keeps the
        // subtraction from wrapping when the caller's vector is already longer than the limit. The
        // test comes before the loop, so a huge range costs no memory.
        if (hi - lo >= max_seeds - std::min<std::uint64_t>(seeds.size(), max_seeds)) {
            too_many = true;
            return false;
        }
        // The end is tested after the push because s <= hi would hold for ever when hi is the
        // largest 64-bit value.
        for (std::uint64_t s = lo;; ++s) {
            seeds.push_back(s);
            if (s == hi)
                break;
        }
        at = end + 1;
    }
    return !seeds.empty();
}

} // namespace

bool parse_seeds(const std::string& text, std::vector<std::uint64_t>& seeds)
{
    // The reason for a refusal is dropped here; seeds_error finds it again. On false, seeds may
    // already hold the parts before the bad one.
    bool too_many;
    return seeds_of(text, seeds, too_many);
}

std::string seeds_error(const std::string& text)
{
    // Meant for a text that parse_seeds has refused: it is parsed again from an empty vector only
    // to choose between the two messages, and a good text would get the second one.
    std::vector<std::uint64_t> seeds;
    bool too_many;
    if (!seeds_of(text, seeds, too_many) && too_many)
        return format(_("too many seeds: %1 (at most %2 for a sheet)"), {text, std::to_string(max_seeds)});
    return format(_("not seeds: %1 (such as 1-30)"), {text});
}

bool read_roster(const std::string& path, std::vector<Student>& roster, std::string& error)
{
    std::string text;
    if (!read_answer_file(path, text, error))
        return false;
    // A UTF-8 byte order mark is skipped, or it would become part of the first name or hide a # at
    // the start of the line.
    size_t at = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    int number = 0;
    std::set<std::string> names;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // Blank and comment lines are counted too, so that the number in an error is the one an
        // editor shows.
        ++number;
        // Files with CRLF line ends would otherwise keep the \r at the end of the seed or the
        // name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The test for a blank line comes first, so line[0] is read only from a line that has
        // text. The # counts only in the first column; the heading that write_sheet puts in
        // roster.csv is skipped this way.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        Student s;
        // The last comma splits the line, so a name may hold commas if a seed follows: "a,b,12" is
        // the name "a,b" with seed 12. Without a comma, substr takes the whole line as the name.
        const size_t comma = line.rfind(',');
        s.name = line.substr(0, comma);
        if (comma != std::string::npos) {
            if (!parse_seed(line.substr(comma + 1), s.seed)) {
                error = format(_("%1, line %2: not a seed after the comma: %3"),
                               {path, std::to_string(number), shown(line)});
                return false;
            }
            s.has_seed = true;
        }
        // Names are compared exactly as written, spaces included; insert reports a repeat through
        // second.
        if (s.name.empty() || !names.insert(s.name).second) {
            error = format(_("%1, line %2: %3"), {path, std::to_string(number),
                                                  s.name.empty() ? std::string(_("no name"))
                                                                 : format(_("%1 is on the roster twice"), {shown(s.name)})});
            return false;
        }
        roster.push_back(s);
    }
    if (roster.empty()) {
        error = format(_("%1 names no student"), {path});
        return false;
    }
    return true;
}

int write_sheet(const SheetOptions& o)
{
    std::vector<std::uint64_t> seeds = o.seeds;
    std::vector<Student> roster;
    std::map<std::uint64_t, std::string> student_of;
    if (!o.roster.empty()) {
        std::string error;
        if (!read_roster(o.roster, roster, error)) {
            warn(error);
            return 2;
        }
        // Each student a seed: their own from the roster, or else the next
        // of --seeds.
        size_t next = 0;
        // The list is rebuilt in roster order, and seeds of --seeds that no student needs are left
        // out. With --seeds 5,6 and the lines "a", "b,9" and "c", a gets 5, b keeps 9 and c gets
        // 6, so seeds becomes 5, 9, 6.
        seeds.clear();
        for (Student& s : roster) {
            if (!s.has_seed) {
                if (next == o.seeds.size()) {
                    warn(format(_("%1 has more students without a seed than --seeds gives (%2)"),
                                {o.roster, std::to_string(o.seeds.size())}));
                    return 2;
                }
                // s is a reference, so the seed given here stays in roster and is later written to
                // roster.csv.
                s.seed = o.seeds[next++];
                s.has_seed = true;
            }
            // Students may share a seed: its problem is then run once, and its sheet names them
            // all, joined by commas.
            if (std::find(seeds.begin(), seeds.end(), s.seed) == seeds.end())
                seeds.push_back(s.seed);
            student_of[s.seed] += (student_of[s.seed].empty() ? "" : ", ") + s.name;
        }
    }
    bool exists = false;
    // Listed before anything is written, since the clean-up at the end needs to know what was
    // there earlier.
    const std::vector<std::string> before = names_in(o.dir, exists);
    if (!before.empty() && !o.force) {
        warn(format(_("%1 exists and is not empty (--force writes the sheet into it all the same)"), {o.dir}));
        return 2;
    }
    // Only the last part of the path is made; its parent must exist. If a run fails later, the
    // directory stays behind empty, which the next call accepts without --force.
    if (!exists && mkdir(o.dir.c_str(), 0777) == -1) {
        warn(format(_("cannot make %1: %2"), {o.dir, std::strerror(errno)}));
        return 2;
    }
    // Every problem is run before anything is written, so that a run that
    // fails leaves no sheet without its keys.
    std::map<std::string, std::string> files;
    // all: every problem in one file, to print the class's sheets at once.
    std::string key_md, key_html, all_md, all_html;
    for (std::uint64_t seed : seeds) {
        const Problem p = generate(seed, o.level);
        Run run;
        std::string error;
        if (!run_problem(p, run, error)) {
            warn(format(_("seed %1: %2"), {std::to_string(seed), error}));
            return 2;
        }
        const std::string n = std::to_string(seed);
        const auto named = student_of.find(seed);
        const std::string student = named == student_of.end() ? "" : named->second;
        std::string md = markdown(p, &run, Sheet::Problem);
        std::string body = html_body(p, &run, Sheet::Problem);
        if (!student.empty()) {
            // The line goes in after the first line of the Markdown and after the heading of the
            // HTML; 6 is the length of "</h1>\n", which html_body has to produce. It is done
            // before md and body are copied, so the combined files carry the names as well.
            md.insert(md.find('\n') + 1, "\n" + format(_("For: %1"), {student}) + "\n");
            body.insert(body.find("</h1>\n") + 6, "<p class=\"student\">" + html_escaped(format(_("For: %1"), {student})) + "</p>\n");
        }
        files["problem-" + n + ".md"] = md;
        files["problem-" + n + ".html"] = html_page(format(_("Problem %1"), {n}), body);
        files["key-" + n + ".md"] = markdown(p, &run, Sheet::Key);
        files["key-" + n + ".html"] = html_page(format(_("Key %1"), {n}), html_body(p, &run, Sheet::Key));
        files["answers-" + n + ".txt"] =
            "seed " + n + "\n" + (student.empty() ? "" : "# " + student + "\n") +
            format(_("# One answer a line, in the order of the questions (%1 of them)."),
                   {std::to_string(p.questions.size())}) + "\n";
        key_md += markdown(p, &run, Sheet::Key);
        key_html += html_body(p, &run, Sheet::Key);
        all_md += md;
        all_html += body;
    }
    files["key.md"] = key_md;
    files["key.html"] = html_page(_("Key"), key_html);
    files["all.md"] = all_md;
    files["all.html"] = html_page(_("Problems"), all_html);
    // Each student is written with a seed, even one whose line had none, so that reading it back
    // does not depend on --seeds.
    if (!roster.empty()) {
        std::string text = "# student,seed\n";
        for (const Student& s : roster)
            text += s.name + "," + std::to_string(s.seed) + "\n";
        files["roster.csv"] = text;
    }
    // The roster's check within the record's, so that either one edited
    // is told, and which.
    const std::string record = "generator " + std::to_string(generator_version) + "\nlevel " +
                               std::to_string(o.level) + "\nlang " + language() + "\nseeds " + seeds_text(seeds) +
                               "\n" + (roster.empty() ? "" : "roster " + check_of(files["roster.csv"]) + "\n");
    // The check covers all bytes before its own line, newline included, so it has to stay the last
    // line; a new field belongs in record.
    files[info_name] = record + "check " + check_of(record) + "\n";
    std::string error;
    if (!write_files(o.dir, files, error)) {
        warn(format(_("cannot write the sheet: %1"), {error}));
        return 2;
    }
    // What an earlier sheet wrote there and this one did not is no part of
    // it: a key or a grade of another problem would mislead.
    for (const std::string& name : before) {
        // Runs only after the new files are written, so a failed write removes nothing. Names just
        // written and names that sheet_file does not know are kept, and a file already gone counts
        // as removed.
        if (sheet_file(name) && !files.count(name) && unlink((o.dir + "/" + name).c_str()) == -1 && errno != ENOENT) {
            warn(format(_("cannot remove %1, which is no part of the new sheet: %2"),
                        {o.dir + "/" + name, std::strerror(errno)}));
            return 2;
        }
    }
    return 0;
}

bool read_sheet(const std::string& dir, SheetInfo& info, std::string& error)
{
    const std::string path = dir + "/" + info_name;
    std::string text;
    if (!read_answer_file(path, text, error)) {
        error = format(_("%1 is no sheet of fdquiz: %2"), {dir, error});
        return false;
    }
    std::map<std::string, std::string> fields;
    size_t at = 0;
    size_t check_at = std::string::npos;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t space = line.find(' ');
        if (space != std::string::npos) {
            // check_at is the start of the line, which is where the checked text ends. Lines are
            // split at the first space; one without a space is ignored, and a repeated key keeps
            // its last value.
            if (line.compare(0, space, "check") == 0)
                check_at = at;
            fields[line.substr(0, space)] = line.substr(space + 1);
        }
        at = end + 1;
    }
    if (!fields.count("generator")) {
        error = format(_("%1 was made by an fdquiz older than its generator's versions: its seeds stand for "
                         "other problems now; make the sheet again (or grade with the fdquiz that made it)"),
                       {path});
        return false;
    }
    // The version is tested before the checksum, so that a sheet of another generator gets the
    // message that explains it.
    if (fields["generator"] != std::to_string(generator_version)) {
        error = format(_("%1 was made by version %2 of the generator, and this fdquiz has version %3: its seeds "
                         "stand for other problems now; make the sheet again (or grade with the fdquiz that made it)"),
                       {path, shown(fields["generator"]), std::to_string(generator_version)});
        return false;
    }
    // A missing field reads as an empty string here, and an empty level is refused by the size
    // test below.
    const std::string level = fields["level"];
    info.lang = fields["lang"];
    if (check_at == std::string::npos || fields["check"] != check_of(text.substr(0, check_at))) {
        error = format(_("%1 was changed after the sheet was written (its level or seeds edited?): its seeds "
                         "may stand for other problems than the students had; not graded"),
                       {path});
        return false;
    }
    // Without a roster line in the record, a roster.csv in the directory is not read at all.
    const bool has_roster = fields.count("roster") != 0;
    std::string roster_text;
    if (has_roster && !read_answer_file(dir + "/roster.csv", roster_text, error))
        return false;
    // The raw bytes are compared, so even changed line ends count as an edit.
    if (has_roster && fields["roster"] != check_of(roster_text)) {
        error = format(_("%1 was changed after the sheet was written: its students may have other seeds than "
                         "their problems; not graded"),
                       {dir + "/roster.csv"});
        return false;
    }
    // The level must be a single digit within the limits, which holds only while max_level is at
    // most 9. parse_seeds appends, so info.seeds should come in empty.
    if (level.size() != 1 || level[0] < '0' + min_level || level[0] > '0' + max_level ||
        !parse_seeds(fields["seeds"], info.seeds)) {
        error = format(_("%1 is no sheet of fdquiz: %2 cannot be read"), {dir, std::string(info_name)});
        return false;
    }
    info.level = level[0] - '0';
    if (has_roster && !read_roster(dir + "/roster.csv", info.roster, error))
        return false;
    return true;
}

} // namespace fdquiz
