// fdquiz: problems on descriptors, open file descriptions and positions,
// made from a seed and answered by a real run of the kernel; for one
// student at a terminal or with an answer file, and for a class with
// sheets and grading. options.cpp reads the command line into one value;
// main checks it against the mode and hands it to the mode's own file.
#include "answers.h"
#include "autograder.h"
#include "dialogue.h"
#include "export.h"
#include "i18n.h"
#include "io.h"
#include "options.h"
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

// Takes exactly one digit: "2" gives 2, while "" and "02" fail on their size before text[0] is
// looked at. level is left alone on failure.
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
    // A short or failed read falls back to the clock mixed with the process id, so a seed is drawn
    // in any case.
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<std::uint64_t>(std::time(nullptr)) ^ static_cast<std::uint64_t>(getpid());
    // The remainder is 0 to 899999, so the result is 100000 to 999999 and never starts with a
    // zero: 1234567 leaves 334567 and gives 434567.
    return 100000 + seed % 900000;
}

// The language is chosen before any text is made, so a first pass finds
// --lang wherever it stands; the last one given counts, as for every
// option.
std::optional<std::string> lang_of(int argc, char** argv)
{
    std::optional<std::string> lang;
    for (int i = 1; i < argc; ++i) {
        // The value after --lang is stepped over, so that it is not itself read as an option. A
        // --lang that ends the line has no value and is passed over here.
        if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc)
            lang = argv[++i];
        else if (std::strncmp(argv[i], "--lang=", 7) == 0)
            lang = argv[i] + 7;
    }
    return lang;
}

} // namespace

// Each mode's block copies the options into that mode's own struct, refuses what does not fit and
// returns the status of the function it calls, so the code after it need not think of that mode
// again. What passes all the blocks is a single problem: its seed is settled, it is generated, and
// then it is practised, checked or printed.
int main(int argc, char** argv)
{
    // Comes before the language and the options: such arguments are meant for run_after_exec, not
    // for the parser below.
    if (is_run_after_exec(argc, argv))
        run_after_exec(argc, argv);
    // An empty --lang is refused below, in the language of the locale.
    const std::string lang = lang_of(argc, argv).value_or("");
    if (!choose_language(lang))
        return usage(format(_("unknown language: %1 (en or ru)"), {lang}));

    Options options;
    // A status from parse ends fdquiz here; an empty optional means that main goes on with
    // options.
    if (const std::optional<int> status = parse(argc, argv, options))
        return *status;
    // Help wins over the checks below: even beside a bad level it is printed, on standard output
    // and with status 0.
    if (options.help) {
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
    // The level stays text until here, so that grade can tell -l 1 from no -l at all and refuse
    // the first.
    if (options.level_text && !parse_level(*options.level_text, level))
        return usage(format(_("unknown level: %1 (1, 2 or 3)"), {*options.level_text}));

    if (!options.mode.empty() && options.page)
        return usage(format(_("%1 takes no --html"), {options.mode}));
    if (!options.mode.empty() && options.seed_text)
        return usage(format(_("%1 takes no -s: --seeds gives the sheet's"), {options.mode}));
    if (options.mode == "sheet") {
        SheetOptions o;
        o.level = level;
        // The tests below ask options, not o: value_or makes an option that was not given look
        // like an empty one.
        o.dir = options.dir.value_or("");
        o.force = options.force;
        o.roster = options.roster.value_or("");
        if (!options.operands.empty() || options.key || options.json || options.answers_path || options.gradescope || options.prairielearn || options.student)
            return usage(_("sheet takes --seeds, --roster, -l, --lang, -o and --force only"));
        // A roster may give every student's seed itself.
        if ((!options.seeds_text && !options.roster) || !options.dir)
            return usage(_("sheet needs --seeds and -o"));
        // With --roster alone there are no seeds to parse, and o.seeds stays as SheetOptions made
        // it.
        if (options.seeds_text && !parse_seeds(*options.seeds_text, o.seeds))
            return usage(seeds_error(*options.seeds_text));
        return write_sheet(o);
    }
    if (options.format_text && options.mode != "export")
        return usage(_("--format belongs to export"));
    if (options.mode == "export") {
        ExportOptions o;
        o.level = level;
        o.path = options.dir.value_or("");
        if (!options.operands.empty() || options.key || options.json || options.force || options.answers_path)
            return usage(_("export takes --format, --seeds, -l, --lang and -o only"));
        if (!options.format_text || !options.seeds_text || !options.dir)
            return usage(_("export needs --format, --seeds and -o"));
        if (!parse_format(*options.format_text, o.format))
            return usage(format(_("unknown format: %1 (moodle, gift or qti)"), {*options.format_text}));
        if (!parse_seeds(*options.seeds_text, o.seeds))
            return usage(seeds_error(*options.seeds_text));
        return write_export(o);
    }
    if (options.mode == "autograder") {
        AutograderOptions o;
        o.level = level;
        o.path = options.dir.value_or("");
        o.roster = options.roster.value_or("");
        if (!options.operands.empty() || options.key || options.json || options.force || options.answers_path || options.gradescope || options.prairielearn || options.student)
            return usage(_("autograder takes --seeds, --roster, -l, --lang and -o only"));
        if (!options.seeds_text || !options.dir)
            return usage(_("autograder needs --seeds and -o"));
        if (!parse_seeds(*options.seeds_text, o.seeds))
            return usage(seeds_error(*options.seeds_text));
        // A single seed will do with or without a roster; several need one to say whose is whose.
        if (o.seeds.size() > 1 && !options.roster)
            return usage(_("the autograder's seeds are one for everyone, or each student's from --roster"));
        return write_autograder(o);
    }
    // Either option turns grade from a class's files to one submission; the class's block further
    // down is reached only without them.
    const bool platform = options.gradescope || options.prairielearn;
    if ((platform || options.student) && options.mode != "grade")
        return usage(_("--gradescope, --prairielearn, --roster and --student belong to grade"));
    if (options.mode == "grade" && platform) {
        SubmissionOptions o;
        o.platform = options.gradescope ? Platform::Gradescope : Platform::PrairieLearn;
        // platform means that at least one of the two is set. With both, gradescope is taken here
        // and the pair refused just below.
        o.dir = options.gradescope ? *options.gradescope : options.prairielearn.value_or("");
        o.level = level;
        o.output = options.dir.value_or("");
        o.roster = options.roster.value_or("");
        o.student = options.student.value_or("");
        if (options.gradescope && options.prairielearn)
            return usage(_("--gradescope and --prairielearn cannot go together"));
        if (!options.operands.empty() || options.key || options.json || options.force || options.answers_path)
            return usage(_("grade --gradescope or --prairielearn takes --seeds, --roster, --student, -l, --lang and -o only"));
        // True when just one of the two is given; both or neither pass.
        if (options.roster.has_value() != options.student.has_value())
            return usage(_("--roster and --student go together"));
        if (options.seeds_text) {
            std::vector<std::uint64_t> seeds;
            if (!parse_seeds(*options.seeds_text, seeds))
                return usage(seeds_error(*options.seeds_text));
            // One seed is accepted, a range of several refused. A roster is refused too, as the
            // seed would then come from two places.
            if (seeds.size() != 1 || options.roster)
                return usage(_("a submission has one seed: --seeds gives it, or else --roster and --student"));
            o.seed = seeds[0];
        }
        return grade_submission(o);
    }
    if (options.mode == "grade") {
        GradeOptions o;
        o.json = options.json;
        o.roster = options.roster.value_or("");
        if (options.key || options.force || options.answers_path || options.seeds_text || options.dir || options.level_text || options.student)
            return usage(_("grade takes a directory, answer files, --roster, --json and --lang only"));
        // Must come before operands[0] and begin() + 1 below. With the operands sheet, a.txt and
        // b.txt, dir is sheet and files holds the other two.
        if (options.operands.size() < 2)
            return usage(_("grade needs a sheet's directory and one answer file or more"));
        o.dir = options.operands[0];
        o.files.assign(options.operands.begin() + 1, options.operands.end());
        return grade_class(o);
    }
    // Reached only without a mode, since --html with one was refused above.
    if (options.page) {
        PageOptions o;
        o.level = level;
        o.path = *options.page;
        if (!options.operands.empty() || options.key || options.json || options.force || options.answers_path || options.seed_text || options.dir)
            return usage(_("--html takes --seeds, -l and --lang only"));
        if (!options.seeds_text)
            return usage(_("--html needs --seeds"));
        if (!parse_seeds(*options.seeds_text, o.seeds))
            return usage(format(_("not seeds: %1 (such as 1-30)"), {*options.seeds_text}));
        return write_practice_page(o);
    }
    if (!options.operands.empty())
        return usage(format(_("unexpected argument: %1"), {options.operands[0]}));
    if (options.seeds_text || options.dir || options.force || options.json)
        return usage(_("--seeds, -o, --force and --json belong to sheet and grade"));
    if (options.key && options.answers_path)
        return usage(_("-c and --answers cannot go together"));

    // 0 is a seed like any other, so whether one was given is asked of seed_text and file.seed,
    // never of this value.
    std::uint64_t seed = 0;
    if (options.seed_text && !parse_seed(*options.seed_text, seed))
        return usage(format(_("not a seed: %1 (a number from 0 to 18446744073709551615)"), {*options.seed_text}));

    AnswerFile file;
    if (options.answers_path) {
        std::string text, error;
        if (!read_answer_file(*options.answers_path, text, error)) {
            warn(error);
            return 2;
        }
        if (!parse_answer_file(text, file, error)) {
            warn(*options.answers_path + ": " + error);
            return 2;
        }
        // The file names its problem; -s, when given too, must agree.
        if (!file.seed && !options.seed_text) {
            warn(format(_("%1 names no seed: its first line must be \"seed N\", or give -s"), {*options.answers_path}));
            return 2;
        }
        // With "seed 7" in the file, -s 7 or no -s passes and -s 8 is refused.
        if (file.seed && options.seed_text && *file.seed != seed) {
            warn(format(_("%1 answers seed %2, not %3"),
                        {*options.answers_path, std::to_string(*file.seed), std::to_string(seed)}));
            return 2;
        }
        if (file.seed)
            seed = *file.seed;
    } else if (!options.seed_text) {
        // An answer file never gets a drawn seed: one without a seed, and without -s, was turned
        // away above.
        seed = drawn_seed();
    }
    // Only the seed is taken from an answer file; the level is -l's or 1, so answers to a level 2
    // problem need -l 2 again.
    const Problem p = generate(seed, level);
    // Checked before the run, so a wrong count costs none, and check_answers gets as many answers
    // as there are questions.
    if (options.answers_path && file.answers.size() != p.questions.size()) {
        warn(format(_("%1 has %2 answers; the problem has %3 questions"),
                    {*options.answers_path, std::to_string(file.answers.size()),
                     std::to_string(p.questions.size())}));
        return 2;
    }
    // Both ends must be terminals: with either one redirected, the problem is printed and nothing
    // is asked.
    const bool interactive = !options.key && !options.answers_path && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    // Stays as constructed when a problem with no reversed question is only printed: nothing is
    // run then.
    Run run;
    // A reversed question gives the table that the run ends with.
    if (options.key || options.answers_path || interactive || p.missing() >= 0) {
        std::string error;
        if (!run_problem(p, run, error)) {
            warn(error);
            return 2;
        }
    }
    if (interactive)
        return practise(p, run);
    if (options.answers_path)
        return check_answers(p, run, file.answers);
    // The problem and its key are joined before a single write, so one test of out covers both.
    std::string text = problem_text(p, &run);
    if (options.key)
        text += "\n" + key_text(p, run);
    if (!out(text)) {
        warn(format(_("cannot write to standard output: %1"), {std::strerror(errno)}));
        return 2;
    }
    return 0;
}
