/*
 * Builds the zip that Gradescope runs as an autograder: two shell scripts, a copy of the running
 * program and, where there are any, the Russian catalogue and the roster. write_autograder checks
 * the roster against the seeds first, has run_text make the grading script from the options, and
 * writes the archive as its last step. The paths in the scripts and the names of the zip's entries
 * must agree.
 */
#include "autograder.h"

#include "i18n.h"
#include "io.h"
#include "json.h"
#include "results.h"
#include "zip.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace fdquiz {
namespace {

// A text as one word of the shell, quoted so that nothing in it is read.
std::string shell_word(const std::string& text)
{
    // A single quote cannot stand within single quotes, so it closes them, adds an escaped one and
    // opens them again: it's becomes 'it'\''s'.
    std::string word = "'";
    for (char c : text)
        word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Whether the program has a dynamic loader to ask for: then the copy in the
// zip runs only where the same shared libraries are.
bool dynamic(const std::string& program)
{
    if (program.size() < sizeof(Elf64_Ehdr) || program.compare(0, 4, ELFMAG) != 0 ||
        program[EI_CLASS] != ELFCLASS64)
        return false;
    Elf64_Ehdr header;
    std::memcpy(&header, program.data(), sizeof header);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        // The file gives the size of its own entries, so the step is e_phentsize: with e_phoff 64
        // and e_phentsize 56, entry 2 is at 176.
        const size_t at = header.e_phoff + static_cast<size_t>(i) * header.e_phentsize;
        if (at + sizeof(Elf64_Phdr) > program.size())
            return false;
        Elf64_Phdr segment;
        std::memcpy(&segment, program.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP)
            return true;
    }
    return false;
}

// set -eu ends the script at a command that fails, which is how the --help at its end can fail the
// build.
const char setup_text[] =
    "#!/usr/bin/env bash\n"
    "# Made by fdquiz autograder. Gradescope runs it once, as root, when it builds\n"
    "# the autograder's image. fdquiz comes in this zip, a program that needs no\n"
    "# package; python3, on Gradescope's images already, reads a submission's\n"
    "# metadata. FDQUIZ_AUTOGRADER_ROOT stands for /autograder, for a test.\n"
    "set -eu\n"
    "root=${FDQUIZ_AUTOGRADER_ROOT:-/autograder}\n"
    "chmod 755 \"$root/source/fdquiz/fdquiz\" \"$root/source/run_autograder\"\n"
    "if ! command -v python3 >/dev/null; then\n"
    "    apt-get update -q\n"
    "    DEBIAN_FRONTEND=noninteractive apt-get install -y -q python3\n"
    "fi\n"
    "# It must run here: a build that cannot fails now, not at the first submission.\n"
    "\"$root/source/fdquiz/fdquiz\" --help >/dev/null\n";

// The script gathers fdquiz's arguments in its positional parameters, so that "$@" hands each on
// as one word. It has no set -e: after a failed grading it must go on, to read the status and
// write a result.
std::string run_text(const AutograderOptions& o)
{
    const std::string failed = json_string(
        _("fdquiz could not grade this submission (exit status %1); no score is given."));
    const std::string nobody = json_string(
        _("The submission names no student whose problem the roster gives; no score is given."));
    std::string text =
        "#!/usr/bin/env bash\n"
        "# Made by fdquiz autograder. Gradescope runs it for each submission: it grades\n"
        "# the one answer file in submission/ into results/results.json, and ends with\n"
        "# 0 once that file is there. FDQUIZ_AUTOGRADER_ROOT stands for /autograder,\n"
        "# for a test.\n"
        "root=${FDQUIZ_AUTOGRADER_ROOT:-/autograder}\n"
        "results=$root/results/results.json\n"
        "mkdir -p \"$root/results\"\n"
        "set -- grade --gradescope \"$root/submission\" -l " +
        std::to_string(o.level) + " --lang " + language() + " -o \"$results\"\n";
    // Without a roster, seeds must not be empty, and its first is the one used. With a roster,
    // metadata that python3 cannot read leaves student empty, and the script writes the nobody
    // result.
    if (o.roster.empty()) {
        text += "set -- \"$@\" --seeds " + std::to_string(o.seeds.front()) + "\n";
    } else {
        // The first of a group's members, whose seed the group shares.
        text += "student=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[\"users\"][0][\"email\"])' "
                "\"$root/submission_metadata.json\" 2>/dev/null)\n"
                "if [ -z \"$student\" ]; then\n"
                "    printf '{\"score\": 0, \"output\": %s, \"tests\": []}\\n' " +
                shell_word(nobody) +
                " >\"$results\"\n"
                "    exit 0\n"
                "fi\n"
                "set -- \"$@\" --roster \"$root/source/roster.csv\" --student \"$student\"\n";
    }
    // The verdict in the file's own "%1" made the shell's %s.
    std::string failed_format = failed;
    // The text becomes the format of the inner printf, which puts in the exit status. A
    // translation must keep its %1: replace at npos throws std::out_of_range.
    failed_format.replace(failed_format.find("%1"), 2, "%s");
    // -s fails for a file that is missing or empty, and the fallback is written only then: results
    // already there stand even when the status is not 0.
    text += "\"$root/source/fdquiz/fdquiz\" \"$@\"\n"
            "status=$?\n"
            "if [ ! -s \"$results\" ]; then\n"
            "    printf '{\"score\": 0, \"output\": %s, \"tests\": []}\\n' \"$(printf " +
            shell_word(failed_format) +
            " \"$status\")\" >\"$results\"\n"
            "fi\n"
            "exit 0\n";
    return text;
}

} // namespace

// Returns 0 once the zip is written and 2, after a warning, when something stops it. A dynamic
// program or an unread catalogue does not stop it.
int write_autograder(const AutograderOptions& o)
{
    std::string roster;
    if (!o.roster.empty()) {
        std::map<std::string, std::uint64_t> seeds;
        std::string error;
        if (!read_file(o.roster, roster)) {
            warn(format(_("cannot read %1: %2"), {o.roster, std::strerror(errno)}));
            return 2;
        }
        if (!parse_roster(roster, seeds, error)) {
            warn(o.roster + ": " + error);
            return 2;
        }
        // The parsed seeds serve this check alone; the zip gets the roster's text as it was read.
        for (const auto& [student, seed] : seeds)
            if (std::find(o.seeds.begin(), o.seeds.end(), seed) == o.seeds.end()) {
                warn(format(_("%1: %2's seed %3 is not one of --seeds"), {o.roster, student, std::to_string(seed)}));
                return 2;
            }
    }
    // This very program goes into the zip, and its catalogue beside it.
    std::string self, catalogue;
    if (!read_file("/proc/self/exe", self)) {
        warn(format(_("cannot read %1: %2"), {std::string("/proc/self/exe"), std::strerror(errno)}));
        return 2;
    }
    if (dynamic(self))
        warn(_("this fdquiz is linked dynamically: the autograder's copy runs only where the same shared libraries are; the release archive's fdquiz is static"));
    std::vector<ZipEntry> entries = {
        {"setup.sh", setup_text, 0755},
        {"run_autograder", run_text(o), 0755},
        {"fdquiz/fdquiz", self, 0755},
    };
    // The lack of a catalogue is told only when the script will pass --lang ru.
    if (read_file(russian_catalogue(), catalogue))
        entries.push_back({"fdquiz/locale/ru/LC_MESSAGES/fdquiz.mo", catalogue, 0644});
    else if (language() == "ru")
        warn(format(_("cannot read %1: %2"), {russian_catalogue(), std::strerror(errno)}));
    if (!roster.empty())
        entries.push_back({"roster.csv", roster, 0644});
    std::string error;
    if (!write_file_atomically(o.path, zip_archive(entries), error)) {
        warn(format(_("cannot write the autograder: %1"), {error}));
        return 2;
    }
    return 0;
}

} // namespace fdquiz
