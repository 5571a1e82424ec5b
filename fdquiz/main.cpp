// fdquiz: problems on descriptors, open file descriptions and positions,
// made from a seed and answered by a real run of the kernel; for one
// student at a terminal or with an answer file, and for a class with
// sheets and grading.
#include "answers.h"
#include "autograder.h"
#include "dialogue.h"
#include "export.h"
#include "i18n.h"
#include "io.h"
#include "output.h"
#include "page.h"
#include "results.h"
#include "problem.h"
#include "runner.h"
#include "grade.h"
#include "sheet.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace fdquiz;

// Characters, not bytes: the Russian words take two bytes a letter.
size_t width_of(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The forms of the command, each after the first lined up under its
// "fdquiz", past the "fdquiz: " that warn() puts first and the words
// "usage: " in the chosen language.
std::string usage_text()
{
    const std::string first = _("usage:") + std::string(" ");
    const char* forms[] = {
        N_("fdquiz [-s SEED] [-l LEVEL] [--lang en|ru] [-c | --answers FILE]"),
        N_("fdquiz sheet --seeds FIRST-LAST [--roster FILE] [-l LEVEL] [--lang en|ru] -o DIR [--force]"),
        N_("fdquiz grade DIR ANSWERS... [--roster FILE] [--json] [--lang en|ru]"),
        N_("fdquiz export --format moodle|gift|qti --seeds FIRST-LAST [-l LEVEL] [--lang en|ru] -o FILE"),
        N_("fdquiz grade --gradescope|--prairielearn DIR [--seeds SEED | --roster FILE --student ID] [-l LEVEL] [-o RESULTS]"),
        N_("fdquiz autograder --seeds SEED | --seeds FIRST-LAST --roster FILE [-l LEVEL] [--lang en|ru] -o ZIP"),
        N_("fdquiz --html FILE --seeds FIRST-LAST [-l LEVEL] [--lang en|ru]"),
    };
    const std::string indent(width_of("fdquiz: " + first), ' ');
    std::string text = first;
    for (const char* form : forms)
        text += (text == first ? "" : "\n" + indent) + _(form);
    return text;
}

int usage(const std::string& message)
{
    warn(message);
    warn(usage_text());
    return 2;
}

bool parse_level(const std::string& text, int& level)
{
    if (text.size() != 1 || text[0] < '0' + min_level || text[0] > '0' + max_level)
        return false;
    level = text[0] - '0';
    return true;
}

// Six digits, which a student reads off a screen and types again without
// a slip; -s takes any seed from 0 to 2^64 - 1.
std::uint64_t drawn_seed()
{
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<std::uint64_t>(std::time(nullptr)) ^ static_cast<std::uint64_t>(getpid());
    return 100000 + seed % 900000;
}

// The language is chosen before any text is made, so a first pass finds
// --lang wherever it stands; the last one given counts, as for every
// option.
std::optional<std::string> lang_of(int argc, char** argv)
{
    std::optional<std::string> lang;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc)
            lang = argv[++i];
        else if (std::strncmp(argv[i], "--lang=", 7) == 0)
            lang = argv[i] + 7;
    }
    return lang;
}

// The value of an option: "--opt VALUE" or "--opt=VALUE". An empty value
// is a value given, which the option's check refuses.
bool value_of(int argc, char** argv, int& i, const char* name, std::optional<std::string>& value,
              bool& missing)
{
    const size_t n = std::strlen(name);
    if (std::strcmp(argv[i], name) == 0) {
        if (i + 1 >= argc) {
            missing = true;
            return true;
        }
        value = argv[++i];
        return true;
    }
    if (name[1] == '-' && std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') {
        value = argv[i] + n + 1;
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (is_run_after_exec(argc, argv))
        run_after_exec(argc, argv);
    // An empty --lang is refused below, in the language of the locale.
    const std::string lang = lang_of(argc, argv).value_or("");
    if (!choose_language(lang))
        return usage(format(_("unknown language: %1 (en or ru)"), {lang}));

    // sheet, grade, export or autograder, the first word that is not an option's.
    std::string mode;
    std::optional<std::string> seed_text, level_text, answers_path, seeds_text, dir, format_text, lang_given;
    std::optional<std::string> gradescope, prairielearn, roster, student, page;
    bool key = false, force = false, json = false, help = false;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        bool missing = false;
        const std::string arg = argv[i];
        const bool taken =
            value_of(argc, argv, i, "-s", seed_text, missing) ||
            value_of(argc, argv, i, "--seed", seed_text, missing) ||
            value_of(argc, argv, i, "--lang", lang_given, missing) ||
            value_of(argc, argv, i, "-l", level_text, missing) ||
            value_of(argc, argv, i, "--level", level_text, missing) ||
            value_of(argc, argv, i, "--answers", answers_path, missing) ||
            value_of(argc, argv, i, "--seeds", seeds_text, missing) ||
            value_of(argc, argv, i, "-o", dir, missing) ||
            value_of(argc, argv, i, "--format", format_text, missing) ||
            value_of(argc, argv, i, "--gradescope", gradescope, missing) ||
            value_of(argc, argv, i, "--prairielearn", prairielearn, missing) ||
            value_of(argc, argv, i, "--roster", roster, missing) ||
            value_of(argc, argv, i, "--student", student, missing) ||
            value_of(argc, argv, i, "--html", page, missing);
        if (taken) {
            // Checked below, but for a value that is missing or empty,
            // which is no seed, level, language or file.
            const size_t equals = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
            if (missing || (equals == std::string::npos ? argv[i][0] == '\0' : equals + 1 == arg.size()))
                return usage(format(_("%1 needs a value"), {arg.substr(0, equals)}));
        } else if (arg == "-c" || arg == "--key") {
            key = true;
        } else if (arg == "--force") {
            force = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(format(_("unknown option: %1"), {arg}));
        } else if (mode.empty() && operands.empty() && (arg == "sheet" || arg == "grade" || arg == "export" || arg == "autograder")) {
            mode = arg;
        } else {
            operands.push_back(arg);
        }
    }
    if (help) {
        const std::string text = std::string("fdquiz: ") + _("problems on file descriptors, answered by the kernel") +
                                 "\nfdquiz: " + usage_text() +
                                 "\n";
        if (!out(text)) {
            warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
            return 2;
        }
        return 0;
    }
    int level = 1;
    if (level_text && !parse_level(*level_text, level))
        return usage(format(_("unknown level: %1 (1, 2 or 3)"), {*level_text}));

    if (!mode.empty() && page)
        return usage(format(_("%1 takes no --html"), {mode}));
    if (!mode.empty() && seed_text)
        return usage(format(_("%1 takes no -s: --seeds gives the sheet's"), {mode}));
    if (mode == "sheet") {
        SheetOptions o;
        o.level = level;
        o.dir = dir.value_or("");
        o.force = force;
        o.roster = roster.value_or("");
        if (!operands.empty() || key || json || answers_path || gradescope || prairielearn || student)
            return usage(_("sheet takes --seeds, --roster, -l, --lang, -o and --force only"));
        // A roster may give every student's seed itself.
        if ((!seeds_text && !roster) || !dir)
            return usage(_("sheet needs --seeds and -o"));
        if (seeds_text && !parse_seeds(*seeds_text, o.seeds))
            return usage(seeds_error(*seeds_text));
        return write_sheet(o);
    }
    if (format_text && mode != "export")
        return usage(_("--format belongs to export"));
    if (mode == "export") {
        ExportOptions o;
        o.level = level;
        o.path = dir.value_or("");
        if (!operands.empty() || key || json || force || answers_path)
            return usage(_("export takes --format, --seeds, -l, --lang and -o only"));
        if (!format_text || !seeds_text || !dir)
            return usage(_("export needs --format, --seeds and -o"));
        if (!parse_format(*format_text, o.format))
            return usage(format(_("unknown format: %1 (moodle, gift or qti)"), {*format_text}));
        if (!parse_seeds(*seeds_text, o.seeds))
            return usage(seeds_error(*seeds_text));
        return write_export(o);
    }
    if (mode == "autograder") {
        AutograderOptions o;
        o.level = level;
        o.path = dir.value_or("");
        o.roster = roster.value_or("");
        if (!operands.empty() || key || json || force || answers_path || gradescope || prairielearn || student)
            return usage(_("autograder takes --seeds, --roster, -l, --lang and -o only"));
        if (!seeds_text || !dir)
            return usage(_("autograder needs --seeds and -o"));
        if (!parse_seeds(*seeds_text, o.seeds))
            return usage(seeds_error(*seeds_text));
        if (o.seeds.size() > 1 && !roster)
            return usage(_("the autograder's seeds are one for everyone, or each student's from --roster"));
        return write_autograder(o);
    }
    const bool platform = gradescope || prairielearn;
    if ((platform || student) && mode != "grade")
        return usage(_("--gradescope, --prairielearn, --roster and --student belong to grade"));
    if (mode == "grade" && platform) {
        SubmissionOptions o;
        o.platform = gradescope ? Platform::Gradescope : Platform::PrairieLearn;
        o.dir = gradescope ? *gradescope : prairielearn.value_or("");
        o.level = level;
        o.output = dir.value_or("");
        o.roster = roster.value_or("");
        o.student = student.value_or("");
        if (gradescope && prairielearn)
            return usage(_("--gradescope and --prairielearn cannot go together"));
        if (!operands.empty() || key || json || force || answers_path)
            return usage(_("grade --gradescope or --prairielearn takes --seeds, --roster, --student, -l, --lang and -o only"));
        if (roster.has_value() != student.has_value())
            return usage(_("--roster and --student go together"));
        if (seeds_text) {
            std::vector<std::uint64_t> seeds;
            if (!parse_seeds(*seeds_text, seeds))
                return usage(seeds_error(*seeds_text));
            if (seeds.size() != 1 || roster)
                return usage(_("a submission has one seed: --seeds gives it, or else --roster and --student"));
            o.seed = seeds[0];
        }
        return grade_submission(o);
    }
    if (mode == "grade") {
        GradeOptions o;
        o.json = json;
        o.roster = roster.value_or("");
        if (key || force || answers_path || seeds_text || dir || level_text || student)
            return usage(_("grade takes a directory, answer files, --roster, --json and --lang only"));
        if (operands.size() < 2)
            return usage(_("grade needs a sheet's directory and one answer file or more"));
        o.dir = operands[0];
        o.files.assign(operands.begin() + 1, operands.end());
        return grade_class(o);
    }
    if (page) {
        PageOptions o;
        o.level = level;
        o.path = *page;
        if (!operands.empty() || key || json || force || answers_path || seed_text || dir)
            return usage(_("--html takes --seeds, -l and --lang only"));
        if (!seeds_text)
            return usage(_("--html needs --seeds"));
        if (!parse_seeds(*seeds_text, o.seeds))
            return usage(format(_("not seeds: %1 (such as 1-30)"), {*seeds_text}));
        return write_practice_page(o);
    }
    if (!operands.empty())
        return usage(format(_("unexpected argument: %1"), {operands[0]}));
    if (seeds_text || dir || force || json)
        return usage(_("--seeds, -o, --force and --json belong to sheet and grade"));
    if (key && answers_path)
        return usage(_("-c and --answers cannot go together"));

    std::uint64_t seed = 0;
    if (seed_text && !parse_seed(*seed_text, seed))
        return usage(format(_("not a seed: %1 (a number from 0 to 18446744073709551615)"), {*seed_text}));

    AnswerFile file;
    if (answers_path) {
        std::string text, error;
        if (!read_answer_file(*answers_path, text, error)) {
            warn(error);
            return 2;
        }
        if (!parse_answer_file(text, file, error)) {
            warn(*answers_path + ": " + error);
            return 2;
        }
        // The file names its problem; -s, when given too, must agree.
        if (!file.seed && !seed_text) {
            warn(format(_("%1 names no seed: its first line must be \"seed N\", or give -s"), {*answers_path}));
            return 2;
        }
        if (file.seed && seed_text && *file.seed != seed) {
            warn(format(_("%1 answers seed %2, not %3"),
                        {*answers_path, std::to_string(*file.seed), std::to_string(seed)}));
            return 2;
        }
        if (file.seed)
            seed = *file.seed;
    } else if (!seed_text) {
        seed = drawn_seed();
    }
    const Problem p = generate(seed, level);
    if (answers_path && file.answers.size() != p.questions.size()) {
        warn(format(_("%1 has %2 answers; the problem has %3 questions"),
                    {*answers_path, std::to_string(file.answers.size()),
                     std::to_string(p.questions.size())}));
        return 2;
    }
    const bool interactive = !key && !answers_path && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    Run run;
    // A reversed question gives the table that the run ends with.
    if (key || answers_path || interactive || p.missing() >= 0) {
        std::string error;
        if (!run_problem(p, run, error)) {
            warn(error);
            return 2;
        }
    }
    if (interactive)
        return practise(p, run);
    if (answers_path)
        return check_answers(p, run, file.answers);
    std::string text = problem_text(p, &run);
    if (key)
        text += "\n" + key_text(p, run);
    if (!out(text)) {
        warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
        return 2;
    }
    return 0;
}
