// The transcripts in the READMEs are replayed on a terminal: each one in a
// fresh directory, each command run for real, and the screen must match the
// README byte for byte. A transcript is a text block whose first line starts
// with "$ ".
//
// The exercises are replayed once more as a student does them: all of one
// README's, in order, in one directory, so that none depends on what an
// earlier one left behind. They are the transcripts from a line that begins
// with "<!-- exercises" to the next heading of level 1 or 2 (their own
// headings are of level 3). Each exercise asks first and answers in a
// folded block: an sh block of the commands to run, then <details> with
// the transcript of their real run. The sh block must list exactly the
// transcript's commands, and the transcript begins with rm -f log.
//
// The commands run where a student runs them: in a build directory that
// the README's first command made, in a copy of the sources (readme.build
// makes it once, or this program itself when run alone), each transcript
// in a fresh copy of that directory and the exercises all in one. They run
// under dash and under bash, each started as an interactive shell on the
// terminal, as a student types them: "$ ./writelog" runs the program and
// types the line that follows its prompt; "$ echo $?" checks the exit
// status of the command before it; any other command runs through the
// shell's -c.
#include "harness.h"

#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

using Lines = std::vector<std::string>;

struct Transcript {
    Lines lines;
    int line;         // where its fence is in the README, counted from 1
    bool exercise;
    bool static_only; // what a statically linked readlog shows
    int answer;       // which <details> it is in, counted from 1; 0: none
    // The sh block just before that <details>, if the last block before it
    // was one.
    std::optional<Lines> question;
};

const std::string exercises_marker = "<!-- exercises";
// Before a transcript that a dynamic build tells otherwise: its loader
// opens its libraries first.
const std::string static_marker = "<!-- static build";

// A block may be indented, inside a list item or a folded block; its lines
// lose the indent of its fence.
std::vector<Transcript> transcripts(const std::string& readme)
{
    std::ifstream in(readme);
    std::vector<Transcript> found;
    bool exercises = false;
    bool static_only = false;
    int answers = 0;
    int answer = 0;
    std::optional<Lines> question;
    std::optional<Lines> last_sh; // the last block that ended, if it was sh
    // The block being read: its fence's line, indent and kind.
    bool inside = false;
    int fence = 0;
    size_t indent = 0;
    std::string kind;
    Lines block;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const size_t text = line.find_first_not_of(' ');
        const std::string trimmed = text == std::string::npos ? "" : line.substr(text);
        if (inside) {
            if (trimmed != "```") {
                block.push_back(line.substr(std::min(indent, line.size())));
                continue;
            }
            inside = false;
            last_sh.reset();
            if (kind == "sh")
                last_sh = block;
            if (kind == "text") {
                if (!block.empty() && block[0].rfind("$ ", 0) == 0)
                    found.push_back({block, fence, exercises, static_only, answer, question});
                static_only = false;
            }
            continue;
        }
        if (trimmed.rfind("```", 0) == 0) {
            inside = true;
            fence = number;
            indent = text;
            kind = trimmed.substr(3);
            block.clear();
        } else if (line.rfind(static_marker, 0) == 0) {
            static_only = true;
        } else if (line.rfind(exercises_marker, 0) == 0) {
            exercises = true;
        } else if (line.rfind("# ", 0) == 0 || line.rfind("## ", 0) == 0) {
            exercises = false;
        } else if (trimmed.rfind("<details>", 0) == 0) {
            answer = ++answers;
            question = last_sh;
        } else if (trimmed.rfind("</details>", 0) == 0) {
            answer = 0;
            question.reset();
        }
    }
    return found;
}

// The commands of a transcript, as a student types them.
Lines commands(const Lines& transcript)
{
    Lines typed;
    for (const std::string& line : transcript)
        if (line.rfind("$ ", 0) == 0)
            typed.push_back(line.substr(2));
    return typed;
}

std::string indented(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "    " + line + "\n";
    return text;
}

// Where fdstep -f prints a process id: "[pid N]" before a call, "pid N"
// heading a table, and the child's, the result of a fork, vfork or clone
// ("[pid 10] vfork() = N"). The offsets of each N's digits in text, in
// order.
std::vector<std::pair<size_t, size_t>> pids(const std::string& text)
{
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t at = 0; (at = text.find("pid ", at)) != std::string::npos; at += 4) {
        const bool word = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) ||
                                       text[at - 1] == '_');
        size_t end = at + 4;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        if (word && end > at + 4)
            found.emplace_back(at + 4, end - at - 4);
    }
    const std::regex made(R"(\[pid \d+\] (v?fork|clone3?)\(.*\) = (\d+))");
    for (size_t line = 0; line < text.size();) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        std::smatch m;
        const std::string one = text.substr(line, end - line);
        if (std::regex_match(one, m, made))
            found.emplace_back(line + static_cast<size_t>(m.position(2)),
                               static_cast<size_t>(m.length(2)));
        line = end + 1;
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A run's output with its process ids renamed after the README's: the
// n-th distinct one in the output becomes the n-th distinct one in shown.
// One with no counterpart is marked "?", so that it equals none of the
// README's: the two texts are equal only where the ids correspond one to
// one, and a run with a process more, or one that the README shows as two,
// differs.
std::string with_pids_of(const std::string& output, const std::string& shown)
{
    Lines names;
    for (const auto& [at, size] : pids(shown)) {
        const std::string id = shown.substr(at, size);
        if (std::find(names.begin(), names.end(), id) == names.end())
            names.push_back(id);
    }
    std::map<std::string, std::string> renamed;
    size_t distinct = 0;
    std::string result;
    size_t from = 0;
    for (const auto& [at, size] : pids(output)) {
        const std::string id = output.substr(at, size);
        auto [it, added] = renamed.emplace(id, id + "?");
        if (added && distinct < names.size())
            it->second = names[distinct];
        distinct += added;
        result += output.substr(from, at - from) + it->second;
        from = at + size;
    }
    return result + output.substr(from);
}

// What a screen shows, with the terminal's \r\n as \n.
std::string screen(std::string out)
{
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;)
        out.replace(at, 2, "\n");
    return out;
}

// The build directory that the README's first command made: readme.build's,
// or else one made here, once, for this run of the tests.
const std::string& build_dir()
{
    static TempDir made;
    static const std::string dir = [] {
        const char* given = std::getenv("FDSHARE_README_BUILD");
        if (given && *given)
            return std::string(given);
        // A build takes longer than a Child may run; its output is shown.
        std::string command = "bash";
        for (const std::string& word :
             {std::string(README_BUILD_SCRIPT), std::string(FDSHARE_SOURCE_DIR), made.file("copy"),
              std::string(README_CXX)})
            command += " '" + std::regex_replace(word, std::regex("'"), "'\\''") + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("the README's first command failed, in a copy of the sources");
        return made.file("copy/source/build");
    }();
    return dir;
}

// Whether a program has no loader (no PT_INTERP), as a static build's.
bool is_static(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string elf(std::istreambuf_iterator<char>(in), {});
    Elf64_Ehdr header;
    if (elf.size() < sizeof header || elf.compare(0, SELFMAG, ELFMAG) != 0 ||
        elf[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF program");
    std::memcpy(&header, elf.data(), sizeof header);
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const size_t at = header.e_phoff + i * header.e_phentsize;
        if (at + sizeof segment > elf.size())
            throw std::runtime_error(path + ": program headers past its end");
        std::memcpy(&segment, elf.data() + at, sizeof segment);
        if (segment.p_type == PT_INTERP)
            return false;
    }
    return true;
}

// A fresh copy of that build directory, for one transcript or for the
// exercises in order: what a command there can see, its files as they are
// and its directories (CMake's own, and anything else by the name of a
// program) as directories, left empty.
class Directory {
public:
    Directory()
    {
        namespace fs = std::filesystem;
        for (const fs::directory_entry& entry : fs::directory_iterator(build_dir())) {
            const fs::path to = fs::path(dir_.path()) / entry.path().filename();
            // fdquiz's catalogues, which it reads beside itself, come
            // whole; the other directories empty.
            if (entry.is_directory() && entry.path().filename() == "locale")
                fs::copy(entry.path(), to, fs::copy_options::recursive);
            else if (entry.is_directory())
                fs::create_directory(to);
            else
                fs::copy(entry.path(), to, fs::copy_options::copy_symlinks);
        }
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// The shell a student types the commands at, interactive on a terminal,
// where bash reads no start-up file and dash none named by ENV.
std::vector<std::string> interactive(const std::string& shell, const std::string& command)
{
    if (shell.find("bash") != std::string::npos)
        return {"--norc", "-i", "-c", command};
    return {"-i", "-c", command};
}

// Runs the commands of one transcript in dir and compares each screen.
void replay(const std::string& readme, const Lines& lines, const std::string& dir,
            const std::string& shell)
{
    int status = 0;
    for (size_t i = 0; i < lines.size();) {
        const std::string command = lines[i++];
        SCOPED_TRACE(readme + ": " + command + " under " + shell + " in the transcript beginning " +
                     lines[0]);
        // What the README shows after the command, up to the next one.
        std::string shown;
        size_t end = i;
        while (end < lines.size() && lines[end].rfind("$ ", 0) != 0)
            shown += lines[end++] + "\n";

        if (command == "$ echo $?") {
            EXPECT_EQ(std::to_string(status) + "\n", shown);
            i = end;
            continue;
        }
        const bool typed = command == "$ ./writelog";
        Child child(typed ? "./writelog" : shell, dir);
        if (!typed)
            child.arguments(interactive(shell, command.substr(2)));
        child.terminal(true).start();
        if (typed) {
            ASSERT_LT(i + 1, end) << "a prompt and a typed line should follow";
            child.output_at_least(lines[i].size());
            ASSERT_TRUE(child.waits_for_input());
            child.send(lines[i + 1] + "\n");
        }
        Result r = child.finish();
        ASSERT_FALSE(r.timed_out);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.how();
        status = WEXITSTATUS(r.status);
        EXPECT_EQ(with_pids_of(screen(r.out), shown), shown);
        i = end;
    }
}

struct File {
    const char* name;
    const char* readme;
    const char* shell; // its path; empty where it is not installed
};

void PrintTo(const File& f, std::ostream* os)
{
    *os << f.readme << " under " << f.shell;
}

class Readme : public testing::TestWithParam<File> {
protected:
    void SetUp() override
    {
        // dash reads the file that ENV names when it starts interactive.
        unsetenv("ENV");
        if (shell().empty()) {
            const char* ci = std::getenv("CI");
            ASSERT_FALSE(ci && std::string(ci) == "true") << "in CI, a shell is not installed";
            GTEST_SKIP() << "the shell is not installed";
        }
    }
    std::string path() const { return std::string(FDSHARE_SOURCE_DIR) + "/" + GetParam().readme; }
    std::string shell() const { return GetParam().shell; }
};

// What a transcript needs that a machine may lack: strace installed, or
// ptrace allowed (a container's profile, Yama) for strace and fdstep.
std::string lacks(const Transcript& t)
{
    static const bool traces = [] {
        TempDir dir;
        Child probe(build_dir() + "/fdstep", dir.path());
        return probe.arguments({"-o", "/dev/null", "/bin/true"}).run().how() == "exit 0";
    }();
    for (const std::string& line : t.lines) {
        const bool strace = line.rfind("$ strace ", 0) == 0;
        if (strace && std::string(STRACE).empty())
            return "strace is not installed";
        if ((strace || line.rfind("$ ./fdstep ", 0) == 0) && !traces)
            return "ptrace is not allowed here";
    }
    return "";
}

// Whether a transcript can be replayed here. A static build's transcript is
// left out of a dynamic build, whose loader makes calls of its own first.
// One that needs what the machine lacks is left out and said outside CI,
// and fails in CI, where every tool is there.
bool replayable(const Transcript& t)
{
    static const bool static_build = is_static(build_dir() + "/readlog");
    if (t.static_only && !static_build)
        return false;
    const std::string missing = lacks(t);
    if (missing.empty())
        return true;
    const char* ci = std::getenv("CI");
    EXPECT_FALSE(ci && std::string(ci) == "true") << "in CI, " << missing << ": " << t.lines[0];
    std::cout << "not replayed, " << missing << ": " << t.lines[0] << "\n";
    return false;
}

std::vector<Transcript> exercises_of(const std::string& readme)
{
    std::vector<Transcript> all = transcripts(readme);
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const Transcript& t) { return !t.exercise; }),
              all.end());
    return all;
}

// Every transcript, exercises included, in a directory of its own: each
// one sets up what it needs.
TEST_P(Readme, TranscriptsMatchRealRuns)
{
    const std::vector<Transcript> all = transcripts(path());
    ASSERT_GE(all.size(), 8U) << path() << " has lost its transcripts";
    for (const Transcript& t : all) {
        if (!replayable(t))
            continue;
        Directory dir;
        replay(path(), t.lines, dir.path(), shell());
        if (HasFatalFailure())
            return;
    }
}

TEST_P(Readme, ExercisesDoneInOrderInOneDirectory)
{
    const std::vector<Transcript> exercises = exercises_of(path());
    ASSERT_GE(exercises.size(), 14U) << path() << " has lost its exercises, or the line "
                                     << exercises_marker << " before them";
    Directory dir;
    for (const Transcript& t : exercises) {
        if (!replayable(t))
            continue;
        replay(path(), t.lines, dir.path(), shell());
        if (HasFatalFailure())
            return;
    }
}

// An exercise's answer is folded under its question, and the question
// gives the very commands that the answer's transcript runs, so that the
// two cannot drift apart; the answer starts from no log at all, whatever
// an earlier exercise left.
TEST_P(Readme, ExercisesAskBeforeTheyAnswer)
{
    const std::vector<Transcript> exercises = exercises_of(path());
    ASSERT_FALSE(exercises.empty());
    int answer = 0;
    for (const Transcript& t : exercises) {
        const std::string where = path() + ":" + std::to_string(t.line) + ": the transcript "
                                  "beginning " + t.lines[0];
        if (t.answer == 0) {
            ADD_FAILURE() << where << " is not folded in a <details> block";
            continue;
        }
        if (t.answer == answer) {
            ADD_FAILURE() << where << " shares its <details> block with the answer before it";
            continue;
        }
        answer = t.answer;
        if (t.lines[0] != "$ rm -f log" && t.lines[0].rfind("$ rm -f log ", 0) != 0)
            ADD_FAILURE() << where << " should begin with rm -f log";
        if (!t.question) {
            ADD_FAILURE() << where << " has no sh block of its commands just before its "
                          << "<details>";
            continue;
        }
        const Lines run = commands(t.lines);
        if (*t.question != run)
            ADD_FAILURE() << where << " runs\n"
                          << indented(run) << "but the sh block of its question lists\n"
                          << indented(*t.question);
    }
}

// The process ids of a README's fdstep -f frames stand for those of any
// run, one to one.
struct Pids {
    const char* output;
    const char* shown;
    bool same;
};

void PrintTo(const Pids& p, std::ostream* os)
{
    *os << quoted(p.output) << " against " << quoted(p.shown);
}

class PidsRenamed : public testing::TestWithParam<Pids> {};

TEST_P(PidsRenamed, AfterTheReadme)
{
    const Pids& p = GetParam();
    EXPECT_EQ(with_pids_of(p.output, p.shown) == p.shown, p.same)
        << "renamed: " << quoted(with_pids_of(p.output, p.shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PidsRenamed,
    testing::Values(
        Pids{"no process ids\n", "no process ids\n", true},
        Pids{"[pid 10] close(3) = 0\n  pid 10\n[pid 11] dup(1) = 3\n  pid 11\n  pid 10\n",
             "[pid 4242] close(3) = 0\n  pid 4242\n[pid 4243] dup(1) = 3\n  pid 4243\n"
             "  pid 4242\n",
             true},
        // Their order of first appearance pairs them, not their values.
        Pids{"[pid 99] a\n[pid 7] b\n[pid 99] c\n", "[pid 1] a\n[pid 2] b\n[pid 1] c\n", true},
        Pids{"[pid 10] close(3) = 0\n", "[pid 10] close(4) = 0\n", false},
        // Two processes in the run, one in the README, either way round.
        Pids{"[pid 10] a\n[pid 11] b\n", "[pid 5] a\n[pid 5] b\n", false},
        Pids{"[pid 11] a\n[pid 5] b\n", "[pid 5] a\n[pid 5] b\n", false},
        Pids{"[pid 10] a\n[pid 10] b\n", "[pid 5] a\n[pid 6] b\n", false},
        Pids{"[pid 10] a\n[pid 11] b\n[pid 10] c\n", "[pid 5] a\n[pid 6] b\n[pid 6] c\n", false},
        // Only a process id is renamed: not a number that a call returned,
        // nor one after another word that ends in "pid".
        Pids{"getpid() = 10\n", "getpid() = 5\n", false},
        // The child that a fork makes is the one that heads its table.
        Pids{"[pid 10] vfork() = 11\n  pid 10\n  pid 11\n[pid 11] a\n",
             "[pid 4] vfork() = 5\n  pid 4\n  pid 5\n[pid 5] a\n", true},
        Pids{"[pid 10] clone(child_stack=NULL, flags=SIGCHLD) = 11\n[pid 11] a\n",
             "[pid 4] clone(child_stack=NULL, flags=SIGCHLD) = 5\n[pid 4] a\n", false},
        Pids{"ppid 10\n", "ppid 5\n", false}));

INSTANTIATE_TEST_SUITE_P(Files, Readme,
                         testing::Values(File{"English_dash", "README.md", DASH},
                                         File{"English_bash", "README.md", BASH},
                                         File{"Russian_dash", "README.ru.md", DASH},
                                         File{"Russian_bash", "README.ru.md", BASH}),
                         [](const testing::TestParamInfo<File>& info) { return info.param.name; });

} // namespace
} // namespace fdshare
