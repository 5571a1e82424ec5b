// The transcripts in the READMEs are replayed on a terminal: each one in a
// fresh directory, each command run for real, and the screen must match the
// README byte for byte. A transcript is a text block whose first line starts
// with "$ ".
//
// The exercises are replayed once more as a student does them: all of one
// README's, in order, in one directory, so that none depends on what an
// earlier one left behind. They are the transcripts from a line that begins
// with "<!-- exercises" to the next heading.
//
// "$ ./writelog" runs the program and types the line that follows its
// prompt; "$ echo $?" checks the exit status of the command before it; any
// other command runs through sh -c, in a directory where ./writelog,
// ./readlog and ./fdstep are the programs under test.
#include "harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

using Lines = std::vector<std::string>;

struct Transcript {
    Lines lines;
    bool exercise;
    bool static_only; // what a statically linked readlog shows
};

const std::string exercises_marker = "<!-- exercises";
// Before a transcript that a dynamic build tells otherwise: its loader
// opens its libraries first.
const std::string static_marker = "<!-- static build";

// A block may be indented, inside a list item; its lines lose the indent
// of its fence.
std::vector<Transcript> transcripts(const std::string& readme)
{
    std::ifstream in(readme);
    std::vector<Transcript> found;
    Lines block;
    bool inside = false;
    bool exercises = false;
    bool static_only = false;
    size_t indent = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find_first_not_of(' ');
        if (!inside && line.rfind(static_marker, 0) == 0)
            static_only = true;
        if (!inside && line.rfind(exercises_marker, 0) == 0)
            exercises = true;
        else if (!inside && line.rfind("#", 0) == 0)
            exercises = false;
        if (text != std::string::npos && line.compare(text, 3, "```") == 0) {
            if (inside && !block.empty() && block[0].rfind("$ ", 0) == 0)
                found.push_back({block, exercises, static_only});
            if (inside)
                static_only = false;
            inside = !inside && line.substr(text) == "```text";
            indent = text;
            block.clear();
        } else if (inside) {
            block.push_back(line.substr(std::min(indent, line.size())));
        }
    }
    return found;
}

// What a screen shows, with the terminal's \r\n as \n.
std::string screen(std::string out)
{
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;)
        out.replace(at, 2, "\n");
    return out;
}

// A directory where ./writelog, ./readlog and ./fdstep are the programs
// under test.
class Directory {
public:
    Directory()
    {
        for (const char* name : {"writelog", "readlog", "fdstep"})
            if (symlink(program(name).c_str(), dir_.file(name).c_str()) == -1)
                throw std::runtime_error("symlink " + dir_.file(name));
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

// Runs the commands of one transcript in dir and compares each screen.
void replay(const std::string& readme, const Lines& lines, const std::string& dir)
{
    int status = 0;
    for (size_t i = 0; i < lines.size();) {
        const std::string command = lines[i++];
        SCOPED_TRACE(readme + ": " + command + " in the transcript beginning " + lines[0]);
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
        Child child(typed ? program("writelog") : "/bin/sh", dir);
        if (!typed)
            child.arguments({"-c", command.substr(2)});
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
        EXPECT_EQ(screen(r.out), shown);
        i = end;
    }
}

struct File {
    const char* name;
    const char* readme;
};

void PrintTo(const File& f, std::ostream* os)
{
    *os << f.readme;
}

class Readme : public testing::TestWithParam<File> {
protected:
    std::string path() const { return std::string(FDSHARE_SOURCE_DIR) + "/" + GetParam().readme; }
};

// Every transcript, exercises included, in a directory of its own: each
// one sets up what it needs.
// What a transcript needs that a machine may lack: strace installed, or
// ptrace allowed (a container's profile, Yama) for strace and fdstep. Said,
// not failed, outside CI, where every tool is there.
std::string lacks(const Transcript& t)
{
    static const bool traces = [] {
        TempDir dir;
        Child probe(program("fdstep"), dir.path());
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

TEST_P(Readme, TranscriptsMatchRealRuns)
{
    const std::vector<Transcript> all = transcripts(path());
    ASSERT_GE(all.size(), 8U) << path() << " has lost its transcripts";
    for (const Transcript& t : all) {
        if (t.static_only && !FDSHARE_STATIC_BUILD)
            continue; // a dynamic build's loader makes calls of its own first
        const std::string missing = lacks(t);
        if (!missing.empty()) {
            const char* ci = std::getenv("CI");
            ASSERT_FALSE(ci && std::string(ci) == "true") << "in CI, " << missing;
            std::cout << "not replayed, " << missing << ": " << t.lines[0] << "\n";
            continue;
        }
        Directory dir;
        replay(path(), t.lines, dir.path());
        if (HasFatalFailure())
            return;
    }
}

TEST_P(Readme, ExercisesDoneInOrderInOneDirectory)
{
    std::vector<Transcript> exercises = transcripts(path());
    exercises.erase(std::remove_if(exercises.begin(), exercises.end(),
                                   [](const Transcript& t) { return !t.exercise; }),
                    exercises.end());
    ASSERT_GE(exercises.size(), 6U) << path() << " has lost its exercises, or the line "
                                    << exercises_marker << " before them";
    Directory dir;
    for (const Transcript& t : exercises) {
        replay(path(), t.lines, dir.path());
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Readme,
                         testing::Values(File{"English", "README.md"},
                                         File{"Russian", "README.ru.md"}),
                         [](const testing::TestParamInfo<File>& info) { return info.param.name; });

} // namespace
} // namespace fdshare
