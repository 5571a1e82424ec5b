// fdstep as a student and a script see it: the frames it writes for the
// lesson's two programs, a description shared by two processes, what it
// does when the kernel refuses it something, and its exit status.
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

const std::string alphabet = "abcdefghijklmnopqrstuvwxyz\n";
const std::string usage =
    "usage: fdstep [-f] [-a] [-c] [-s] [-o FILE] [-P PATH]... [--dot DIR] [--html FILE] [--json FILE]\n"
    "              [--explain] [--lang LANG] [--] COMMAND [ARG...]\n"
    "       fdstep --check [--lang LANG]\n";

// fdstep of the build under test traces the project's own programs: a
// sanitizer or a memory checker in them would make calls of its own.
std::string traced(const std::string& name)
{
    return std::string(FDSHARE_BIN_DIR) + "/" + name;
}

class Fdstep : public testing::Test {
protected:
    void SetUp() override
    {
        if (variant() == "arm64")
            GTEST_SKIP() << "qemu-user emulates no ptrace: fdstep cannot trace under emulation";
    }

    // A skip in a function ends only that function: the test returns on it.
    static bool have_seccomp()
    {
        return !std::string(FDSTEP_DENY).empty();
    }

    // fdstep (under the variant's launcher, if any) behind a seccomp filter
    // that refuses call.
    std::unique_ptr<Child> denied(const std::string& call, const std::vector<std::string>& args)
    {
        auto child = std::make_unique<Child>(FDSTEP_DENY, dir.path());
        std::vector<std::string> words = {call};
        for (const std::string& word : wrapper())
            words.push_back(word);
        words.push_back(program("fdstep"));
        words.insert(words.end(), args.begin(), args.end());
        child->wrap({}).arguments(words);
        return child;
    }

    std::unique_ptr<Child> run(const std::vector<std::string>& args)
    {
        auto child = std::make_unique<Child>(program("fdstep"), dir.path());
        child->arguments(args);
        return child;
    }

    TempDir dir;
};

struct Frame {
    std::string call;
    std::string rows; // the lines under the call, each with its newline
};

bool operator==(const Frame& a, const Frame& b)
{
    return a.call == b.call && a.rows == b.rows;
}

void PrintTo(const Frame& f, std::ostream* os)
{
    *os << "\n" << f.call << "\n" << f.rows;
}

// A frame is a line that starts in the first column and the indented lines
// under it.
std::vector<Frame> frames_of(const std::string& text)
{
    std::vector<Frame> frames;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == ' ' && !frames.empty())
            frames.back().rows += line + "\n";
        else
            frames.push_back({line, ""});
    }
    return frames;
}

// How many of the numbered graphs 0001.dot to 0999.dot a directory holds.
size_t graphs_in(const std::string& dir)
{
    size_t found = 0;
    for (size_t i = 1; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%04zu.dot", i);
        if (::access((dir + name).c_str(), F_OK) == 0)
            ++found;
    }
    return found;
}

// The first frame's call. As strace does, fdstep cuts an argument after 32
// bytes; the path itself it shows whole.
std::string started(const std::string& path)
{
    const std::string word =
        path.size() > 32 ? "\"" + path.substr(0, 32) + "\"..." : "\"" + path + "\"";
    return "execve(\"" + path + "\", [" + word + "], envp) = 0";
}

// The lesson, told by the kernel: 0 from /dev/null, 1 to /dev/null, 2 to a
// file named errors, and the three handles on log. After the second open,
// 3, 4 and 5 have the same file, position and flags; only kcmp tells the
// dup from the second opening.
TEST_F(Fdstep, TellsReadlogsStory)
{
    dir.write("log", alphabet);
    auto child = run({"-o", dir.file("frames"), traced("readlog")});
    child->open(0, "/dev/null", O_RDONLY)
        .open(1, "/dev/null", O_WRONLY)
        .open(2, dir.file("errors"), O_WRONLY | O_CREAT | O_TRUNC);
    Result r = child->run();
    ASSERT_EQ(r.how(), "exit 0");
    EXPECT_EQ(dir.read("errors"), "");

    const std::string table = "     A  fd 0               read-only         pos 0     /dev/null\n"
                              "     B  fd 1               write-only        pos 0     /dev/null\n"
                              "     C  fd 2               write-only        pos 0     errors\n";
    const std::vector<Frame> expected = {
        {started(traced("readlog")), table},
        {"openat(AT_FDCWD, \"log\", O_RDONLY) = 3",
         table + "  >  D  fd 3               read-only         pos 0     log\n"},
        {"dup(3) = 4", table + "  >  D  fd 3 4             read-only         pos 0     log\n"},
        {"openat(AT_FDCWD, \"log\", O_RDONLY) = 5",
         table + "     D  fd 3 4             read-only         pos 0     log\n"
                 "  >  E  fd 5               read-only         pos 0     log\n"},
        {"lseek(3, 10, SEEK_SET) = 10",
         table + "  >  D  fd 3 4             read-only         pos 10    log\n"
                 "     E  fd 5               read-only         pos 0     log\n"},
        {"read(3, \"klmnopq\", 7) = 7",
         table + "  >  D  fd 3 4             read-only         pos 17    log\n"
                 "     E  fd 5               read-only         pos 0     log\n"},
        {"read(4, \"rstuvwx\", 7) = 7",
         table + "  >  D  fd 3 4             read-only         pos 24    log\n"
                 "     E  fd 5               read-only         pos 0     log\n"},
        {"read(5, \"abcdefg\", 7) = 7",
         table + "     D  fd 3 4             read-only         pos 24    log\n"
                 "  >  E  fd 5               read-only         pos 7     log\n"},
        {"close(3) = 0",
         table + "  >  D  fd 4               read-only         pos 24    log\n"
                 "     E  fd 5               read-only         pos 7     log\n"},
        {"close(4) = 0",
         table + "     E  fd 5               read-only         pos 7     log\n"
                 "  -  D  fd -               read-only         pos 24    log\n"},
        {"close(5) = 0", table + "  -  E  fd -               read-only         pos 7     log\n"},
        {"+++ exited with 0 +++", ""},
    };
    EXPECT_EQ(frames_of(*dir.read("frames")), expected);
}

// The prompt moves the screen's position, the read the input's; the log is
// made, written and closed.
TEST_F(Fdstep, TellsWritelogsStory)
{
    dir.write("input", "abc\n");
    auto child = run({"-o", dir.file("frames"), traced("writelog")});
    child->open(0, dir.file("input"), O_RDONLY)
        .open(1, dir.file("screen"), O_WRONLY | O_CREAT | O_TRUNC)
        .open(2, dir.file("errors"), O_WRONLY | O_CREAT | O_TRUNC);
    Result r = child->run();
    ASSERT_EQ(r.how(), "exit 0");
    EXPECT_EQ(dir.read("log"), "abc\n");

    auto table = [](int input, int screen) {
        return std::string(input ? "  >  " : "     ") + "A  fd 0               read-only         pos " +
               std::to_string(input) + (input ? "     " : "     ") + "input\n" +
               (screen && !input ? "  >  " : "     ") + "B  fd 1               write-only        pos " +
               std::to_string(screen) + (screen ? "    " : "     ") + "screen\n" +
               "     C  fd 2               write-only        pos 0     errors\n";
    };
    const std::string prompt = "\"\\320\\262\\320\\262\\320\\265\\320\\264\\320\\270\\321\\202\\320"
                               "\\265 \\321\\202\\320\\265\\320\\272\\321\\201\\321\\202... \\n\"";
    const std::vector<Frame> expected = {
        {started(traced("writelog")), table(0, 0)},
        {"write(1, " + prompt + ", 30) = 30", table(0, 30)},
        {"read(0, \"abc\\n\", 1024) = 4", table(4, 30)},
        {"openat(AT_FDCWD, \"log\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3",
         "     A  fd 0               read-only         pos 4     input\n"
         "     B  fd 1               write-only        pos 30    screen\n"
         "     C  fd 2               write-only        pos 0     errors\n"
         "  >  D  fd 3               write-only        pos 0     log\n"},
        {"write(3, \"abc\\n\", 4) = 4",
         "     A  fd 0               read-only         pos 4     input\n"
         "     B  fd 1               write-only        pos 30    screen\n"
         "     C  fd 2               write-only        pos 0     errors\n"
         "  >  D  fd 3               write-only        pos 4     log\n"},
        {"close(3) = 0",
         "     A  fd 0               read-only         pos 4     input\n"
         "     B  fd 1               write-only        pos 30    screen\n"
         "     C  fd 2               write-only        pos 0     errors\n"
         "  -  D  fd -               write-only        pos 4     log\n"},
        {"+++ exited with 0 +++", ""},
    };
    EXPECT_EQ(frames_of(*dir.read("frames")), expected);
}

// Frames go to standard error; the command's own output is untouched.
TEST_F(Fdstep, LeavesTheCommandsOutputClean)
{
    dir.write("log", alphabet);
    Result r = run({traced("readlog")})->run();
    ASSERT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg"));
    EXPECT_NE(r.err.find("\ndup(3) = 4\n"), std::string::npos) << r.err;
}

// -a: a frame after every call, the ones that change nothing too.
TEST_F(Fdstep, ShowsEveryCallWithDashA)
{
    for (bool all : {false, true}) {
        std::vector<std::string> args = {"-o", dir.file("frames"), traced("writelog")};
        if (all)
            args.insert(args.begin(), "-a");
        auto child = run(args);
        ASSERT_EQ(child->input("x\n").open(1, "/dev/null", O_WRONLY).run().how(), "exit 0");
        const std::string frames = *dir.read("frames");
        EXPECT_EQ(frames.find("\nrt_sigprocmask(") != std::string::npos, all) << frames;
        EXPECT_NE(frames.find("\nclose(3) = 0\n"), std::string::npos) << frames;
    }
}

struct Named {
    const char* name;
    const char* program;
    const char* input;
    std::vector<Frame> frames; // after the first, which shows no row yet
};

class FdstepNamed : public Fdstep, public testing::WithParamInterface<Named> {};

// -P log: log's descriptions alone, labelled from A whatever the loader
// opened before, and only the frames that change them; for writelog, a log
// that does not exist when fdstep starts.
TEST_P(FdstepNamed, ShowsOnlyThatFile)
{
    if (std::string(GetParam().program) == "readlog")
        dir.write("log", alphabet);
    auto child = run({"-o", dir.file("frames"), "-P", "log", traced(GetParam().program)});
    Result r = child->input(GetParam().input).open(1, "/dev/null", O_WRONLY).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    std::vector<Frame> expected = {{started(traced(GetParam().program)), ""}};
    expected.insert(expected.end(), GetParam().frames.begin(), GetParam().frames.end());
    expected.push_back({"+++ exited with 0 +++", ""});
    EXPECT_EQ(frames_of(*dir.read("frames")), expected);
}

INSTANTIATE_TEST_SUITE_P(
    DashP, FdstepNamed,
    testing::Values(
        Named{"Readlog",
              "readlog",
              "",
              {{"openat(AT_FDCWD, \"log\", O_RDONLY) = 3",
                "  >  A  fd 3               read-only         pos 0     log\n"},
               {"dup(3) = 4", "  >  A  fd 3 4             read-only         pos 0     log\n"},
               {"openat(AT_FDCWD, \"log\", O_RDONLY) = 5",
                "     A  fd 3 4             read-only         pos 0     log\n"
                "  >  B  fd 5               read-only         pos 0     log\n"},
               {"lseek(3, 10, SEEK_SET) = 10",
                "  >  A  fd 3 4             read-only         pos 10    log\n"
                "     B  fd 5               read-only         pos 0     log\n"},
               {"read(3, \"klmnopq\", 7) = 7",
                "  >  A  fd 3 4             read-only         pos 17    log\n"
                "     B  fd 5               read-only         pos 0     log\n"},
               {"read(4, \"rstuvwx\", 7) = 7",
                "  >  A  fd 3 4             read-only         pos 24    log\n"
                "     B  fd 5               read-only         pos 0     log\n"},
               {"read(5, \"abcdefg\", 7) = 7",
                "     A  fd 3 4             read-only         pos 24    log\n"
                "  >  B  fd 5               read-only         pos 7     log\n"},
               {"close(3) = 0",
                "  >  A  fd 4               read-only         pos 24    log\n"
                "     B  fd 5               read-only         pos 7     log\n"},
               {"close(4) = 0",
                "     B  fd 5               read-only         pos 7     log\n"
                "  -  A  fd -               read-only         pos 24    log\n"},
               {"close(5) = 0", "  -  B  fd -               read-only         pos 7     log\n"}}},
        Named{"WritelogMakingTheLog",
              "writelog",
              "abc\n",
              {{"openat(AT_FDCWD, \"log\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3",
                "  >  A  fd 3               write-only        pos 0     log\n"},
               {"write(3, \"abc\\n\", 4) = 4", "  >  A  fd 3               write-only        pos 4     log\n"},
               {"close(3) = 0", "  -  A  fd -               write-only        pos 4     log\n"}}}),
    [](const testing::TestParamInfo<Named>& info) { return info.param.name; });

// Whether a line of a frame names one of the files that -s leaves out.
bool names_a_startup_file(const std::string& line)
{
    for (const char* file : {"/etc/ld.so.cache", "/etc/locale.alias", "/usr/lib/", "/lib/",
                             "/usr/share/locale/"})
        if (line.find(file) != std::string::npos)
            return true;
    return false;
}

// The calls of a run's frames without their pids (a clone's result is
// one), sorted, for two runs interleave their processes each in its own way.
std::vector<std::string> calls_of(const std::vector<Frame>& frames)
{
    std::vector<std::string> calls;
    for (const Frame& f : frames) {
        std::string call = f.call.rfind("[pid ", 0) == 0 ? f.call.substr(f.call.find(']') + 2) : f.call;
        // Two children that end together may be told by one SIGCHLD or by
        // two, as the kernel merges a pending signal: not the start-up's.
        if (call.rfind("--- ", 0) == 0)
            continue;
        if (call.rfind("clone", 0) == 0 || call.rfind("vfork", 0) == 0 || call.rfind("fork", 0) == 0)
            call.resize(call.find(" = "));
        calls.push_back(call);
    }
    std::sort(calls.begin(), calls.end());
    return calls;
}

// -s: a pipeline of two dynamically linked programs loses the frames of
// the loader's and the locale's files, and only those: every other frame
// of the full run is there, the same call, and no row names such a file.
TEST_F(Fdstep, LeavesOutTheStartUpWithDashS)
{
    if (access("/usr/bin/dash", X_OK) != 0)
        GTEST_SKIP() << "no dash (Debian package dash)";
    const std::vector<std::string> command = {"dash", "-c", "printf 'abc\\n' | wc -c >out"};
    std::vector<std::string> full_args = {"-f", "-o", dir.file("full")};
    std::vector<std::string> short_args = {"-f", "-s", "-o", dir.file("short")};
    full_args.insert(full_args.end(), command.begin(), command.end());
    short_args.insert(short_args.end(), command.begin(), command.end());
    ASSERT_EQ(run(full_args)->open(1, "/dev/null", O_WRONLY).run().how(), "exit 0");
    ASSERT_EQ(run(short_args)->open(1, "/dev/null", O_WRONLY).run().how(), "exit 0");
    EXPECT_EQ(dir.read("out"), "4\n");
    const std::vector<Frame> full = frames_of(*dir.read("full"));
    const std::vector<Frame> cut = frames_of(*dir.read("short"));
    // The frames of the full run that are start-up's: each row it marks
    // (">" or "-") names a start-up file.
    std::vector<Frame> lesson;
    size_t startup = 0;
    for (const Frame& f : full) {
        std::istringstream rows(f.rows);
        bool marked = false;
        bool others = false;
        for (std::string row; std::getline(rows, row);) {
            if (row.rfind("  >  ", 0) != 0 && row.rfind("  -  ", 0) != 0)
                continue;
            marked = true;
            others = others || !names_a_startup_file(row);
        }
        if (marked && !others)
            ++startup;
        else
            lesson.push_back(f);
    }
    if (startup == 0)
        GTEST_SKIP() << "dash and wc open no library or locale file here (static?)";
    EXPECT_EQ(calls_of(cut), calls_of(lesson)) << *dir.read("short");
    for (const Frame& f : cut)
        EXPECT_FALSE(names_a_startup_file(f.rows)) << f.call << "\n" << f.rows;
    EXPECT_LT(cut.size(), full.size());
}

// -f -P out: the shell's out, inherited by two writers one after the
// other. Each prompt moves the one position, in every table that holds it,
// and no other file is shown.
TEST_F(Fdstep, FollowsOneFileThroughTwoProcesses)
{
    const std::string writer = traced("writelog") + " </dev/null";
    auto child = run({"-f", "-o", dir.file("frames"), "-P", "out", "sh", "-c",
                      writer + "; " + writer});
    child->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(child->run().how(), "exit 0");
    EXPECT_EQ(dir.read("out"), "введите текст... \nвведите текст... \n");

    const std::string frames = *dir.read("frames");
    for (const Frame& f : frames_of(frames)) {
        std::istringstream rows(f.rows);
        for (std::string row; std::getline(rows, row);)
            EXPECT_TRUE(std::regex_match(row, std::regex(R"(  pid \d+|  [ >]  A  fd 1 .* out)")))
                << row;
    }
    const std::regex write(R"(\[pid (\d+)\] write\(1, .*, 30\) = 30\n  pid (\d+)\n  >  A  fd 1 .* )"
                           R"(pos (\d+) .*\n  pid (\d+)\n  >  A  fd 1 .* pos (\d+) .*\n)");
    std::vector<std::string> positions;
    for (std::sregex_iterator m(frames.begin(), frames.end(), write), end; m != end; ++m) {
        EXPECT_EQ((*m)[3], (*m)[5]) << "the shell and the writer disagree: " << m->str();
        EXPECT_EQ((*m)[1], (*m)[4]) << m->str();
        positions.push_back((*m)[3]);
    }
    EXPECT_EQ(positions, (std::vector<std::string>{"30", "60"})) << frames;
}

// The graphs of --dot, a node and an edge a line, as fdstep writes them.
struct Graph {
    std::string label;                           // the call
    std::map<std::string, std::string> points;   // descriptor -> description
    std::map<std::string, std::string> contents; // description -> its lines
    std::set<std::string> bold;
};

Graph graph_of(const std::string& text)
{
    Graph g;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(label=("(?:[^"\\]|\\.)*")\];\n)")))
        g.label = m[1];
    const std::regex node(R"re(\n +"(d\d+)" \[label="([^"]*)"(, style="rounded,bold")?)re");
    for (std::sregex_iterator n(text.begin(), text.end(), node), end; n != end; ++n) {
        g.contents[(*n)[1]] = (*n)[2];
        if ((*n)[3].matched)
            g.bold.insert((*n)[1]);
    }
    const std::regex edge(R"re(\n +"(\d+)" -> "(d\d+)")re");
    for (std::sregex_iterator e(text.begin(), text.end(), edge), end; e != end; ++e)
        g.points[(*e)[1]] = (*e)[2];
    return g;
}

// --dot: a graph for each frame, in their order; in the seek's, 3 and 4
// point at one description, drawn bold at 10, and 5 at another at 0.
// Graphviz reads every graph.
TEST_F(Fdstep, DrawsEachFrameAsAGraph)
{
    dir.write("log", alphabet);
    auto child = run({"-o", dir.file("frames"), "--dot", dir.file("graphs"), traced("readlog")});
    ASSERT_EQ(child->open(0, "/dev/null", O_RDONLY).open(1, "/dev/null", O_WRONLY).run().how(),
              "exit 0");
    std::vector<Frame> frames = frames_of(*dir.read("frames"));
    ASSERT_EQ(frames.back().call, "+++ exited with 0 +++");
    frames.pop_back();
    std::vector<Graph> graphs;
    for (size_t i = 1; i <= frames.size() + 1; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04zu.dot", i);
        auto text = dir.read("graphs/" + std::string(name));
        if (i > frames.size()) {
            EXPECT_EQ(text, std::nullopt) << "a graph more than there are frames";
            break;
        }
        ASSERT_TRUE(text) << name;
        graphs.push_back(graph_of(*text));
        std::string quoted = std::regex_replace(frames[i - 1].call, std::regex(R"(["\\])"), "\\$&");
        EXPECT_EQ(graphs.back().label, "\"" + quoted + "\"") << name;
        if (!std::string(DOT).empty()) {
            Child dot(DOT, dir.path());
            dot.wrap({}).arguments({"-Tcanon", "-o", "/dev/null", dir.file("graphs/" + std::string(name))});
            EXPECT_EQ(dot.run().how(), "exit 0") << name;
        }
    }
    ASSERT_EQ(graphs.size(), 11U);
    const Graph& seek = graphs[4];
    ASSERT_EQ(seek.label, "\"lseek(3, 10, SEEK_SET) = 10\"");
    const std::string shared = seek.points.at("3");
    EXPECT_EQ(seek.points.at("4"), shared);
    EXPECT_NE(seek.points.at("5"), shared);
    EXPECT_EQ(seek.contents.at(shared).substr(1), "\\nread-only\\npos 10");
    EXPECT_EQ(seek.contents.at(seek.points.at("5")).substr(1), "\\nread-only\\npos 0");
    EXPECT_EQ(seek.bold, std::set<std::string>{shared});
}

// --dot into a directory that an earlier, longer run filled: it holds this
// run's graphs alone, with -f too, where fdstep ends after its command.
TEST_F(Fdstep, LeavesNoGraphOfAnEarlierRun)
{
    for (const bool follow : {false, true}) {
        const std::string graphs = dir.file(follow ? "graphs-f" : "graphs");
        auto args = [&](const std::vector<std::string>& command) {
            std::vector<std::string> all = {"-o", dir.file("frames"), "--dot", graphs};
            if (follow)
                all.insert(all.begin(), "-f");
            all.insert(all.end(), command.begin(), command.end());
            return all;
        };
        ASSERT_EQ(run(args({"sh", "-c", "exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null"}))->run().how(),
                  "exit 0");
        ASSERT_EQ(run(args({"true"}))->run().how(), "exit 0");
        const size_t frames = frames_of(*dir.read("frames")).size() - 1; // the exit is no graph
        const size_t found = graphs_in(graphs);
        EXPECT_EQ(found, frames) << (follow ? "with -f" : "without -f");
    }
}

// A page that cannot be written is told, and costs none of the other
// outputs: the graphs of an earlier, longer run are still removed, the
// JSON is whole, with -f and without.
TEST_F(Fdstep, FinishesTheOtherOutputsWhenThePageFails)
{
    for (const bool follow : {false, true}) {
        const std::string graphs = dir.file(follow ? "graphs-f" : "graphs");
        auto args = [&](const char* page, const std::vector<std::string>& command) {
            std::vector<std::string> all = {"-o",     dir.file("frames"), "--dot", graphs,
                                            "--json", dir.file("frames.json"), "--html", page};
            if (follow)
                all.insert(all.begin(), "-f");
            all.insert(all.end(), command.begin(), command.end());
            return all;
        };
        const std::string where = follow ? "with -f" : "without -f";
        ASSERT_EQ(run(args("/dev/null", {"sh", "-c", "exec 3</dev/null 4</dev/null 5</dev/null"}))
                      ->run()
                      .how(),
                  "exit 0")
            << where;
        Result r = run(args("/dev/full", {"true"}))->run();
        EXPECT_EQ(r.how(), "exit 125") << where;
        // Under -o, fdstep's standard error is let go with the last
        // process that holds it: with -f, before the end.
        EXPECT_EQ(r.err, follow ? ""
                                : "fdstep: cannot write the page to /dev/full: No space left on "
                                  "device\n")
            << where;
        const size_t frames = frames_of(*dir.read("frames")).size() - 1; // the exit is no graph
        const size_t found = graphs_in(graphs);
        EXPECT_EQ(found, frames) << where;
        const std::string json = dir.read("frames.json").value_or("");
        EXPECT_NE(json.find("\"+++ exited with 0 +++\""), std::string::npos) << where << "\n" << json;
    }
}

// A file name with DOT's own characters in it, and a line break, is drawn
// as the text frame names it: the line break and the backslash escaped.
TEST_F(Fdstep, DrawsAnyFileName)
{
    if (std::string(DOT).empty())
        GTEST_SKIP() << "no Graphviz (Debian package graphviz) to read the graph";
    const std::string name = "we\"ird\\n\n me";
    dir.write(name, "");
    auto child = run({"-o", "/dev/null", "--dot", dir.file("graphs"), "-P", name, "sh", "-c",
                      "exec 3<\"$1\"", "sh", name});
    ASSERT_EQ(child->run().how(), "exit 0");
    Child dot(DOT, dir.path());
    Result svg = dot.wrap({}).arguments({"-Tsvg", dir.file("graphs/0002.dot")}).run();
    ASSERT_EQ(svg.how(), "exit 0") << svg.err;
    EXPECT_NE(svg.out.find(">we&quot;ird\\\\n\\n me</text>"), std::string::npos) << svg.out;
}

// Files whose names look like the kernel's own names of a pipe and of a
// file removed while open, beside a real pipe and a real removed file, are
// each shown as what it is: in the text, the JSON, the graph and the page.
TEST_F(Fdstep, MarksNamesThatLookLikeTheKernels)
{
    for (const char* name : {"pipe:[4242]", "log (deleted)", "log", "gone (deleted)"})
        dir.write(name, "");
    auto child = run({"-f", "-o", dir.file("frames"), "--json", dir.file("frames.json"), "--dot",
                      dir.file("graphs"), "--html", dir.file("page.html"), "sh", "-c",
                      "exec 3<'pipe:[4242]' 4<'log (deleted)' 5<log 6<'gone (deleted)'; "
                      "rm log 'gone (deleted)'; exec 7</dev/null"});
    ASSERT_EQ(child->input("").run().how(), "exit 0");
    const std::string last = "openat(AT_FDCWD, \"/dev/null\", O_RDONLY) = 7";
    std::string rows;
    for (const Frame& frame : frames_of(*dir.read("frames")))
        if (frame.call.size() > last.size() &&
            frame.call.compare(frame.call.size() - last.size(), last.size(), last) == 0)
            rows = frame.rows;
    for (const char* row : {R"(fd 0 +read-only +pos 0 +pipe:\[\d+\]\n)",
                            R"(fd 3 +read-only +pos 0 +\./pipe:\[4242\]\n)",
                            R"(fd 4 +read-only +pos 0 +log\\040\(deleted\)\n)",
                            R"(fd 5 +read-only +pos 0 +log \(deleted\)\n)",
                            R"(fd 6 +read-only +pos 0 +gone\\040\(deleted\) \(deleted\)\n)"})
        EXPECT_TRUE(std::regex_search(rows, std::regex(row))) << row << "\n" << rows;

    // The JSON has the link as it is, and whether its " (deleted)" is the
    // kernel's, beside the name as the text shows it.
    std::string json;
    std::istringstream lines(*dir.read("frames.json"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"name\":\"openat\"") != std::string::npos && line.find("= 7\"") != std::string::npos)
            json = line;
    const std::string at = std::regex_replace(dir.path() + "/", std::regex(R"([.^$|()\\[\]{}*+?])"), "\\$&");
    for (const std::string& row :
         {std::string(R"re("fd":0,[^}]*\}\][^}]*"file":"pipe:\[\d+\]","deleted":false,"path":"pipe:\[\d+\]")re"),
          "\"fd\":3,[^}]*\\}\\][^}]*\"file\":\"" + at + "pipe:\\[4242\\]\",\"deleted\":false,"
          "\"path\":\"\\./pipe:\\[4242\\]\"",
          "\"fd\":4,[^}]*\\}\\][^}]*\"file\":\"" + at + "log \\(deleted\\)\",\"deleted\":false,"
          "\"path\":\"log\\\\\\\\040\\(deleted\\)\"",
          "\"fd\":5,[^}]*\\}\\][^}]*\"file\":\"" + at + "log \\(deleted\\)\",\"deleted\":true,"
          "\"path\":\"log \\(deleted\\)\""})
        EXPECT_TRUE(std::regex_search(json, std::regex(row))) << row << "\n" << json;

    // Two files of one link, drawn apart; in the graph and the page each
    // named as in the text.
    std::string graph;
    for (int i = 1; auto text = dir.read("graphs/" + std::string(4 - std::to_string(i).size(), '0') +
                                         std::to_string(i) + ".dot");
         ++i)
        graph = *text;
    for (const char* file : {R"re(\[label="\./pipe:\[4242\]", shape=note)re",
                             R"re(\[label="log\\\\040\(deleted\)", shape=note)re",
                             R"re(\[label="log \(deleted\)", shape=note)re"})
        EXPECT_TRUE(std::regex_search(graph, std::regex(file))) << file << "\n" << graph;
    const std::string page = dir.read("page.html").value_or("");
    for (const char* file : {",\"./pipe:[4242]\"]", ",\"log\\\\040(deleted)\"]", ",\"log (deleted)\"]"})
        EXPECT_NE(page.find(file), std::string::npos) << file;

    // -P of the name that ends so is that file, not the one removed.
    dir.write("log", "");
    auto only = run({"-f", "-o", dir.file("only"), "-P", "log (deleted)", "sh", "-c",
                     "exec 4<'log (deleted)' 5<log; rm log; exec 7</dev/null"});
    ASSERT_EQ(only->run().how(), "exit 0");
    const std::string shown = *dir.read("only");
    EXPECT_TRUE(std::regex_search(shown, std::regex(R"(fd 4 +read-only +pos 0 +log\\040\(deleted\)\n)"))) << shown;
    EXPECT_EQ(shown.find(" log (deleted)\n"), std::string::npos) << shown;
}

// A descriptor that comes back on a new description is drawn in its place
// among the others, not after them; and every graph says what bold and
// dashed mean.
TEST_F(Fdstep, DrawsDescriptorsInNumberOrderWithALegend)
{
    dir.write("log", alphabet);
    auto child = run({"-o", "/dev/null", "--dot", dir.file("graphs"), "sh", "-c",
                      "exec 5<log; exec 0<&-; exec 0<log"});
    ASSERT_EQ(child->open(0, "/dev/null", O_RDONLY).run().how(), "exit 0");
    std::string last;
    for (int i = 1;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.dot", i);
        auto text = dir.read("graphs/" + std::string(name));
        if (!text)
            break;
        last = *text;
    }
    const size_t from = last.find("subgraph \"cluster descriptors\"");
    ASSERT_NE(from, std::string::npos) << last;
    const std::string cluster = last.substr(from, last.find("    }\n", from) - from);
    std::vector<int> fds;
    const std::regex node(R"re(\n +"(\d+)" \[label=)re");
    for (std::sregex_iterator n(cluster.begin(), cluster.end(), node), end; n != end; ++n)
        fds.push_back(std::stoi((*n)[1]));
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2, 5})) << last;
    EXPECT_NE(last.find("[label=\"changed by the call\", style=\"rounded,bold\"]"),
              std::string::npos) << last;
    EXPECT_NE(last.find("[label=\"no descriptor left\", style=\"rounded,dashed\"]"),
              std::string::npos) << last;
}

// --html: one page, whole, that names nothing outside it, with every call
// of the frames in it as JSON data that no markup can end; in the locale's
// language unless --lang says otherwise. (The page itself is tried in a
// browser by page_test.py.)
TEST_F(Fdstep, WritesOnePageOfTheRun)
{
    dir.write("log", alphabet);
    for (const char* lang : {"", "ru"}) {
        std::vector<std::string> args = {"-o", dir.file("frames"), "--html", dir.file("page.html")};
        if (*lang)
            args.insert(args.end(), {"--lang", lang});
        args.push_back(traced("readlog"));
        // fdstep and its command inherit the locale's variables.
        const char* was = std::getenv("LC_ALL");
        const std::string kept = was ? was : "";
        setenv("LC_ALL", "ru_RU.UTF-8", 1);
        auto child = run(args);
        const std::string how =
            child->open(0, "/dev/null", O_RDONLY).open(1, "/dev/null", O_WRONLY).run().how();
        if (was)
            setenv("LC_ALL", kept.c_str(), 1);
        else
            unsetenv("LC_ALL");
        ASSERT_EQ(how, "exit 0");
        const std::string page = dir.read("page.html").value_or("");
        EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"ru\">", 0), 0U) << page.substr(0, 80);
        EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
        for (const char* outside : {"src=", "<link", "@import", "url(http", "href=\"http",
                                    "fetch(", "XMLHttpRequest", "@font-face"})
            EXPECT_EQ(page.find(outside), std::string::npos) << outside;
        const size_t data = page.find("<script type=\"application/json\" id=\"run\">");
        ASSERT_NE(data, std::string::npos);
        const size_t end = page.find("</script>", data);
        const std::string json = page.substr(data + 43, end - data - 43);
        EXPECT_EQ(json.find_first_of("<>&"), std::string::npos);
        for (const Frame& frame : frames_of(*dir.read("frames"))) {
            if (frame.call.rfind("+++", 0) == 0)
                continue;
            const std::string quoted =
                "\"c\":\"" + std::regex_replace(frame.call, std::regex(R"(["\\])"), "\\$&") + "\"";
            EXPECT_NE(json.find(quoted), std::string::npos) << quoted;
        }
        // The page says its own size.
        EXPECT_NE(json.find("\"size\":" + std::to_string(page.size()) + " "), std::string::npos);
    }
}

// The page's size is written where the page keeps room for it, after the
// command line: a command line that holds as many blanks in a row is kept
// whole, and the page's data stays JSON.
TEST_F(Fdstep, WritesThePagesSizeInItsPlace)
{
    const std::string command = "exit 0" + std::string(12, ' ') + "# blanks";
    auto child = run({"-o", "/dev/null", "--html", dir.file("page.html"), "sh", "-c", command});
    ASSERT_EQ(child->run().how(), "exit 0");
    const std::string page = dir.read("page.html").value_or("");
    // The command as it would be typed again, its script in quotes.
    EXPECT_NE(page.find("\"command\":\"sh -c '" + command + "'\",\"size\":" +
                        std::to_string(page.size()) + " "),
              std::string::npos)
        << page.substr(page.find("id=\"run\">"), 200);
}

// Without -f the child is traced but not shown, and its read not seen:
// the parent's read shows the position where the kernel has it, past
// both reads.
TEST_F(Fdstep, ShowsThePositionAChildNotFollowedMoved)
{
    dir.write("log", alphabet);
    Result r = run({"-o", dir.file("frames"), FDSTEP_FORK})->open(0, "/dev/null", O_RDONLY).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string frames = *dir.read("frames");
    EXPECT_TRUE(std::regex_search(
        frames, std::regex(R"(\nread\(3, "hijklmn", 7\) = 7\n(?:  .*\n)*  >  [A-Z]+  fd 3 +read-only +pos 14 +log\n)")))
        << frames;
}

// --explain: under each call's line, the rule behind what it did to which
// row, in the language of --lang or else of the locale, the frames as
// fdstep prints them.
struct Explained {
    const char* name;
    std::vector<std::string> options;
    const char* lc_all; // the locale fdstep starts in; null: as the tests run
    std::vector<std::pair<std::string, std::string>> sentences; // call line -> sentence
};

void PrintTo(const Explained& e, std::ostream* os)
{
    *os << e.name;
}

const std::vector<std::pair<std::string, std::string>> readlog_in_english = {
    {"openat(AT_FDCWD, \"log\", O_RDONLY) = 3",
     "3 refers to a new open file description (A), with its own position"},
    {"dup(3) = 4", "4 now refers to the open file description of 3 (A): they share its position "
                   "and its status flags"},
    {"openat(AT_FDCWD, \"log\", O_RDONLY) = 5",
     "a second open of log makes a new open file description (B), with its own position"},
    {"lseek(3, 10, SEEK_SET) = 10", "lseek moved A's position to 10; 3 and 4 both see it"},
    {"read(5, \"abcdefg\", 7) = 7", "read moved B's position to 7"},
    {"close(3) = 0", "3 no longer refers to A, which keeps its position for 4"},
    {"close(4) = 0", "4 was the last descriptor of A: the open file description is gone"},
};
const std::vector<std::pair<std::string, std::string>> readlog_in_russian = {
    {"openat(AT_FDCWD, \"log\", O_RDONLY) = 3",
     "3 ссылается на новое открытое файловое описание (A) со своей позицией"},
    {"dup(3) = 4", "4 теперь ссылается на то же открытое файловое описание, что и 3 (A): позиция и "
                   "флаги состояния файла у них общие"},
    {"lseek(3, 10, SEEK_SET) = 10", "после lseek позиция A равна 10; её видят оба дескриптора, 3 и 4"},
    {"close(4) = 0", "4 был последним дескриптором A: этого открытого файлового описания больше нет"},
};

class FdstepExplains : public Fdstep, public testing::WithParamInterface<Explained> {};

TEST_P(FdstepExplains, EachChangeByItsRule)
{
    const Explained& e = GetParam();
    if (!FDCORE_HAS_CATALOGUE && std::string(e.name) != "English")
        GTEST_SKIP() << "no Russian catalogue: built without msgfmt (Debian package gettext)";
    dir.write("log", alphabet);
    std::vector<std::string> args = {"-o", dir.file("frames"), "--explain", "-P", "log"};
    args.insert(args.end(), e.options.begin(), e.options.end());
    args.push_back(traced("readlog"));
    const char* was = std::getenv("LC_ALL");
    const std::string kept = was ? was : "";
    if (e.lc_all)
        setenv("LC_ALL", e.lc_all, 1);
    auto child = run(args);
    const std::string how =
        child->open(0, "/dev/null", O_RDONLY).open(1, "/dev/null", O_WRONLY).run().how();
    if (was)
        setenv("LC_ALL", kept.c_str(), 1);
    else
        unsetenv("LC_ALL");
    ASSERT_EQ(how, "exit 0");
    const std::string text = dir.read("frames").value_or("");
    const std::vector<Frame> frames = frames_of(text);
    for (const auto& [call, sentence] : e.sentences) {
        auto at = std::find_if(frames.begin(), frames.end(),
                               [&](const Frame& f) { return f.call == call; });
        ASSERT_NE(at, frames.end()) << call << " in\n" << text;
        EXPECT_EQ(at->rows.substr(0, at->rows.find('\n')), "  # " + sentence) << text;
    }
    // The first frame has nothing before it to explain, and no frame has
    // more than one sentence.
    EXPECT_EQ(frames.at(0).rows.find("  # "), std::string::npos) << text;
    for (const Frame& f : frames)
        EXPECT_EQ(f.rows.find("  # ", 1), std::string::npos) << f.call;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FdstepExplains,
    testing::Values(Explained{"English", {}, "C", readlog_in_english},
                    Explained{"EnglishAsked", {"--lang", "en"}, "ru_RU.UTF-8", readlog_in_english},
                    Explained{"Russian", {"--lang", "ru"}, "C", readlog_in_russian},
                    Explained{"RussianLocale", {}, "ru_RU.UTF-8", readlog_in_russian}),
    [](const testing::TestParamInfo<Explained>& info) { return info.param.name; });

// The rules of a fork, of a table shared by clone(CLONE_FILES), and of
// an exec that closes what has close-on-exec, each said from the tables.
TEST_F(Fdstep, ExplainsAForkAnExecAndASharedTable)
{
    dir.write("log", alphabet);
    auto sentence = [&](const std::vector<std::string>& args, const std::regex& call) {
        std::vector<std::string> words = {"-o", dir.file("frames"), "--explain"};
        words.insert(words.end(), args.begin(), args.end());
        auto child = run(words);
        EXPECT_EQ(child->open(0, "/dev/null", O_RDONLY).open(1, "/dev/null", O_WRONLY).run().how(),
                  "exit 0");
        for (const Frame& f : frames_of(dir.read("frames").value_or("")))
            if (std::regex_search(f.call, call))
                return f.rows.substr(0, f.rows.find('\n'));
        return "no frame for the call in\n" + dir.read("frames").value_or("");
    };
    EXPECT_EQ(sentence({"-f", FDSTEP_FORK}, std::regex(R"(\] clone\()")),
              "  # after clone the child's 0, 1, 2 and 3 refer to the parent's open file "
              "descriptions");
    // One descriptor inherited is said in the singular. The shell starts
    // cat with vfork (dash) or clone (bash), and the exit after it keeps
    // it from starting cat in its own place.
    const std::string one =
        sentence({"-f", "-P", "log", "sh", "-c", "exec 3<log; cat /dev/null; exit 0"},
                 std::regex(R"(\] (vfork|clone)\()"));
    EXPECT_TRUE(std::regex_match(one, std::regex("  # after (vfork|clone) the child's 3 refers to "
                                                 "the parent's open file description")))
        << one;
    EXPECT_EQ(sentence({"-f", FDSTEP_TRUTH, "files", dir.file("log")}, std::regex(R"(\] clone\()")),
              "  # after clone the child shares its parent's very table (CLONE_FILES): a "
              "descriptor one of them opens or closes is the other's too");
    EXPECT_EQ(sentence({FDSTEP_CALLS, "execve"}, std::regex(R"(^execve\("/proc/self/exe")")),
              "  # execve closed 20, which had close-on-exec");
}

// One description in two processes: the child's read moves the position
// that the parent then reads on from, and both tables carry one label.
TEST_F(Fdstep, FollowsChildrenAndTheirSharedDescription)
{
    dir.write("log", alphabet);
    Result r = run({"-f", "-o", dir.file("frames"), FDSTEP_FORK})->open(0, "/dev/null", O_RDONLY).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string frames = *dir.read("frames");

    std::smatch m;
    ASSERT_TRUE(std::regex_search(frames, m, std::regex(R"(\[pid (\d+)\] clone\(.*\) = (\d+)\n)")))
        << frames;
    const std::string parent = m[1], child = m[2];
    // The loader's own files may come first: the label is whichever log got.
    ASSERT_TRUE(std::regex_search(frames, m, std::regex(R"(\n  >  ([A-Z]+)  fd 3 [^\n]* log\n)")));
    const std::string label = m[1];
    auto row = [&label](const std::string& mark, int pos) {
        return mark + label + "  fd 3               read-only         pos " + std::to_string(pos) +
               std::string(pos < 10 ? 5 : 4, ' ') + "log\n";
    };
    for (const auto& [who, text, pos] :
         {std::tuple{child, "abcdefg", 7}, std::tuple{parent, "hijklmn", 14}}) {
        const std::string call = "[pid " + who + "] read(3, \"" + text + "\", 7) = 7\n";
        const size_t at = frames.find(call);
        ASSERT_NE(at, std::string::npos) << frames;
        const size_t end = frames.find("\n[", at + 1);
        const std::string frame = frames.substr(at, end == std::string::npos ? end : end + 1 - at);
        // While the child lives, both tables show the description moved.
        EXPECT_NE(frame.find("  pid " + parent + "\n"), std::string::npos) << frame;
        EXPECT_NE(frame.find(row("  >  ", pos)), std::string::npos) << frame;
        if (who == child) {
            const size_t own = frame.find("  pid " + child + "\n");
            ASSERT_NE(own, std::string::npos) << frame;
            EXPECT_NE(frame.find(row("  >  ", pos), own), std::string::npos) << frame;
        }
    }
    EXPECT_NE(frames.find("[pid " + child + "] +++ exited with 0 +++\n"), std::string::npos);
}

// The command's table comes first, and a child's after its parent's,
// whatever their numbers: in a pid namespace of its own, the command gets
// the last pid there is (after fdstep's tracer), and its child one that
// has wrapped round.
TEST_F(Fdstep, ShowsTheCommandFirstWhenPidsWrapRound)
{
    const std::string last = "echo $(($(cat /proc/sys/kernel/pid_max) - 3)) "
                             ">/proc/sys/kernel/ns_last_pid && exec \"$@\"";
    std::vector<std::string> words = {"--pid", "--fork", "--mount-proc", "sh", "-c", last, "sh"};
    for (const std::string& word : wrapper())
        words.push_back(word);
    for (const std::string& word : {program("fdstep"), std::string("-f"), std::string("-P"),
                                    std::string("/dev/null"), std::string("-o"),
                                    dir.file("frames"), std::string("sh"), std::string("-c"),
                                    std::string("true & wait")})
        words.push_back(word);
    Child child("/usr/bin/unshare", dir.path());
    Result r = child.wrap({}).arguments(words).open(0, "/dev/null", O_RDONLY).run();
    const auto frames = dir.read("frames");
    if (!frames)
        GTEST_SKIP() << "no pid namespace of its own here (it needs root): " << r.err;
    ASSERT_EQ(r.how(), "exit 0") << r.err;

    std::smatch m;
    ASSERT_TRUE(std::regex_search(*frames, m, std::regex(R"(\[pid (\d+)\] clone\(.*\) = (\d+)\n)")))
        << *frames;
    const std::string parent = m[1], child_pid = m[2];
    ASSERT_LT(std::stol(child_pid), std::stol(parent)) << "the pids did not wrap round";
    const size_t frame = static_cast<size_t>(m.position(0));
    const size_t first = frames->find("\n  pid " + parent + "\n", frame);
    const size_t second = frames->find("\n  pid " + child_pid + "\n", frame);
    ASSERT_NE(second, std::string::npos) << *frames;
    EXPECT_LT(first, second) << *frames;
}

struct Refusal {
    const char* name;
    const char* call; // what the seccomp filter refuses
    std::string err;
};

class FdstepRefused : public Fdstep, public testing::WithParamInterface<Refusal> {};

// Refused tracing is told, status 125, and the command is never run
// untraced: writelog would have stored its input.
TEST_P(FdstepRefused, DoesNotRunTheCommand)
{
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    auto child = denied(GetParam().call, {"-o", dir.file("frames"), traced("writelog")});
    Result r = child->input("ran\n").run();
    EXPECT_EQ(r.how(), "exit 125");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(dir.read("log"), std::nullopt) << "the command ran";
    EXPECT_EQ(dir.read("frames"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, FdstepRefused,
    testing::Values(
        Refusal{"Ptrace", "ptrace",
                "fdstep: cannot trace " + traced("writelog") +
                    ": Operation not permitted (is ptrace allowed here? kernel.yama.ptrace_scope, a "
                    "seccomp profile, or a container without CAP_SYS_PTRACE can forbid it)\n"},
        Refusal{"SyscallInfo", "syscall-info",
                "fdstep: this kernel cannot tell a tracer which call is made "
                "(PTRACE_GET_SYSCALL_INFO, Linux 5.3 and later): Input/output error\n"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Whether this kernel has fcntl(F_DUPFD_QUERY) (Linux 6.10).
bool kernel_has_dupfd_query()
{
    const int fd = ::open("/", O_PATH | O_CLOEXEC);
    const bool has = fd != -1 && fcntl(fd, 1024 + 3, fd) == 1;
    if (fd != -1)
        ::close(fd);
    return has;
}

const std::string kcmp_refused =
    "fdstep: cannot compare descriptors with kcmp: Operation not permitted; ";

struct Refusing {
    const char* program;
    const char* profile; // fdstep_deny's: kcmp alone, or a container's
};

class FdstepWithoutKcmp : public Fdstep, public testing::WithParamInterface<Refusing> {};

// Without kcmp, and with a kernel that has F_DUPFD_QUERY, the command itself
// is asked which of its descriptors share a description: it is said once,
// and the frames of readlog and writelog are the very frames that kcmp
// gives, their output and status their own; also under a container's
// profile, which refuses process_vm_readv too. On an older kernel nothing
// can tell: every label is ?.
TEST_P(FdstepWithoutKcmp, AsksTheCommandItself)
{
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    const std::string name = GetParam().program;
    dir.write("log", alphabet);
    Result with[2];
    for (bool refused : {false, true}) {
        const std::vector<std::string> args = {"-o", dir.file(refused ? "refused" : "kcmp"),
                                               traced(name)};
        auto child = refused ? denied(GetParam().profile, args) : run(args);
        with[refused] = child->input(name == "writelog" ? "abc\n" : "").run();
        ASSERT_EQ(with[refused].how(), "exit 0") << with[refused].err;
    }
    EXPECT_EQ(with[1].out, with[0].out);
    // The harness's pipes are new ones in each run.
    auto frames_in = [this](const std::string& file) {
        return frames_of(
            std::regex_replace(*dir.read(file), std::regex(R"(pipe:\[\d+\])"), "pipe:[]"));
    };
    const std::string frames = *dir.read("refused");
    const std::string said = with[1].err;
    if (!kernel_has_dupfd_query()) {
        EXPECT_EQ(said, kcmp_refused + "which of them share an open file description is "
                                       "unknown, shown as ?\n");
        EXPECT_EQ(std::regex_search(frames, std::regex("  [A-Z]+  fd ")), false) << frames;
        return;
    }
    EXPECT_EQ(said, kcmp_refused + "those of one process are compared with "
                                   "fcntl(F_DUPFD_QUERY) in it, those of two processes "
                                   "shown as ?\n");
    EXPECT_EQ(frames_in("refused"), frames_in("kcmp"));
}

INSTANTIATE_TEST_SUITE_P(Programs, FdstepWithoutKcmp,
                         testing::Values(Refusing{"readlog", "kcmp"}, Refusing{"writelog", "kcmp"},
                                         Refusing{"readlog", "container"},
                                         Refusing{"writelog", "container"}),
                         [](const testing::TestParamInfo<Refusing>& info) {
                             return std::string(info.param.program) + "_" + info.param.profile;
                         });

// Across processes only kcmp can tell: with -f, the child's copy of the
// log's description is ?, while the parent's own rows keep their labels.
TEST_F(Fdstep, ShowsUnknownLabelsAcrossProcessesWithoutKcmp)
{
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    if (!kernel_has_dupfd_query())
        GTEST_SKIP() << "this kernel has no fcntl(F_DUPFD_QUERY) (Linux 6.10 and later)";
    dir.write("log", alphabet);
    auto child = denied("kcmp", {"-f", "-o", dir.file("frames"), FDSTEP_FORK});
    Result r = child->open(0, "/dev/null", O_RDONLY).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string frames = *dir.read("frames");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(frames, m, std::regex(R"(\[pid (\d+)\] clone\(.*\) = (\d+)\n)")))
        << frames;
    const std::string parent = m[1], child_pid = m[2];
    const size_t at = static_cast<size_t>(m.position(0));
    const size_t own = frames.find("  pid " + child_pid + "\n", at);
    const size_t next = frames.find("\n[", at + 1);
    ASSERT_NE(own, std::string::npos) << frames;
    const std::string parents = frames.substr(at, own - at);
    const std::string childs = frames.substr(own, next - own);
    EXPECT_TRUE(std::regex_search(parents, std::regex(R"(\n     [A-Z]+  fd 3 +read-only .* log\n)")))
        << parents;
    EXPECT_TRUE(std::regex_search(childs, std::regex(R"(\n  >  \?  fd 3 +read-only .* log(\n|$))"))) << childs;
    EXPECT_EQ(std::regex_search(childs, std::regex("  [A-Z]+  fd ")), false) << childs;
}

class FdstepOwnFilter : public Fdstep, public testing::WithParamInterface<const char*> {};

// A command that has added a seccomp filter of its own since fdstep started
// it is never asked about its descriptors: the filter could kill it for
// the question, or trap it with a SIGSYS that cannot wait. Its rows are ?,
// which is said once, and it runs to its own end.
TEST_P(FdstepOwnFilter, IsNeverAskedInTheCommand)
{
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    if (!kernel_has_dupfd_query())
        GTEST_SKIP() << "this kernel has no fcntl(F_DUPFD_QUERY) (Linux 6.10 and later)";
    dir.write("log", alphabet);
    auto child = denied("kcmp", {"-o", dir.file("frames"), FDSTEP_DENY, GetParam(), FDSTEP_CASES, "pass-fd"});
    Result r = child->run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, "received 6 7\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(kcmp_refused +
                                                   "those of one process are compared with "
                                                   "fcntl\\(F_DUPFD_QUERY\\) in it, those of two processes "
                                                   "shown as \\?\n"
                                                   "fdstep: process \\d+ has a seccomp filter of its own, "
                                                   "which could refuse or punish fcntl\\(F_DUPFD_QUERY\\): "
                                                   "its descriptors are not compared in it, shown as \\?\n")))
        << r.err;
    const std::string frames = *dir.read("frames");
    EXPECT_TRUE(std::regex_search(frames, std::regex(R"(\n  >  \?  fd 7 +read-only +pos 0 +log\n)"))) << frames;
    EXPECT_TRUE(std::regex_search(frames, std::regex(R"(\+\+\+ exited with 0 \+\+\+\n$)"))) << frames;
}

INSTANTIATE_TEST_SUITE_P(Filters, FdstepOwnFilter, testing::Values("query-kill", "query-trap"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.param[6] == 'k' ? "Kills" : "Traps";
                         });

// Killed by SIGKILL while fdstep has it asking fcntl(F_DUPFD_QUERY), as its
// own child sees in /proc, the command's end is still shown, and fdstep
// ends by the same signal: no wait status is lost to the question. Three
// runs, for the kill may come just before or after the question.
TEST_F(Fdstep, ShowsADeathDuringAQuestion)
{
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    if (!kernel_has_dupfd_query())
        GTEST_SKIP() << "this kernel has no fcntl(F_DUPFD_QUERY) (Linux 6.10 and later)";
    dir.write("log", alphabet);
    for (int run = 0; run < 3; ++run) {
        auto child = denied("kcmp", {"-o", dir.file("frames"), FDSTEP_CASES, "killed-in-query"});
        Result r = child->run();
        EXPECT_EQ(r.how(), "signal " + std::to_string(SIGKILL)) << r.out << r.err;
        const std::string frames = *dir.read("frames");
        const std::string end = "\n+++ killed by SIGKILL +++\n";
        EXPECT_TRUE(frames.size() > end.size() && frames.compare(frames.size() - end.size(), end.size(), end) == 0)
            << frames.substr(frames.size() > 400 ? frames.size() - 400 : 0);
    }
}

// A file named "[vdso]" of syscall instructions, mapped unexecutable, is
// not the vDSO: the question after a 64-bit program's int $0x80, which
// needs an instruction of the command's own, is asked at the vDSO's, and
// the descriptor received is placed. Before, fdstep had it run the file's,
// and it and the command spun in the fault for ever.
TEST_F(Fdstep, AsksAtTheVdsoItselfNotAFileOfThatName)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "int $0x80 is x86-64's";
#endif
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    if (!kernel_has_dupfd_query())
        GTEST_SKIP() << "this kernel has no fcntl(F_DUPFD_QUERY) (Linux 6.10 and later)";
    dir.write("log", alphabet);
    auto child = denied("kcmp", {"-o", dir.file("frames"), FDSTEP_CASES, "fake-vdso"});
    Result r = child->run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, "received 6\n");
    const std::string frames = *dir.read("frames");
    EXPECT_TRUE(std::regex_search(frames, std::regex(R"(\n  >  [A-Z]+  fd 3 6 +read-only +pos 0 +log\n)"))) << frames;
}

struct Ending {
    const char* name;
    std::vector<std::string> args; // after fdstep
    std::string how;
    std::string err;
};

class FdstepEnds : public Fdstep, public testing::WithParamInterface<Ending> {};

TEST_P(FdstepEnds, WithTheCommandsStatusOrItsOwn)
{
    dir.write("not-executable", "#!/bin/sh\n");
    std::vector<std::string> args = GetParam().args;
    for (std::string& arg : args)
        if (arg == "not-executable")
            arg = dir.file(arg);
    Result r = run(args)->run();
    EXPECT_EQ(r.how(), GetParam().how);
    EXPECT_EQ(r.err, std::regex_replace(GetParam().err, std::regex("<dir>"), dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FdstepEnds,
    testing::Values(
        Ending{"CommandsOwn", {"-o", "/dev/null", "sh", "-c", "exit 3"}, "exit 3", ""},
        // The command's, not that of the process that ends last.
        Ending{"CommandsOwnBeforeItsChilds",
               {"-f", "-o", "/dev/null", "sh", "-c", "(sleep 0.2; exit 5) & exit 3"},
               "exit 3",
               ""},
        Ending{"CommandsOwnUnfollowed",
               {"-o", "/dev/null", "sh", "-c", "(sleep 0.2; exit 5) & exit 3"},
               "exit 3",
               ""},
        // -oFILE, joined: no frame goes to standard error.
        Ending{"JoinedOutputFile", {"-o/dev/null", "sh", "-c", "exit 4"}, "exit 4", ""},
        // As a shell reports it: 128+N.
        Ending{"KilledBySignal", {"-o", "/dev/null", "sh", "-c", "kill -TERM $$"}, "signal 15", ""},
        Ending{"NotFound", {"no-such-command"}, "exit 127",
               "fdstep: cannot run no-such-command: No such file or directory\n"},
        Ending{"NotExecutable", {"not-executable"}, "exit 126",
               "fdstep: cannot run <dir>/not-executable: Permission denied\n"},
        Ending{"NoCommand", {}, "exit 125", "fdstep: no command given\n" + usage},
        Ending{"OnlyOptions", {"-f", "-a", "--"}, "exit 125", "fdstep: no command given\n" + usage},
        Ending{"UnknownOption", {"-x", "true"}, "exit 125", "fdstep: unknown option -x\n" + usage},
        Ending{"OutputWithoutFile", {"-o"}, "exit 125", "fdstep: -o needs a file\n" + usage},
        Ending{"OutputCannotBeOpened", {"-o", "/nonexistent/frames", "true"}, "exit 125",
               "fdstep: cannot open /nonexistent/frames: No such file or directory\n"},
        Ending{"PathWithoutPath", {"-P"}, "exit 125", "fdstep: -P needs a path\n" + usage},
        Ending{"EmptyPath", {"-P", "", "true"}, "exit 125", "fdstep: -P needs a path\n" + usage},
        Ending{"GraphsWithoutDirectory", {"--dot"}, "exit 125",
               "fdstep: --dot needs a directory\n" + usage},
        Ending{"UnknownLongOption", {"--graphs", "true"}, "exit 125",
               "fdstep: unknown option --graphs\n" + usage},
        // A long option is named whole, never by an abbreviation, with its
        // value or without; one that takes no value is given none.
        Ending{"AbbreviatedOption", {"--exp", "true"}, "exit 125",
               "fdstep: unknown option --exp\n" + usage},
        Ending{"AbbreviatedOptionWithValue", {"--js=frames.json", "true"}, "exit 125",
               "fdstep: unknown option --js=frames.json\n" + usage},
        Ending{"ValueOfAnOptionWithout", {"--explain=yes", "true"}, "exit 125",
               "fdstep: unknown option --explain=yes\n" + usage},
        Ending{"UnknownOptionAmongShortOnes", {"-fx", "true"}, "exit 125",
               "fdstep: unknown option -x\n" + usage},
        // After --, a word that begins with a dash is the command.
        Ending{"CommandAfterDoubleDash", {"-o", "/dev/null", "--", "-f"}, "exit 127",
               "fdstep: cannot run -f: No such file or directory\n"},
        Ending{"GraphsCannotGo", {"--dot", "/dev/null/graphs", "true"}, "exit 125",
               "fdstep: cannot open the directory /dev/null/graphs: Not a directory\n"},
        Ending{"PageWithoutFile", {"--html"}, "exit 125", "fdstep: --html needs a file\n" + usage},
        Ending{"PageCannotBeOpened", {"--html", "/dev/null/page.html", "true"}, "exit 125",
               "fdstep: cannot open /dev/null/page.html: Not a directory\n"},
        Ending{"JsonWithoutFile", {"--json"}, "exit 125", "fdstep: --json needs a file\n" + usage},
        Ending{"JsonEmptyFile", {"--json=", "true"}, "exit 125", "fdstep: --json needs a file\n" + usage},
        Ending{"JsonCannotBeOpened", {"--json", "/dev/null/frames.json", "true"}, "exit 125",
               "fdstep: cannot open /dev/null/frames.json: Not a directory\n"},
        Ending{"LanguageWithoutLanguage", {"--html=p.html", "--lang"}, "exit 125",
               "fdstep: --lang needs a language\n" + usage},
        Ending{"LanguageNotThePages", {"--html", "/dev/null", "--lang=fr", "true"}, "exit 125",
               "fdstep: --lang fr: the page is in en or ru\n" + usage},
        Ending{"LanguageWithoutPage", {"--lang", "ru", "true"}, "exit 125",
               "fdstep: --lang is the language of the page of --html\n" + usage}),
    [](const testing::TestParamInfo<Ending>& info) { return info.param.name; });

// The usage asked for is fdstep's output, on standard output, and a
// usage that cannot be written there is a failure.
TEST_F(Fdstep, GivesTheUsageAskedFor)
{
    for (const char* help : {"-h", "--help"}) {
        Result r = run({help, "true"})->run();
        EXPECT_EQ(r.how(), "exit 0") << help;
        EXPECT_EQ(r.out, usage) << help;
        EXPECT_EQ(r.err, "") << help;
    }
    auto child = run({"--help"});
    child->open(1, "/dev/full", O_WRONLY);
    Result r = child->run();
    EXPECT_EQ(r.how(), "exit 125");
    EXPECT_EQ(r.err, "fdstep: cannot write the usage: No space left on device\n");
}

enum class Lost { FullDevice, StandardErrorClosed, ReaderGone, GraphOverSizeLimit, JsonFullDevice };

class FdstepCannotWrite : public Fdstep, public testing::WithParamInterface<Lost> {};

// Frames that cannot be written are dropped; the command runs on to its
// end, still traced (a filter that hands its calls to a tracer would fail
// them without one), and the status is fdstep's failure.
TEST_P(FdstepCannotWrite, LetsTheCommandFinish)
{
    if (GetParam() == Lost::StandardErrorClosed && variant() == "memcheck")
        GTEST_SKIP() << "valgrind needs the standard error that this test closes";
    if (GetParam() == Lost::GraphOverSizeLimit)
        SKIP_UNDER_MEMORY_CHECKER();
    std::vector<std::string> args;
    if (GetParam() == Lost::FullDevice)
        args = {"-o", "/dev/full"};
    if (GetParam() == Lost::GraphOverSizeLimit)
        args = {"-o", "/dev/null", "--dot", dir.file("graphs")};
    if (GetParam() == Lost::JsonFullDevice)
        args = {"-o", "/dev/null", "--json", "/dev/full"};
    args.push_back(traced("writelog"));
    auto child = run(args);
    child->input("kept\n");
    if (GetParam() == Lost::StandardErrorClosed)
        child->close(2);
    if (GetParam() == Lost::ReaderGone)
        child->broken_pipe(2);
    // Room for the log, not for a graph.
    if (GetParam() == Lost::GraphOverSizeLimit)
        child->limit(RLIMIT_FSIZE, 100);
    Result r = child->run();
    EXPECT_EQ(r.how(), "exit 125");
    EXPECT_EQ(r.out, "введите текст... \n");
    std::string said;
    if (GetParam() == Lost::FullDevice || GetParam() == Lost::JsonFullDevice)
        said = "fdstep: cannot write the frames to /dev/full: No space left on device; the "
               "command runs on, its frames dropped\n";
    if (GetParam() == Lost::GraphOverSizeLimit)
        said = "fdstep: cannot write the frames to " + dir.file("graphs") +
               "/0001.dot: File too large; the command runs on, its frames dropped\n";
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(dir.read("log"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Frames, FdstepCannotWrite,
                         testing::Values(Lost::FullDevice, Lost::StandardErrorClosed,
                                         Lost::ReaderGone, Lost::GraphOverSizeLimit,
                                         Lost::JsonFullDevice),
                         [](const testing::TestParamInfo<Lost>& info) {
                             switch (info.param) {
                             case Lost::FullDevice: return "FullDevice";
                             case Lost::StandardErrorClosed: return "StandardErrorClosed";
                             case Lost::GraphOverSizeLimit: return "GraphOverSizeLimit";
                             case Lost::JsonFullDevice: return "JsonFullDevice";
                             default: return "ReaderGone";
                             }
                         });

// Ctrl-C at the terminal reaches the command, not fdstep, which tells how
// it ended and ends the same way.
TEST_F(Fdstep, LetsCtrlCReachTheCommand)
{
    auto child = run({"-o", dir.file("frames"), traced("writelog")});
    child->terminal().start();
    child->output_at_least(std::string("введите текст... \r\n").size());
    // fdstep ignores SIGINT before the command runs: by the prompt, Ctrl-C
    // is the command's alone.
    child->send("\x03");
    Result r = child->finish();
    EXPECT_EQ(r.how(), "signal " + std::to_string(SIGINT));
    const std::string frames = *dir.read("frames");
    EXPECT_NE(frames.find("--- SIGINT ---\n+++ killed by SIGINT +++\n"), std::string::npos) << frames;
    EXPECT_EQ(dir.read("log"), std::nullopt);
}

char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t end = stat.rfind(')'); // the name may hold blanks
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// A command that stops stays stopped, as it would untraced, until it or
// fdstep is continued; fdstep stops with it, so that a shell sees the job
// stopped.
TEST_F(Fdstep, StopsAndContinuesWithTheCommand)
{
    auto child = run({"-o", dir.file("frames"), "sh", "-c", "kill -STOP $$; echo continued"});
    // On a terminal of its own, fdstep leads a process group: the job.
    child->terminal().start();
    char state = '?';
    for (int i = 0; i < 10000 && state != 'T'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = state_of(child->pid());
    }
    ASSERT_EQ(state, 'T') << "fdstep did not stop with the command";
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);

    // fdstep alone continued (a supervisor's kill -CONT): the command goes
    // on with it, as the job it stands for.
    ASSERT_EQ(kill(child->pid(), SIGCONT), 0);
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, "continued\r\n");
    const std::string frames = *dir.read("frames");
    EXPECT_NE(frames.find("--- SIGSTOP ---\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("+++ exited with 0 +++\n"), std::string::npos) << frames;
}

// Should fdstep itself die, the command goes with it, rather than wait for
// ever in a trace that nobody serves.
TEST_F(Fdstep, TakesTheCommandAlongWhenItDies)
{
    auto child = run({"-o", "/dev/null", traced("writelog")});
    child->input_open().start();
    child->output_at_least(std::string("введите текст... \n").size());
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);
    ASSERT_EQ(kill(child->pid(), SIGKILL), 0);
    // Its input still open, the command is killed in its read.
    char state = state_of(command);
    for (int i = 0; i < 5000 && state != '?' && state != 'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state = state_of(command);
    }
    EXPECT_TRUE(state == '?' || state == 'Z') << "the command lives on: " << state;
    EXPECT_EQ(child->finish().how(), "signal " + std::to_string(SIGKILL));
    EXPECT_EQ(dir.read("log"), std::nullopt);
}

// A call line without the "[pid N] " that -f puts before it.
std::string bare(const std::string& call)
{
    return std::regex_replace(call, std::regex(R"(^\[pid \d+\] )"), "");
}

// The frames whose call line, bare, is call.
std::vector<Frame> frames_for(const std::vector<Frame>& frames, const std::string& call)
{
    std::vector<Frame> found;
    for (const Frame& f : frames)
        if (bare(f.call) == call)
            found.push_back(f);
    return found;
}

bool has_row(const std::string& rows, const std::string& pattern)
{
    return std::regex_search(rows, std::regex("(^|\n)" + pattern));
}

// Waits, at most a minute, until waitpid reports pid as flags ask.
bool reported(pid_t pid, int flags, int& status)
{
    for (int i = 0; i < 60000; ++i) {
        const pid_t got = waitpid(pid, &status, flags | WNOHANG);
        if (got == pid)
            return true;
        if (got == -1)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class FdstepThreads : public Fdstep, public testing::WithParamInterface<bool> {
protected:
    std::vector<std::string> with_follow(std::vector<std::string> args)
    {
        if (GetParam())
            args.insert(args.begin(), "-f");
        return args;
    }
};

// A thread's calls are its process's, in one table, with -f and without:
// the thread's open has its frame, and the main thread's dup2 of it
// shares its description, as kcmp tells the fixture.
TEST_P(FdstepThreads, ShowsWhatAThreadDoes)
{
    dir.write("log", alphabet);
    auto child = run(with_follow({"-o", dir.file("frames"), FDSTEP_CASES, "threads"}));
    Result r = child->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(dir.read("out"), "3 and 7 share\n");
    const std::vector<Frame> frames = frames_of(*dir.read("frames"));
    const auto opened = frames_for(frames, "openat(AT_FDCWD, \"log\", O_RDONLY) = 3");
    ASSERT_EQ(opened.size(), 1U) << *dir.read("frames");
    EXPECT_TRUE(has_row(opened[0].rows, "  >  [A-Z]+  fd 3 +read-only +pos 0 +log")) << opened[0].rows;
    const auto told = frames_for(frames, "write(1, \"3 and 7 share\\n\", 14) = 14");
    ASSERT_EQ(told.size(), 1U) << *dir.read("frames");
    EXPECT_TRUE(has_row(told[0].rows, "     [A-Z]+  fd 3 7 +read-only +pos 0 +log")) << told[0].rows;
}

// execve from a thread that is not the leader, the leader waiting in
// pause(): the exec is shown, as the process's, with the close-on-exec
// descriptor gone, and the table after it is the one the program finds.
TEST_P(FdstepThreads, ShowsAnExecFromAThread)
{
    dir.write("log", alphabet);
    auto child = run(with_follow({"-o", dir.file("frames"), FDSTEP_CASES, "exec-thread"}));
    Result r = child->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(dir.read("out"), "open 0 1 2 3\n");
    const std::string text = *dir.read("frames");
    const std::vector<Frame> frames = frames_of(text);
    ASSERT_FALSE(frames.empty());
    const std::string who = frames[0].call.substr(0, frames[0].call.find("execve("));
    std::vector<Frame> execs;
    for (const Frame& f : frames)
        if (std::regex_match(f.call, std::regex(R"(.*execve\(".*", \[.*, "after"\], envp\) = 0)")))
            execs.push_back(f);
    ASSERT_EQ(execs.size(), 1U) << text;
    EXPECT_EQ(execs[0].call.rfind(who + "execve(", 0), 0U) << "not the process's: " << execs[0].call;
    EXPECT_TRUE(has_row(execs[0].rows, "     [A-Z]+  fd 3 +read-only +pos 0 +log")) << execs[0].rows;
    EXPECT_TRUE(has_row(execs[0].rows, "  -  [A-Z]+  fd - +read-only +pos 0 +log")) << execs[0].rows;
    const auto told = frames_for(frames, "write(1, \"open 0 1 2 3\\n\", 13) = 13");
    ASSERT_EQ(told.size(), 1U) << text;
    EXPECT_TRUE(has_row(told[0].rows, "     [A-Z]+  fd 3 +read-only +pos 0 +log")) << told[0].rows;
    EXPECT_EQ(told[0].rows.find("fd 4"), std::string::npos) << told[0].rows;
    EXPECT_EQ(text.find("pause("), std::string::npos) << "the leader's call taken for the exec";
}

// The main thread ends first (pthread_exit) while another works on: the
// other's calls are still shown, as the process's, and the process ends
// once the last thread has.
TEST_P(FdstepThreads, FollowsAThreadAfterItsLeaderHasEnded)
{
    dir.write("log", alphabet);
    auto child = run(with_follow({"-a", "-o", dir.file("frames"), FDSTEP_CASES, "leader-exits"}));
    Result r = child->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(dir.read("out"), "3 and 7 share\n");
    const std::vector<Frame> frames = frames_of(*dir.read("frames"));
    ASSERT_FALSE(frames.empty());
    const std::string who = frames[0].call.substr(0, frames[0].call.find("execve("));
    for (const std::string& call : {std::string("openat(AT_FDCWD, \"log\", O_RDONLY) = 3"),
                                    std::string("dup2(3, 7) = 7"),
                                    std::string("write(1, \"3 and 7 share\\n\", 14) = 14")}) {
        const auto found = frames_for(frames, call);
        ASSERT_EQ(found.size(), 1U) << call << "\n" << *dir.read("frames");
        EXPECT_EQ(found[0].call, who + call);
    }
    EXPECT_EQ(frames.back().call, who + "+++ exited with 0 +++");
}

INSTANTIATE_TEST_SUITE_P(Follow, FdstepThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithF" : "WithoutF";
                         });

// Without -f, a child made by clone(CLONE_FILES) shares the command's
// table, and what it does to it is shown: after it replaces 0 by an open of
// /etc/hostname, the command's frame shows 0 on /etc/hostname, not on
// /dev/null still.
TEST_F(Fdstep, ShowsWhatAChildSharingTheTableDoesWithoutF)
{
    auto child = run({"-o", dir.file("frames"), FDSTEP_CASES, "clone-files"});
    Result r = child->open(0, "/dev/null", O_RDONLY).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(r.out, "0 is /etc/hostname\n");
    const std::vector<Frame> frames = frames_of(*dir.read("frames"));
    const auto opened = frames_for(frames, "openat(AT_FDCWD, \"/etc/hostname\", O_RDONLY) = 0");
    ASSERT_EQ(opened.size(), 1U) << *dir.read("frames");
    EXPECT_TRUE(has_row(opened[0].rows, "  >  [A-Z]+  fd 0 +read-only +pos 0 +/etc/hostname")) << opened[0].rows;
    EXPECT_EQ(opened[0].rows.find("/dev/null"), std::string::npos) << opened[0].rows;
}

// A descriptor that a process fdstep cannot see has made refer to another
// file (a child made with CLONE_UNTRACED, sharing the table) refers to
// another description: when it is read again (an fcntl), the copy that still refers
// to the old one keeps its file and its label, and the new one has a label
// of its own. With kcmp and where it is refused alike.
class FdstepUnseen : public Fdstep, public testing::WithParamInterface<bool> {};

TEST_P(FdstepUnseen, ShowsADescriptorOfAnotherFileAsANewDescription)
{
    const bool refused = GetParam();
    if (refused && !have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    // -a: under fdstep's filter a process that no tracer follows cannot
    // make the calls that stop.
    const std::vector<std::string> args = {"-a", "-o", dir.file("frames"), FDSTEP_CASES, "unseen-sharer"};
    auto child = refused ? denied("kcmp", args) : run(args);
    Result r = child->open(0, "/dev/null", O_RDONLY).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(r.out, "0 is /etc/hostname, 3 is /dev/null\n");
    const std::vector<Frame> frames = frames_of(*dir.read("frames"));
    auto read_again = std::find_if(frames.begin(), frames.end(),
                                   [](const Frame& f) { return f.call.rfind("fcntl(0, F_GETFL)", 0) == 0; });
    ASSERT_NE(read_again, frames.end()) << *dir.read("frames");
    const std::string& rows = read_again->rows;
    std::smatch old_row, new_row;
    ASSERT_TRUE(std::regex_search(rows, old_row, std::regex(R"((^|\n)[ >]+([A-Z]+|\?)  fd 3 +read-only +pos 0 +/dev/null\n)")))
        << rows;
    ASSERT_TRUE(std::regex_search(rows, new_row, std::regex(R"((^|\n)[ >]+([A-Z]+|\?)  fd 0 +read-only +pos 0 +/etc/hostname\n)")))
        << rows;
    if (!refused || kernel_has_dupfd_query()) {
        EXPECT_NE(old_row[2], new_row[2]) << rows;
    }
}

INSTANTIATE_TEST_SUITE_P(Kcmp, FdstepUnseen, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Refused" : "Allowed";
                         });

// With -f, a thread that unshares its table (unshare(CLONE_FILES)) has one
// of its own, a copy of its process's, shown under its id: the log it then
// opens is in that table alone, and its end is no process's.
TEST_F(Fdstep, ShowsAThreadsOwnTableAfterUnshare)
{
    dir.write("log", alphabet);
    auto child = run({"-f", "-o", dir.file("frames"), FDSTEP_CASES, "unshare-thread"});
    Result r = child->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(dir.read("out"), "the thread's 3, here closed\n");
    const std::string text = *dir.read("frames");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\n\[pid (\d+)\] openat\(AT_FDCWD, "log", O_RDONLY\) = 3\n)")))
        << text;
    const std::string thread = m[1];
    const size_t at = static_cast<size_t>(m.position(0)) + 1;
    const std::string frame = text.substr(at, text.find("\n[", at) - at);
    const size_t own = frame.find("\n  pid " + thread + "\n");
    ASSERT_NE(own, std::string::npos) << frame;
    EXPECT_TRUE(has_row(frame.substr(own), "  >  [A-Z]+  fd 3 +read-only +pos 0 +log")) << frame;
    EXPECT_EQ(frame.substr(0, own).find(" log\n"), std::string::npos) << frame;
    EXPECT_EQ(text.find("[pid " + thread + "] +++"), std::string::npos) << text;

    // Without -f, the thread's table is not shown: not beside the
    // command's, nor as the command's.
    auto alone = run({"-o", dir.file("alone"), FDSTEP_CASES, "unshare-thread"});
    ASSERT_EQ(alone->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC).run().how(), "exit 0");
    const std::string shown = *dir.read("alone");
    EXPECT_EQ(shown.find(" log\n"), std::string::npos) << shown;
    for (const Frame& frame : frames_of(shown))
        EXPECT_EQ(std::regex_search(frame.rows, std::regex(R"(fd 0 [^\n]*\n(.*\n)*.* fd 0 )")), false)
            << frame.call << "\n" << frame.rows;
}

// With -f, the main thread's unshare(CLONE_FILES) while another thread
// runs: the main thread keeps its id and a copy; the table it left goes on
// under the other's id, where the other opens log and a thread the other
// makes dups it; neither thread's end is a process's. (When their table
// is gone the next frame shows; which comes first, their ends or the main
// thread's next call, is the scheduler's.)
TEST_F(Fdstep, ShowsTheTableALeaderLeftUnderAnotherThread)
{
    dir.write("log", alphabet);
    auto child = run({"-f", "-o", dir.file("frames"), FDSTEP_CASES, "unshare-leader"});
    Result r = child->open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC).run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(dir.read("out"), "the other's 5 and 6, here closed and closed\n");
    const std::string text = *dir.read("frames");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\n\[pid (\d+)\] unshare\(.*\) = 0\n)")))
        << text;
    const std::string leader = m[1];
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\n\[pid (\d+)\] openat\(AT_FDCWD, "log", O_RDONLY\) = 5\n)")))
        << text;
    const std::string other = m[1];
    EXPECT_NE(other, leader);
    auto frame_of = [&text](const std::string& call) {
        const size_t at = text.find("\n" + call + "\n");
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find("\n[", at + 1) - at - 1);
    };
    for (const std::string& call : {"[pid " + other + "] openat(AT_FDCWD, \"log\", O_RDONLY) = 5",
                                    "[pid " + other + "] dup(5) = 6"}) {
        const std::string frame = frame_of(call);
        const size_t own = frame.find("\n  pid " + other + "\n");
        ASSERT_NE(own, std::string::npos) << call << "\n" << text;
        EXPECT_TRUE(has_row(frame.substr(own), call.back() == '5' ? "  >  [A-Z]+  fd 5 +read-only +pos 0 +log"
                                                                  : "  >  [A-Z]+  fd 5 6 +read-only +pos 0 +log"))
            << frame;
        EXPECT_EQ(frame.substr(0, own).find(" log\n"), std::string::npos) << frame;
    }
    EXPECT_EQ(std::regex_search(text, std::regex(R"(\[pid )" + other + R"(\] \+\+\+)")), false) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n\[pid )" + leader + R"(\] \+\+\+ exited with 0 \+\+\+\n$)")))
        << text;
}

// -f -a: a vfork is one line, the parent's, and the child's end its own.
TEST_F(Fdstep, ShowsAVforkOnce)
{
    Result r = run({"-f", "-a", "-o", dir.file("frames"), FDSTEP_CASES, "vfork"})->run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("child (\\d+) ended\n"))) << r.out;
    const std::string child = m[1];
    const std::string text = *dir.read("frames");
    const std::regex made("(^|\n)\\[pid \\d+\\] (vfork|clone|clone3)\\(.*\\) = " + child + "\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), made), std::sregex_iterator()), 1)
        << text;
    EXPECT_NE(text.find("\n[pid " + child + "] +++ exited with 0 +++\n"), std::string::npos) << text;
}

class FdstepRestart : public Fdstep, public testing::WithParamInterface<bool> {};

// A read interrupted by a signal whose handler has SA_RESTART is made
// again: one read returns the byte, after the signal (with -a; a pipe's
// read changes no row), and no exit is taken for a call whose entry was
// not seen.
TEST_P(FdstepRestart, ShowsARestartedRead)
{
    std::vector<std::string> args = {"-o", dir.file("frames"), FDSTEP_CASES, "restart"};
    if (GetParam())
        args.insert(args.begin(), "-a");
    Result r = run(args)->run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    ASSERT_EQ(r.out, "read x after SIGUSR1\n");
    const std::string text = *dir.read("frames");
    const std::vector<Frame> frames = frames_of(text);
    const size_t signal = text.find("\n--- SIGUSR1 ---\n");
    ASSERT_NE(signal, std::string::npos) << text;
    EXPECT_EQ(frames_for(frames, "read(3, \"x\", 1) = 1").size(), GetParam() ? 1U : 0U) << text;
    if (GetParam()) {
        EXPECT_LT(signal, text.find("\nread(3, \"x\", 1) = 1\n")) << text;
    }
    EXPECT_EQ(text.find("syscall_"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Calls, FdstepRestart, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Every" : "Changing";
                         });

class FdstepJob : public Fdstep, public testing::WithParamInterface<int> {};

// A command stopped and then continued alone, as a script does with kill:
// it goes on, and the shell sees the job stopped by that signal and then
// continued, as it would without fdstep.
TEST_P(FdstepJob, GoesOnWhenTheCommandAloneIsContinued)
{
    if (GetParam() != SIGSTOP && variant() == "memcheck")
        GTEST_SKIP() << "under valgrind a program's own raise(SIGTSTP) does not stop it";
    const std::string name = sigabbrev_np(GetParam());
    // It waits for its input once continued, so that the continuing is
    // seen before the end.
    auto child = run({"-o", dir.file("frames"), "sh", "-c",
                      "kill -" + name + " $$; echo continued; read x"});
    child->group().input_open().start();
    int status = 0;
    ASSERT_TRUE(reported(child->pid(), WUNTRACED, status)) << "fdstep did not stop";
    ASSERT_TRUE(WIFSTOPPED(status)) << std::hex << status;
    EXPECT_EQ(WSTOPSIG(status), GetParam());
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);
    ASSERT_EQ(kill(command, SIGCONT), 0);
    ASSERT_TRUE(reported(child->pid(), WCONTINUED, status)) << "fdstep was not continued";
    EXPECT_TRUE(WIFCONTINUED(status)) << std::hex << status;
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, "continued\n");
    const std::string frames = *dir.read("frames");
    EXPECT_NE(frames.find("--- SIG" + name + " ---\n"), std::string::npos) << frames;
    EXPECT_NE(frames.find("--- SIGCONT ---\n"), std::string::npos) << frames;
}

INSTANTIATE_TEST_SUITE_P(Signals, FdstepJob, testing::Values(SIGSTOP, SIGTSTP),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

struct Forwarded {
    int sig;
    bool queued;
};

class FdstepForwards : public Fdstep, public testing::WithParamInterface<Forwarded> {};

// A signal that another process sends to fdstep reaches the command, with
// its value when queued; fdstep ends with the command's status.
TEST_P(FdstepForwards, PassesASignalOn)
{
    if (GetParam().sig == SIGSYS && variant() == "memcheck")
        GTEST_SKIP() << "valgrind takes a SIGSYS that a program is sent for a fault of its own";
    auto child = run({"-o", "/dev/null", FDSTEP_CASES, "signals"});
    child->start();
    ASSERT_EQ(child->output_at_least(6), "ready\n");
    const std::string name = sigabbrev_np(GetParam().sig);
    std::string told = name + " sent\n";
    if (GetParam().queued) {
        sigval value{};
        value.sival_int = 42;
        ASSERT_EQ(sigqueue(child->pid(), GetParam().sig, value), 0);
        told = name + " queued with 42\n";
    } else {
        ASSERT_EQ(kill(child->pid(), GetParam().sig), 0);
    }
    EXPECT_EQ(child->output_at_least(6 + told.size()), "ready\n" + told);
    ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 3");
    EXPECT_EQ(r.out, "ready\n" + told + "TERM sent\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, FdstepForwards,
                         testing::Values(Forwarded{SIGHUP, false}, Forwarded{SIGINT, false},
                                         Forwarded{SIGQUIT, false}, Forwarded{SIGUSR1, false},
                                         Forwarded{SIGUSR2, true}, Forwarded{SIGALRM, false},
                                         Forwarded{SIGVTALRM, false}, Forwarded{SIGPROF, false},
                                         Forwarded{SIGPWR, false}, Forwarded{SIGIO, false},
                                         Forwarded{SIGSYS, false}, Forwarded{SIGCONT, false}),
                         [](const testing::TestParamInfo<Forwarded>& info) {
                             return std::string(sigabbrev_np(info.param.sig)) +
                                    (info.param.queued ? "Queued" : "");
                         });

// What the fixture told of the signals it got, after "ready\n", once it has
// ended at a SIGTERM sent to fdstep.
std::string told_after(Child& child)
{
    EXPECT_EQ(kill(child.pid(), SIGTERM), 0);
    Result r = child.finish();
    EXPECT_EQ(r.how(), "exit 3") << r.err;
    const std::string ready = "ready\n";
    return r.out.rfind(ready, 0) == 0 ? r.out.substr(ready.size()) : "not ready: " + r.out;
}

// A real-time signal sent three times arrives three times, each with its
// value; a SIGTERM sent to fdstep's thread (tgkill) is passed on as what it
// is. Before, the first killed fdstep and the command with it, and the
// second was dropped.
TEST_F(Fdstep, PassesOnEachRealTimeSignalAndATgkill)
{
    auto child = run({"-o", "/dev/null", FDSTEP_CASES, "signals"});
    child->start();
    ASSERT_EQ(child->output_at_least(6), "ready\n");
    std::string expected;
    for (int i = 1; i <= 3; ++i) {
        sigval value{};
        value.sival_int = i;
        ASSERT_EQ(sigqueue(child->pid(), SIGRTMIN + 2, value), 0);
        expected += "RTMIN+2 queued with " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(child->output_at_least(6 + expected.size()), "ready\n" + expected);
    ASSERT_EQ(syscall(SYS_tgkill, child->pid(), child->pid(), SIGTERM), 0);
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 3") << r.err;
    EXPECT_EQ(r.out, "ready\n" + expected + "TERM sent to the thread\n");
}

// A signal sent to the job's whole process group (kill %1, a supervisor)
// reaches the command once, from the group, and is not passed on again.
TEST_F(Fdstep, PassesOnNoSignalThatTheGroupGot)
{
    auto child = run({"-o", "/dev/null", FDSTEP_CASES, "signals"});
    child->group().start();
    ASSERT_EQ(child->output_at_least(6), "ready\n");
    ASSERT_EQ(kill(-child->pid(), SIGUSR1), 0);
    ASSERT_EQ(child->output_at_least(6 + 10), "ready\nUSR1 sent\n");
    // One more, to the pid: the first's copy would have come before it.
    ASSERT_EQ(kill(child->pid(), SIGUSR2), 0);
    ASSERT_EQ(child->output_at_least(6 + 20), "ready\nUSR1 sent\nUSR2 sent\n");
    EXPECT_EQ(told_after(*child), "USR1 sent\nUSR2 sent\nTERM sent\n");
}

// A SIGSEGV sent to the tracer (fdstep's second process) is not a crash of
// the command's: the command runs on, and nothing reaches it.
TEST_F(Fdstep, TakesNoSignalToTheTracerForTheCommands)
{
    if (variant() == "memcheck")
        GTEST_SKIP() << "valgrind takes a SIGSEGV that a program is sent for a fault of its own";
    auto child = run({"-o", "/dev/null", FDSTEP_CASES, "signals"});
    child->start();
    ASSERT_EQ(child->output_at_least(6), "ready\n");
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);
    std::ifstream in("/proc/" + std::to_string(command) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream after(stat.substr(stat.rfind(')') + 2));
    char state = 0;
    pid_t tracer = 0;
    after >> state >> tracer;
    ASSERT_GT(tracer, 0) << stat;
    ASSERT_EQ(kill(tracer, SIGSEGV), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(told_after(*child), "TERM sent\n");
}

// A signal sent in fdstep's first moments, before its command has even
// been executed, is not lost: the command ends by it, as it would have
// untraced. Before, the stop before the execve swallowed it.
TEST_F(Fdstep, PassesOnASignalSentAtOnce)
{
    // The moment that matters comes a millisecond or so after the start:
    // sent at 0 to 6 ms, the signal meets each stage of fdstep's start.
    for (int i = 0; i < 12; ++i) {
        auto child = run({"-o", "/dev/null", "sleep", "5"});
        child->start();
        std::this_thread::sleep_for(std::chrono::microseconds(500 * i));
        ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
        EXPECT_EQ(child->finish().how(), "signal " + std::to_string(SIGTERM)) << "run " << i;
    }
}

// SIGTSTP sent to fdstep stops the job, as it would stop the command; a
// SIGCONT to fdstep continues both.
TEST_F(Fdstep, StopsTheJobAtASigtstp)
{
    if (variant() == "memcheck")
        GTEST_SKIP() << "under valgrind a SIGTSTP does not stop a program";
    auto child = run({"-o", "/dev/null", "sh", "-c", "echo waiting; read x; echo went on"});
    child->group().input_open().start();
    ASSERT_EQ(child->output_at_least(8), "waiting\n");
    ASSERT_EQ(kill(child->pid(), SIGTSTP), 0);
    int status = 0;
    ASSERT_TRUE(reported(child->pid(), WUNTRACED, status)) << "fdstep did not stop";
    ASSERT_TRUE(WIFSTOPPED(status)) << std::hex << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);
    EXPECT_EQ(state_of(command), 't') << "the command runs on";
    ASSERT_EQ(kill(child->pid(), SIGCONT), 0);
    ASSERT_TRUE(reported(child->pid(), WCONTINUED, status)) << "fdstep was not continued";
    child->send("x\n");
    child->end_input();
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, "waiting\nwent on\n");
}

// Started with standard error closed, fdstep does not write its messages
// into the file it opens next (-o took descriptor 2), and the command is
// started without descriptor 2, as fdstep was.
TEST_F(Fdstep, KeepsItsMessagesOutOfItsFilesWithoutStandardError)
{
    if (!have_seccomp())
        GTEST_SKIP() << "no libseccomp to refuse fdstep a call with";
    if (variant() == "memcheck")
        GTEST_SKIP() << "valgrind needs the standard error that this test closes";
    auto child = denied("kcmp", {"-o", dir.file("frames"), "--html", dir.file("page.html"), "sh", "-c",
                                 "test -e /proc/$$/fd/2 && echo open || echo closed"});
    Result r = child->close(2).run();
    EXPECT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, "closed\n");
    const std::string frames = *dir.read("frames");
    EXPECT_EQ(frames.rfind("execve(", 0), 0U) << frames;
    EXPECT_EQ(frames.find("fdstep:"), std::string::npos) << frames;
    EXPECT_EQ(dir.read("page.html")->find("fdstep: cannot"), std::string::npos);
}

// Ctrl-C at the terminal reaches the command once, from the kernel, and
// is not passed on again by fdstep, which the terminal signals too.
TEST_F(Fdstep, DoesNotPassOnTheTerminalsSignals)
{
    auto child = run({"-o", "/dev/null", FDSTEP_CASES, "signals"});
    child->terminal().start();
    ASSERT_EQ(child->output_at_least(7), "ready\r\n");
    child->send("\x03");
    const std::string got = "INT from the kernel\r\n";
    ASSERT_NE(child->output_at_least(7 + got.size()).find(got), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(child->pid(), SIGTERM), 0);
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 3");
    EXPECT_EQ(r.out.find("INT sent"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(got + "TERM sent\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(got), r.out.rfind(got)) << "Ctrl-C came twice: " << r.out;
}

// Killed by the command's signal, under a limit that allows any core,
// fdstep writes none of its own: the command's is the one there is.
TEST_F(Fdstep, EndsByTheCommandsSignalWithoutACore)
{
    SKIP_UNDER_MEMORY_CHECKER();
    rlimit core{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    if (core.rlim_max != RLIM_INFINITY)
        GTEST_SKIP() << "the core size is limited here, to " << core.rlim_max;
    auto child = run({"-o", "/dev/null", "sh", "-c", "kill -QUIT $$"});
    child->limit(RLIMIT_CORE, RLIM_INFINITY);
    Result r = child->run();
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.how();
    EXPECT_EQ(WTERMSIG(r.status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(r.status)) << "fdstep dumped a core";
}

// Started with SIGCHLD ignored, as some launchers start their children,
// fdstep still ends with its command's status; the command has SIGCHLD
// ignored as it was given.
TEST_F(Fdstep, EndsWithTheStatusWhenStartedWithSigchldIgnored)
{
    if (variant() == "memcheck")
        GTEST_SKIP() << "valgrind keeps SIGCHLD for itself: the command would not find it ignored";
    // awk, not a shell, which would set SIGCHLD for itself: status 3 when
    // its SIGCHLD bit (0x10000) is set in what /proc says it ignores.
    const std::string ignoring =
        "/^SigIgn:/ { exit (index(\"13579bdf\", substr($2, length($2) - 4, 1)) ? 3 : 1) }";
    auto child = run({"-o", "/dev/null", "awk", ignoring, "/proc/self/status"});
    Result r = child->ignore(SIGCHLD).run();
    EXPECT_EQ(r.how(), "exit 3") << r.err;
}

// fdstep keeps no copy of the command's standard input and output: closed
// by the command, a pipe's reader sees the end, and its writer no reader.
TEST_F(Fdstep, KeepsNoCopyOfTheCommandsInputAndOutput)
{
    int in[2], out[2], hold[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    Fd in_read(in[0]), in_write(in[1]), out_read(out[0]), out_write(out[1]);
    Fd hold_read(hold[0]), hold_write(hold[1]);
    auto child = run({"-o", "/dev/null", "sh", "-c", "exec <&- >&-; read x <&3"});
    child->give(0, in_read.get()).give(1, out_write.get()).give(3, hold_read.get()).start();
    in_read.reset();
    out_write.reset();
    hold_read.reset();
    pollfd ends[2] = {{out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
    for (pollfd& end : ends) {
        ASSERT_EQ(poll(&end, 1, 60000), 1) << "the pipe is still held";
        EXPECT_TRUE(end.revents & (POLLHUP | POLLERR)) << end.revents;
    }
    char byte;
    EXPECT_EQ(read(out_read.get(), &byte, 1), 0);
    hold_write.reset(); // the command's read ends
    EXPECT_EQ(child->finish().how(), "exit 1");
}

// With -o, fdstep keeps no copy of the command's standard error once the
// command has closed it: a reader of it sees its end then, not when
// fdstep ends. The command still runs at that moment.
TEST_F(Fdstep, LetsGoOfStandardErrorWhenTheCommandHas)
{
    if (variant() == "memcheck")
        GTEST_SKIP() << "valgrind keeps a copy of standard error for its own messages";
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    Fd err_read(err[0]), err_write(err[1]);
    auto child = run({"-o", dir.file("frames"), "sh", "-c", "exec 2>&-; read x"});
    child->give(2, err_write.get()).input_open().start();
    err_write.reset();
    pollfd end{err_read.get(), POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, 60000), 1) << "standard error is still held";
    char byte;
    EXPECT_EQ(read(err_read.get(), &byte, 1), 0);
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);
    EXPECT_EQ(std::string("?Z").find(state_of(command)), std::string::npos)
        << "the command has ended already";
    child->end_input();
    EXPECT_EQ(child->finish().how(), "exit 1");
}

// The job stopped from its group (as Ctrl-Z or kill -TSTP %1 stops it) and
// continued (fg) twice over: each time the command and fdstep stop, and go
// on again.
TEST_F(Fdstep, StopsAndGoesOnAgainAndAgain)
{
    if (variant() == "memcheck")
        GTEST_SKIP() << "under valgrind a SIGTSTP does not stop a program";
    auto child = run({"-o", "/dev/null", "sh", "-c", "echo waiting; read x; echo got $x"});
    child->group().input_open().start();
    ASSERT_EQ(child->output_at_least(8), "waiting\n");
    const pid_t command = command_of(child->pid());
    ASSERT_GT(command, 0);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(kill(-child->pid(), SIGTSTP), 0);
        int status = 0;
        ASSERT_TRUE(reported(child->pid(), WUNTRACED, status)) << "not stopped, round " << round;
        ASSERT_TRUE(WIFSTOPPED(status)) << std::hex << status;
        // The stand-in may be seen stopped a moment before the command is.
        char state = state_of(command);
        for (int i = 0; i < 5000 && state != 't'; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            state = state_of(command);
        }
        EXPECT_EQ(state, 't') << "round " << round;
        ASSERT_EQ(kill(-child->pid(), SIGCONT), 0);
        ASSERT_TRUE(reported(child->pid(), WCONTINUED, status)) << "not continued, round " << round;
    }
    child->send("x\n");
    child->end_input();
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, "waiting\ngot x\n");
}

// A reader of fdstep's frames sees their end when the command ends, though
// a child that it leaves running, unfollowed, is still traced.
TEST_F(Fdstep, EndsItsFramesWithTheCommandNotItsChild)
{
    if (variant() == "memcheck")
        GTEST_SKIP() << "valgrind keeps a copy of standard error for its own messages";
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    Fd err_read(err[0]), err_write(err[1]);
    auto child = run({"sh", "-c", "sleep 60 </dev/null >/dev/null 2>&1 & echo $!"});
    child->give(2, err_write.get()).start();
    err_write.reset();
    Result r = child->finish();
    ASSERT_EQ(r.how(), "exit 0");
    const pid_t sleeper = static_cast<pid_t>(std::stol(r.out));
    pollfd end{err_read.get(), POLLIN, 0};
    std::string frames;
    char buffer[4096];
    for (;;) {
        ASSERT_EQ(poll(&end, 1, 60000), 1) << "the frames do not end";
        const ssize_t n = read(err_read.get(), buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        if (n == 0)
            break;
        frames.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(kill(sleeper, 0), 0) << "the child has ended already";
    kill(sleeper, SIGKILL);
    EXPECT_NE(frames.find("+++ exited with 0 +++\n"), std::string::npos) << frames;
}

// Without -f, a signal sent to the command's child, which is traced
// unseen, reaches it.
TEST_F(Fdstep, LetsASignalReachAChildNotFollowed)
{
    auto child = run({"-o", "/dev/null", "sh", "-c",
                      "sh -c 'trap \"echo got USR1; exit 0\" USR1; echo $$; while :; do sleep 0.01; done'; "
                      "echo parent done"});
    child->start();
    std::string pid_line = child->output_at_least(1);
    for (int i = 0; i < 100 && pid_line.find('\n') == std::string::npos; ++i)
        pid_line = child->output_at_least(pid_line.size() + 1);
    const pid_t inner = static_cast<pid_t>(std::stol(pid_line));
    ASSERT_GT(inner, 0);
    ASSERT_EQ(kill(inner, SIGUSR1), 0);
    Result r = child->finish();
    EXPECT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, std::to_string(inner) + "\ngot USR1\nparent done\n");
}

// Without /proc (here a mount namespace of the test's own, with an empty
// file system over it), fdstep says that it cannot read a table, once, and
// the command runs as it would.
TEST_F(Fdstep, SaysSoWithoutProc)
{
    if (variant() != "")
        GTEST_SKIP() << "the variant's launcher needs /proc itself";
    Child probe("/usr/bin/unshare", dir.path());
    if (probe.wrap({}).arguments({"-m", "sh", "-c", "mount -t tmpfs none /proc"}).run().how() != "exit 0")
        GTEST_SKIP() << "no mount namespace of its own may be made here (unshare -m)";
    Child child("/usr/bin/unshare", dir.path());
    child.wrap({}).arguments({"-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" -o \"$1\" sh -c 'echo ran'",
                              program("fdstep"), dir.file("frames")});
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit 0");
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_TRUE(std::regex_match(r.err, std::regex("fdstep: cannot read /proc/\\d+/fd: No such file or directory "
                                                   "\\(is /proc mounted here\\?\\); no descriptor can be shown\n")))
        << r.err;
}

// -f -a on a program with no C library: every call, the fork once, each
// process's table, exactly.
TEST_F(Fdstep, ShowsEveryCallOfTwoProcesses)
{
    if (std::string(FDSTEP_RAW).empty())
        GTEST_SKIP() << "the fixture without a C library is built for x86-64 alone";
    dir.write("log", alphabet);
    auto child = run({"-f", "-a", "-o", dir.file("frames"), FDSTEP_RAW});
    child->open(0, "/dev/null", O_RDONLY)
        .open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC)
        .open(2, dir.file("errors"), O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(child->run().how(), "exit 0");
    ASSERT_EQ(dir.read("out"), "rstuvwx");
    // Pids as P, the command, and C, its child, in the order they come.
    std::string frames = *dir.read("frames");
    std::map<std::string, std::string> names;
    const std::regex heading(R"((\[pid |  pid )(\d+))");
    for (std::sregex_iterator m(frames.begin(), frames.end(), heading), end; m != end; ++m)
        if (!names.count((*m)[2]))
            names[(*m)[2]] = names.empty() ? "P" : names.size() == 1 ? "C" : std::string((*m)[2]);
    std::string normal;
    const std::regex pid(R"((\[pid |  pid | = )(\d+))");
    auto at = frames.cbegin();
    for (std::sregex_iterator m(frames.begin(), frames.end(), pid), end; m != end; ++m) {
        const std::string number = (*m)[2];
        if (!names.count(number))
            continue;
        normal.append(at, (*m)[2].first);
        normal += names[number];
        at = (*m)[2].second;
    }
    normal.append(at, frames.cend());
    const std::string std_rows = "     A  fd 0               read-only         pos 0     /dev/null\n"
                                 "     B  fd 1               write-only        pos 7     out\n"
                                 "     C  fd 2               write-only        pos 0     errors\n";
    const std::string start_rows = std::regex_replace(std_rows, std::regex("pos 7 "), "pos 0 ");
    auto log = [](const char* mark, const char* fds, int pos) {
        std::string p = std::to_string(pos);
        return std::string(mark) + "D  fd " + fds + std::string(16 - std::string(fds).size(), ' ') +
               "read-only         pos " + p + std::string(6 - p.size(), ' ') + "log\n";
    };
    const std::string expected =
        "[pid P] " + started(FDSTEP_RAW) + "\n  pid P\n" + start_rows +
        "[pid P] rt_sigprocmask(...) = 0\n  pid P\n" + start_rows +
        "[pid P] openat(AT_FDCWD, \"log\", O_RDONLY) = 3\n  pid P\n" + start_rows + log("  >  ", "3", 0) +
        "[pid P] dup(3) = 4\n  pid P\n" + start_rows + log("  >  ", "3 4", 0) +
        "[pid P] lseek(3, 10, SEEK_SET) = 10\n  pid P\n" + start_rows + log("  >  ", "3 4", 10) +
        "[pid P] fork() = C\n  pid P\n" + start_rows + log("     ", "3 4", 10) + "  pid C\n" +
        std::regex_replace(start_rows, std::regex("     ([ABC])  "), "  >  $1  ") + log("  >  ", "3 4", 10) +
        "[pid C] read(4, \"klmnopq\", 7) = 7\n  pid P\n" + start_rows + log("  >  ", "3 4", 17) +
        "  pid C\n" + start_rows + log("  >  ", "3 4", 17) +
        "[pid C] +++ exited with 0 +++\n"
        "[pid P] wait4(...) = C\n  pid P\n" + start_rows + log("     ", "3 4", 17) +
        "[pid P] read(3, \"rstuvwx\", 7) = 7\n  pid P\n" + start_rows + log("  >  ", "3 4", 24) +
        "[pid P] write(1, \"rstuvwx\", 7) = 7\n  pid P\n" +
        std::regex_replace(std_rows, std::regex("     B  "), "  >  B  ") + log("     ", "3 4", 24) +
        "[pid P] close(4) = 0\n  pid P\n" + std_rows + log("  >  ", "3", 24) +
        "[pid P] close(3) = 0\n  pid P\n" + std_rows + log("  -  ", "-", 24) +
        "[pid P] +++ exited with 0 +++\n";
    EXPECT_EQ(normal, expected);
}

} // namespace
} // namespace fdshare
