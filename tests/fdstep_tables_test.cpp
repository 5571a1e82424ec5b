// fdstep's tables against the truth: a fixture makes a table of a given
// shape (many descriptions, copies that only a search can place, a thread
// left alone by its leader, a table shared by clone(CLONE_FILES), odd file
// names) and tells what it holds, as only the process itself can, in one
// write; fdstep's frame of that write must say the same. Then the rows as
// they read: labels past Z and past ZZ, the columns, a chdir, -c, and what
// an open and a dup cost in kcmp calls, and in queries of the command where
// kcmp is refused.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

// A row as fdstep(1) documents it: mark, label, descriptors, access mode,
// position, file; the columns apart by one blank at least.
struct Row {
    char mark = ' ';
    std::string label;
    std::map<int, bool> fds; // descriptor -> close-on-exec
    std::string access;
    long long pos = 0;
    std::string file;
};

const std::regex row_syntax(R"(  ([ >-])  (\S+) +fd((?: \d+(?:\(cloexec\))?)+| -) +)"
                            R"((read-only|write-only|read-write)((?:,append)?(?:,nonblock)?) +)"
                            R"(pos (\d+) +(.*))");

// One process's table in a frame: its heading under -f, its rows, and
// the count of rows -c left out.
struct Table {
    std::string heading;
    std::vector<Row> rows;
    long left_out = 0;
    const Row* of(int fd) const
    {
        for (const Row& row : rows)
            if (row.fds.count(fd))
                return &row;
        return nullptr;
    }
};

struct Frame {
    std::string call;
    std::vector<Table> tables;
    std::vector<std::string> unparsed; // indented lines that are no row
};

std::vector<Frame> frames_of(const std::string& text)
{
    std::vector<Frame> frames;
    std::istringstream in(text);
    const std::regex heading(R"(  pid \d+.*)");
    const std::regex left_out(R"(     \.\.\. (\d+) unchanged)");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != ' ' || frames.empty()) {
            frames.push_back({line, {}, {}});
            continue;
        }
        Frame& f = frames.back();
        std::smatch m;
        if (std::regex_match(line, heading)) {
            f.tables.push_back({line, {}, 0});
            continue;
        }
        if (f.tables.empty())
            f.tables.push_back({});
        if (std::regex_match(line, m, left_out)) {
            f.tables.back().left_out = std::stol(m[1]);
        } else if (std::regex_match(line, m, row_syntax)) {
            Row row;
            row.mark = m.str(1)[0];
            row.label = m[2];
            std::istringstream fds(m[3]);
            for (std::string word; fds >> word;)
                if (word != "-")
                    row.fds[std::stoi(word)] = word.find("(cloexec)") != std::string::npos;
            row.access = m.str(4) + m.str(5);
            row.pos = std::stoll(m[6]);
            row.file = m[7];
            f.tables.back().rows.push_back(row);
        } else {
            f.unparsed.push_back(line);
        }
    }
    return frames;
}

// What the fixture says of one descriptor.
struct Truth {
    int fd = 0;
    int same = 0;
    long long pos = 0;
    unsigned flags = 0;
    bool cloexec = false;
    std::string file;
};

std::vector<Truth> truth_of(const std::string& out)
{
    std::vector<Truth> truth;
    std::istringstream in(out);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "truth");
    const std::regex syntax(R"(fd (\d+) same (\d+) pos (\d+) flags (0?[0-7]*) cloexec ([01]) file ([0-9a-f]*))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, syntax)) {
            ADD_FAILURE() << "not a truth: " << line;
            continue;
        }
        std::string file;
        for (size_t i = 0; i + 1 < m.str(6).size(); i += 2)
            file += static_cast<char>(std::stoi(m.str(6).substr(i, 2), nullptr, 16));
        truth.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoll(m[3]),
                         static_cast<unsigned>(std::stoul(m[4], nullptr, 8)), m[5] == "1", file});
    }
    return truth;
}

// The access column for status flags, as fdstep(1) names them.
std::string access_of(unsigned flags)
{
    const unsigned mode = flags & O_ACCMODE;
    std::string text = mode == O_RDONLY ? "read-only" : mode == O_WRONLY ? "write-only" : "read-write";
    if (flags & O_APPEND)
        text += ",append";
    if (flags & O_NONBLOCK)
        text += ",nonblock";
    return text;
}

// The table of the frame whose call is the fixture's write of its truth.
const Table* truth_frame(const std::vector<Frame>& frames, const std::string& heading = "")
{
    for (const Frame& f : frames) {
        if (f.call.find("write(1, \"truth\\n") == std::string::npos)
            continue;
        EXPECT_EQ(f.unparsed, std::vector<std::string>{}) << f.call;
        for (const Table& t : f.tables)
            if (heading.empty() || t.heading.rfind(heading, 0) == 0)
                return &t;
    }
    return nullptr;
}

// Every descriptor in the frame as the fixture has it, and no other: the
// ones that kcmp groups on one label and the others on labels of their
// own; each position, mode, close-on-exec and file. A file under dir is
// shown relative to it; shown gives what a name reads as, where it is not
// its own text. The frame is the write's: standard output has moved on by
// written bytes.
void expect_truth(const Table& table, const std::vector<Truth>& truth, const std::string& dir,
                  size_t written, const std::map<std::string, std::string>& shown = {})
{
    std::set<int> fds;
    for (const Row& row : table.rows) {
        EXPECT_NE(row.label, "?") << row.file;
        EXPECT_NE(row.mark, '-');
        for (const auto& [fd, cloexec] : row.fds)
            fds.insert(fd);
    }
    std::set<int> told;
    std::map<int, std::string> label_of_same;
    std::map<std::string, int> same_of_label;
    for (const Truth& t : truth) {
        told.insert(t.fd);
        const Row* row = table.of(t.fd);
        if (!row) {
            ADD_FAILURE() << "fd " << t.fd << " is not in the frame";
            continue;
        }
        auto [label, first] = label_of_same.try_emplace(t.same, row->label);
        EXPECT_EQ(row->label, label->second) << "fd " << t.fd << " is on fd " << t.same << "'s description";
        auto [same, fresh] = same_of_label.try_emplace(row->label, t.same);
        EXPECT_EQ(same->second, t.same) << "fd " << t.fd << " and fd " << same->second
                                        << " are on different descriptions, yet labelled alike";
        EXPECT_EQ(row->pos, t.pos + (t.fd == 1 ? static_cast<long long>(written) : 0)) << "fd " << t.fd;
        EXPECT_EQ(row->access, access_of(t.flags)) << "fd " << t.fd;
        EXPECT_EQ(row->fds.at(t.fd), t.cloexec) << "fd " << t.fd;
        std::string file = t.file;
        if (file.rfind(dir + "/", 0) == 0)
            file = file.substr(dir.size() + 1);
        auto named = shown.find(file);
        EXPECT_EQ(row->file, named == shown.end() ? file : named->second) << "fd " << t.fd;
    }
    EXPECT_EQ(fds, told) << "the frame's descriptors are not the process's";
}

class FdstepTables : public testing::Test {
protected:
    void SetUp() override
    {
        if (variant() == "arm64")
            GTEST_SKIP() << "qemu-user emulates no ptrace: fdstep cannot trace under emulation";
        dir.write("log", "abcdefghijklmnopqrstuvwxyz\n");
    }

    // fdstep with the fixture's standard output on the file "out", where
    // it tells its truth.
    Result fdstep(std::vector<std::string> args)
    {
        Child child(program("fdstep"), dir.path());
        child.open(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
        return child.arguments(args).run();
    }

    std::string frames() { return dir.read("frames").value_or(""); }
    std::string out() { return dir.read("out").value_or(""); }

    TempDir dir;
};

struct Shape {
    const char* name;
    std::vector<std::string> words; // the fixture's; "log" is the test's file
    bool follow;
    const char* heading; // the table that wrote the truth, under -f
};

class FdstepTruth : public FdstepTables, public testing::WithParamInterface<Shape> {};

// fdstep's frame of the fixture's truth says what the fixture says.
TEST_P(FdstepTruth, TellsWhatTheProcessKnows)
{
    std::vector<std::string> args = {"-o", dir.file("frames")};
    if (GetParam().follow)
        args.push_back("-f");
    args.push_back(FDSTEP_TRUTH);
    for (const std::string& word : GetParam().words)
        args.push_back(word == "log" ? dir.file("log") : word);
    Result r = fdstep(args);
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Frame> f = frames_of(frames());
    const Table* table = truth_frame(f, GetParam().heading);
    ASSERT_TRUE(table) << frames();
    expect_truth(*table, truth_of(out()), dir.path(), out().size());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FdstepTruth,
    testing::Values(
        // More descriptions than letters, each at a position of its own.
        Shape{"ManyDescriptions", {"many", "40", "log"}, false, ""},
        // Copies that no dup made: only the search of the kernel's order
        // finds the description each belongs to, wherever it lies in it.
        Shape{"CopiesOnlyASearchFinds", {"passed", "40", "log"}, false, ""},
        // A number read before, given to other descriptions: what each
        // is now, not what the number referred to when it was read.
        Shape{"NumberReused", {"reused", "log"}, false, ""},
        // Removed while open: the kernel's " (deleted)".
        Shape{"UnlinkedFile", {"unlinked", "log"}, false, ""},
        // The main thread gone: the table read through the one that works.
        Shape{"LeaderExitsFirst", {"leader", "log"}, true, "  pid "},
        // One table for both: the child's descriptor is the parent's too.
        Shape{"SharedTable", {"files", "log"}, true, "  pid "}),
    [](const testing::TestParamInfo<Shape>& info) { return info.param.name; });

// A table shared by clone(CLONE_FILES) is one table, headed by both
// processes; the child's open is in it, and so the parent's dup and close
// of the child's descriptor are frames of their own.
TEST_F(FdstepTables, KeepsOneTableForCloneFiles)
{
    Result r = fdstep({"-f", "-o", dir.file("frames"), FDSTEP_TRUTH, "files", dir.file("log")});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string text = frames();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\[pid (\d+)\] clone\([^\n]*\) = (\d+)\n)")))
        << text;
    const std::string parent = m[1], child = m[2];
    const std::vector<Frame> f = frames_of(text);
    bool opened = false, duplicated = false, closed = false;
    for (const Frame& frame : f) {
        if (frame.call.rfind("[pid " + child + "] openat(", 0) == 0) {
            ASSERT_EQ(frame.tables.size(), 1U) << text;
            EXPECT_EQ(frame.tables[0].heading, "  pid " + parent + " " + child + " (one table)");
            const Row* row = frame.tables[0].of(3);
            ASSERT_TRUE(row) << text;
            EXPECT_EQ(row->mark, '>');
            opened = true;
        }
        if (frame.call == "[pid " + parent + "] dup(3) = 4") {
            ASSERT_EQ(frame.tables.size(), 1U) << text;
            EXPECT_EQ(frame.tables[0].heading, "  pid " + parent);
            const Row* row = frame.tables[0].of(4);
            ASSERT_TRUE(row) << text;
            EXPECT_EQ(row->fds, (std::map<int, bool>{{3, false}, {4, false}})) << text;
            EXPECT_EQ(row->pos, 3);
            duplicated = true;
        }
        if (duplicated && frame.call == "[pid " + parent + "] close(3) = 0") {
            const Row* row = frame.tables.at(0).of(4);
            ASSERT_TRUE(row) << text;
            EXPECT_EQ(row->fds, (std::map<int, bool>{{4, false}}));
            closed = true;
        }
    }
    EXPECT_TRUE(opened && duplicated && closed) << text;
}

// A descriptor sent to another process over a socket (SCM_RIGHTS) is, in
// the frame of the receiver's truth, what the receiver says it is, and on
// the sender's very description: the same label in both tables, at the
// position the receiver moved it to.
TEST_F(FdstepTables, ShowsADescriptorSentToAnotherProcess)
{
    Result r = fdstep({"-f", "-o", dir.file("frames"), FDSTEP_TRUTH, "sent", "log"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string text = frames();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\[pid (\d+)\] (?:fork|clone3?)\([^\n]*\) = (\d+)\n)")))
        << text;
    const std::string parent = m[1], child = m[2];
    const std::vector<Frame> f = frames_of(text);
    const Frame* told = nullptr;
    for (const Frame& frame : f)
        if (frame.call.rfind("[pid " + child + "] write(1, \"truth\\n", 0) == 0)
            told = &frame;
    ASSERT_TRUE(told) << text;
    auto table_of = [told](const std::string& pid) -> const Table* {
        for (const Table& t : told->tables)
            if (t.heading == "  pid " + pid)
                return &t;
        return nullptr;
    };
    const Table* receiver = table_of(child);
    const Table* sender = table_of(parent);
    ASSERT_TRUE(receiver && sender) << text;
    expect_truth(*receiver, truth_of(out()), dir.path(), out().size());
    auto log_of = [](const Table& t) -> const Row* {
        for (const Row& row : t.rows)
            if (row.file == "log" && !row.fds.empty())
                return &row;
        return nullptr;
    };
    const Row* received = log_of(*receiver);
    const Row* sent = log_of(*sender);
    ASSERT_TRUE(received && sent) << text;
    EXPECT_EQ(received->label, sent->label) << text;
    EXPECT_EQ(received->pos, 10);
    EXPECT_EQ(sent->pos, 10) << text;
}

// A process that shared its table and executes a program gets a copy of
// its own: from its execve on, the two tables are shown apart, and the
// parent's close is in the parent's alone.
TEST_F(FdstepTables, ShowsATableSharedNoMoreAfterAnExec)
{
    Result r = fdstep({"-f", "-o", dir.file("frames"), FDSTEP_TRUTH, "leaves", dir.file("log"), "/bin/true"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string text = frames();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(\[pid (\d+)\] clone\([^\n]*\) = (\d+)\n)")))
        << text;
    const std::string parent = m[1], child = m[2];
    bool executed = false, closed = false;
    for (const Frame& frame : frames_of(text)) {
        if (frame.call.rfind("[pid " + child + "] execve(", 0) == 0) {
            std::vector<std::string> headings;
            for (const Table& t : frame.tables)
                headings.push_back(t.heading);
            EXPECT_EQ(headings, (std::vector<std::string>{"  pid " + parent, "  pid " + child}))
                << text;
            executed = true;
        }
        if (executed && frame.call == "[pid " + parent + "] close(3) = 0") {
            ASSERT_EQ(frame.tables.size(), 1U) << text;
            EXPECT_EQ(frame.tables[0].heading, "  pid " + parent);
            ASSERT_EQ(frame.tables[0].rows.size(), 4U) << text;
            EXPECT_EQ(frame.tables[0].rows.back().mark, '-');
            closed = true;
        }
    }
    EXPECT_TRUE(executed && closed) << text;
}

// A parent and a child open and close one file hundreds of times at once:
// each comparison goes through a descriptor that still holds, so no row is
// ever ?, and every opening is a description of its own.
TEST_F(FdstepTables, NeverGuessesWhileTwoProcessesRace)
{
    for (int round = 0; round < 3; ++round) {
        Result r = fdstep({"-f", "-o", dir.file("frames"), FDSTEP_TRUTH, "race", "300", dir.file("log")});
        ASSERT_EQ(r.how(), "exit 0") << r.err;
        const std::vector<Frame> f = frames_of(frames());
        std::set<std::string> labels;
        int opens = 0, unknown = 0;
        const std::regex open(R"(\[pid (\d+)\] openat\(AT_FDCWD, "[^"]*", O_RDONLY\) = (\d+))");
        for (const Frame& frame : f) {
            for (const Table& t : frame.tables)
                for (const Row& row : t.rows)
                    unknown += row.label == "?";
            std::smatch m;
            if (!std::regex_match(frame.call, m, open) ||
                frame.tables.empty())
                continue;
            for (const Table& t : frame.tables) {
                if (t.heading != "  pid " + m.str(1))
                    continue;
                const Row* row = t.of(std::stoi(m[2]));
                ASSERT_TRUE(row) << frame.call;
                EXPECT_EQ(row->mark, '>') << frame.call;
                EXPECT_TRUE(labels.insert(row->label).second)
                    << row->label << " given twice, at " << frame.call;
                ++opens;
            }
        }
        EXPECT_EQ(unknown, 0) << "rows shown as ?";
        EXPECT_GE(opens, 600);
    }
}

// Labels go A to Z, then AA, AB, ... ZZ, then AAA: the 27th is AA. Past
// two letters a row still parses: the label never runs into "fd".
TEST_F(FdstepTables, LabelsPastZAndZZ)
{
    Result r = fdstep({"-o", dir.file("frames"), "-P", "log", FDSTEP_TRUTH, "many", "710", dir.file("log")});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::vector<Frame> f = frames_of(frames());
    const Table* table = nullptr;
    for (const Frame& frame : f)
        if (frame.call == "lseek(712, 709, SEEK_SET) = 709" && !frame.tables.empty())
            table = &frame.tables[0];
    ASSERT_TRUE(table);
    ASSERT_EQ(table->rows.size(), 710U);
    const std::map<int, std::string> expected = {{0, "A"},    {25, "Z"},   {26, "AA"},
                                                 {27, "AB"},  {51, "AZ"},  {52, "BA"},
                                                 {701, "ZZ"}, {702, "AAA"}, {709, "AAH"}};
    for (const auto& [n, label] : expected) {
        const Row* row = table->of(3 + n);
        ASSERT_TRUE(row) << n;
        EXPECT_EQ(row->label, label) << "description " << n + 1;
        EXPECT_EQ(row->pos, n);
    }
    EXPECT_NE(frames().find("\n     AAA fd 705 "), std::string::npos);
}

// Control bytes in a name are escaped as in a call line: an escape
// sequence never reaches the terminal, a newline never splits a row. A
// backslash is doubled, UTF-8 letters are the name's own.
TEST_F(FdstepTables, EscapesControlBytesInNames)
{
    const std::string odd = "clear\033[2J\nsplit\t\\7";
    const std::string word = "журнал";
    dir.write(odd, "");
    dir.write(word, "");
    Result r = fdstep({"-o", dir.file("frames"), FDSTEP_TRUTH, "names", dir.file(odd), dir.file(word)});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string text = frames();
    EXPECT_EQ(text.find('\033'), std::string::npos);
    const std::vector<Frame> f = frames_of(text);
    const Table* table = truth_frame(f);
    ASSERT_TRUE(table) << text;
    expect_truth(*table, truth_of(out()), dir.path(), out().size(),
                 {{odd, "clear\\33[2J\\nsplit\\t\\\\7"}});
}

// A file is shown relative to the working directory only when it lies
// under it: one in a sibling directory whose name begins with the working
// directory's own (a, and ab/f) is shown by its whole path. A backslash in
// a name is doubled, so that it cannot be read as an escape.
TEST_F(FdstepTables, ShowsASiblingDirectorysFileByItsWholePath)
{
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("ab").c_str(), 0777), 0);
    dir.write("ab/f", "");
    dir.write("a/back\\slash", "");
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path().c_str(), real));
    Child child(program("fdstep"), dir.file("a"));
    Result r = child.arguments({"-o", dir.file("frames"), "sh", "-c", "exec 3<../ab/f 4<'back\\slash'"})
                   .run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::vector<Frame> f = frames_of(frames());
    auto opened = std::find_if(f.begin(), f.end(), [](const Frame& frame) {
        return frame.call.rfind("openat(AT_FDCWD, \"back", 0) == 0;
    });
    ASSERT_NE(opened, f.end()) << frames();
    const Table& table = opened->tables.at(0);
    ASSERT_TRUE(table.of(3) && table.of(4)) << frames();
    EXPECT_EQ(table.of(3)->file, std::string(real) + "/ab/f");
    EXPECT_EQ(table.of(4)->file, "back\\\\slash");
}

// A chdir marks the rows whose file reads otherwise against the new
// directory, and only those: out and log, shown by their names and then
// by their full paths, but not /dev/null; a chdir that changes no row's text makes no
// frame.
TEST_F(FdstepTables, MarksOnlyTheRowsAChdirRenames)
{
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0777), 0);
    Result r = fdstep({"-o", dir.file("frames"), "sh", "-c", "exec 3<log 4</dev/null; cd sub; cd /"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::vector<Frame> f = frames_of(frames());
    std::vector<std::string> marked;
    for (const Frame& frame : f) {
        if (frame.call.rfind("chdir(", 0) != 0)
            continue;
        std::string rows;
        for (const Row& row : frame.tables.at(0).rows)
            if (row.mark == '>')
                rows += (rows.empty() ? "" : " ") + row.file;
        marked.push_back(frame.call + ": " + rows);
    }
    // A shell may name the directory by its full path. The second chdir
    // changes no row: it has no frame.
    ASSERT_EQ(marked.size(), 1U) << frames();
    EXPECT_EQ(marked[0].substr(marked[0].find(": ")), ": " + dir.file("out") + " " + dir.file("log"))
        << frames();
}

// -c: only the rows a call marked or made gone, and how many it left out;
// the first frame whole.
TEST_F(FdstepTables, ShowsOnlyWhatChangedWithDashC)
{
    Child child(program("fdstep"), dir.path());
    child.arguments({"-c", "-o", dir.file("frames"), std::string(FDSHARE_BIN_DIR) + "/readlog"})
        .open(0, "/dev/null", O_RDONLY)
        .open(1, "/dev/null", O_WRONLY)
        .open(2, "/dev/null", O_WRONLY);
    ASSERT_EQ(child.run().how(), "exit 0");
    const std::string text = frames();
    // The table the command starts with is whole.
    const std::string start = "     A  fd 0               read-only         pos 0     /dev/null\n"
                              "     B  fd 1               write-only        pos 0     /dev/null\n"
                              "     C  fd 2               write-only        pos 0     /dev/null\n";
    EXPECT_EQ(text.substr(text.find('\n') + 1, start.size()), start) << text;
    const size_t from = text.find("\nopenat(AT_FDCWD, \"log\"");
    ASSERT_NE(from, std::string::npos) << text;
    EXPECT_EQ(text.substr(from + 1),
              "openat(AT_FDCWD, \"log\", O_RDONLY) = 3\n"
              "  >  D  fd 3               read-only         pos 0     log\n"
              "     ... 3 unchanged\n"
              "dup(3) = 4\n"
              "  >  D  fd 3 4             read-only         pos 0     log\n"
              "     ... 3 unchanged\n"
              "openat(AT_FDCWD, \"log\", O_RDONLY) = 5\n"
              "  >  E  fd 5               read-only         pos 0     log\n"
              "     ... 4 unchanged\n"
              "lseek(3, 10, SEEK_SET) = 10\n"
              "  >  D  fd 3 4             read-only         pos 10    log\n"
              "     ... 4 unchanged\n"
              "read(3, \"klmnopq\", 7) = 7\n"
              "  >  D  fd 3 4             read-only         pos 17    log\n"
              "     ... 4 unchanged\n"
              "read(4, \"rstuvwx\", 7) = 7\n"
              "  >  D  fd 3 4             read-only         pos 24    log\n"
              "     ... 4 unchanged\n"
              "read(5, \"abcdefg\", 7) = 7\n"
              "  >  E  fd 5               read-only         pos 7     log\n"
              "     ... 4 unchanged\n"
              "close(3) = 0\n"
              "  >  D  fd 4               read-only         pos 24    log\n"
              "     ... 4 unchanged\n"
              "close(4) = 0\n"
              "  -  D  fd -               read-only         pos 24    log\n"
              "     ... 4 unchanged\n"
              "close(5) = 0\n"
              "  -  E  fd -               read-only         pos 7     log\n"
              "     ... 3 unchanged\n"
              "+++ exited with 0 +++\n");
}

// The first child of a process, once it has one.
pid_t child_of(pid_t pid)
{
    const std::string children =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    for (int tries = 0; tries < 10000; ++tries) {
        pid_t child = 0;
        std::ifstream in(children);
        if (in >> child)
            return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Who traces a process: TracerPid of its status.
pid_t tracer_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(10)));
    return 0;
}

// fdstep's tracer (fdstep's child) watched by strace from before the
// first open of FDSTEP_TRUTH copies 200: 200 descriptions opened, 3 to
// 202, and each duplicated once, 203 to 402. The calls strace saw, or
// nothing when it could not attach here. launcher goes before fdstep.
std::optional<std::string> watch_copies(const TempDir& dir, const std::string& calls,
                                        const std::vector<std::string>& launcher = {})
{
    std::vector<std::string> words = launcher;
    words.insert(words.end(), {program("fdstep"), "-o", "/dev/null", FDSTEP_TRUTH, "copies", "200",
                               dir.file("log")});
    Child fdstep(words.front(), dir.path());
    fdstep.wrap({}).arguments(std::vector<std::string>(words.begin() + 1, words.end()))
        .input_open()
        .open(1, "/dev/null", O_WRONLY);
    fdstep.start();
    const pid_t tracer = child_of(fdstep.pid());
    EXPECT_GT(tracer, 0);
    if (tracer <= 0)
        return std::nullopt;
    Child strace(STRACE, dir.path());
    strace.wrap({}).arguments({"-e", "trace=" + calls, "-o", dir.file("calls"), "-p",
                               std::to_string(tracer)});
    strace.start();
    bool watched = false;
    for (int tries = 0; tries < 10000 && !watched; ++tries) {
        watched = tracer_of(tracer) > 0;
        if (!watched)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fdstep.end_input();
    EXPECT_EQ(fdstep.finish().how(), "exit 0");
    strace.finish();
    if (!watched)
        return std::nullopt;
    return dir.read("calls").value_or("");
}

// An open makes a description of its own and a dup shares its source's:
// the call tells, and neither costs a kcmp, however many descriptions the
// table holds. Nor is the file's name read again for each open: the first
// open of log (descriptor 3) reads it, the others of the same name open a
// file of that name.
TEST_F(FdstepTables, AsksNoKcmpForAnOpenOrADup)
{
    if (std::string(STRACE).empty())
        GTEST_SKIP() << "no strace (Debian package strace) to count fdstep's calls with";
    const std::optional<std::string> calls = watch_copies(dir, "kcmp,readlinkat");
    if (HasFailure())
        return;
    if (!calls)
        GTEST_SKIP() << "strace may not attach to fdstep here";
    // Standard input, output and error are compared once, at the start.
    const std::regex kcmp(R"(kcmp\(\d+, \d+, KCMP_FILE, (\d+), (\d+)\) +=)");
    for (std::sregex_iterator m(calls->begin(), calls->end(), kcmp), end; m != end; ++m)
        EXPECT_LT(std::stoi((*m)[1]), 3) << m->str();
    const std::regex readlink(R"re(readlinkat\(\d+, "(\d+)", "([^"]*)")re");
    bool log = false;
    for (std::sregex_iterator m(calls->begin(), calls->end(), readlink), end; m != end; ++m) {
        log = log || (*m)[2].str() == dir.file("log");
        EXPECT_LT(std::stoi((*m)[1]), 4) << m->str();
    }
    EXPECT_TRUE(log) << "log's name never read:\n" << calls->substr(0, 2000);
}

// Where kcmp is refused, the command itself is asked which descriptors
// share a description, by a call run in it: not for an open, nor for a
// dup, which the call tells. Each query sets the command's registers.
TEST_F(FdstepTables, AsksTheCommandNothingForAnOpenOrADupWhereKcmpIsRefused)
{
    if (std::string(STRACE).empty())
        GTEST_SKIP() << "no strace (Debian package strace) to count fdstep's calls with";
    if (std::string(FDSTEP_DENY).empty())
        GTEST_SKIP() << "no libseccomp (Debian package libseccomp-dev) to refuse fdstep kcmp with";
    const std::optional<std::string> calls =
        watch_copies(dir, "ptrace", {FDSTEP_DENY, "container"});
    if (HasFailure())
        return;
    if (!calls)
        GTEST_SKIP() << "strace may not attach to fdstep here";
    EXPECT_NE(calls->find("ptrace(PTRACE_GET_SYSCALL_INFO"), std::string::npos)
        << "strace saw no stop: " << calls->substr(0, 2000);
    for (const char* setting : {"PTRACE_SETREGS", "PTRACE_SETREGSET"})
        EXPECT_EQ(calls->find(std::string("ptrace(") + setting + ","), std::string::npos)
            << calls->substr(0, 2000);
}

// A command that makes itself not dumpable hides its table from a tracer
// without CAP_SYS_PTRACE: fdstep says so once, and shows nothing it cannot
// read. As root, fdstep is run as nobody for this.
TEST_F(FdstepTables, SaysOnceWhenATableIsHidden)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::vector<std::string> words = {program("fdstep"), "-o", dir.file("frames"), FDSTEP_TRUTH,
                                      "hidden", dir.file("log")};
    std::string launcher = words[0];
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "no setpriv (Debian package util-linux) to run fdstep as nobody with";
        launcher = "/usr/bin/setpriv";
        words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        words.erase(words.begin());
    }
    Child child(launcher, dir.path());
    Result r = child.wrap({}).arguments(words).open(1, "/dev/null", O_WRONLY).run();
    if (r.how() == "exit 126")
        GTEST_SKIP() << "nobody may not run the fixture from this build directory: " << r.err;
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_TRUE(std::regex_match(r.err, std::regex("fdstep: cannot read the table of process \\d+: "
                                                   "Permission denied \\(a process that is not "
                                                   "dumpable hides it from a tracer without "
                                                   "CAP_SYS_PTRACE\\); its rows are shown as they "
                                                   "were last read\n")))
        << r.err;
    const std::string text = frames();
    EXPECT_EQ(text.find(" log\n"), std::string::npos) << "a row it could not read: " << text;
    // Nor a row of what the open told alone, without its file.
    EXPECT_FALSE(std::regex_search(text, std::regex(R"(pos \d+ *\n)"))) << text;
    EXPECT_NE(text.find("+++ exited with 0 +++\n"), std::string::npos) << text;
}

// Made dumpable again, the command's table is read whole at its next call:
// the frame of its last dup shows the three descriptors of the one
// description, the two made while it was hidden with it.
TEST_F(FdstepTables, ReadsATableAgainOnceItIsShown)
{
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::vector<std::string> words = {program("fdstep"), "-o", dir.file("frames"), FDSTEP_TRUTH,
                                      "hidden-then-shown", dir.file("log")};
    std::string launcher = words[0];
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "no setpriv (Debian package util-linux) to run fdstep as nobody with";
        launcher = "/usr/bin/setpriv";
        words.insert(words.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
    } else {
        words.erase(words.begin());
    }
    Child child(launcher, dir.path());
    Result r = child.wrap({}).arguments(words).open(1, "/dev/null", O_WRONLY).run();
    if (r.how() == "exit 126")
        GTEST_SKIP() << "nobody may not run the fixture from this build directory: " << r.err;
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string text = frames();
    const std::regex dup(R"((^|\n)dup\(\d+\) = \d+\n((  .*\n)*))");
    std::string last;
    for (std::sregex_iterator it(text.begin(), text.end(), dup), end; it != end; ++it)
        last = (*it)[0];
    ASSERT_FALSE(last.empty()) << text;
    EXPECT_TRUE(std::regex_search(last, std::regex(R"(\n  >  [A-Z]+  fd 3 4 5 +read-only .* log\n)"))) << last;
}

// --dot into the directory of an earlier run: the graphs are the new
// run's.
TEST_F(FdstepTables, DrawsIntoTheDirectoryOfAnEarlierRun)
{
    for (const char* name : {"readlog", "writelog"}) {
        Child child(program("fdstep"), dir.path());
        child.arguments({"-o", "/dev/null", "--dot", dir.file("graphs"), std::string(FDSHARE_BIN_DIR) + "/" + name})
            .input("x\n")
            .open(1, "/dev/null", O_WRONLY);
        ASSERT_EQ(child.run().how(), "exit 0") << name;
        const std::string first = dir.read("graphs/0001.dot").value_or("");
        EXPECT_NE(first.find(std::string("/") + name + "\\\", ["), std::string::npos) << first;
    }
}

} // namespace
} // namespace fdshare
