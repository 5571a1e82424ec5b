// fdquiz as a student and a teacher use it: the questions asked at a real
// terminal, an answer file checked, a sheet written and graded, and the
// bad inputs, each with its message and exit status.
#include "harness.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

// Runs fdquiz to its end in dir with plain arguments, so relative names in args, such as
// "right.txt" or "class", mean files the test put in that directory. Tests that need a terminal, a
// signal, a limit or a wrapper build their own Child instead.
Result fdquiz(const TempDir& dir, const std::vector<std::string>& args)
{
    Child c(program("fdquiz"), dir.path());
    c.arguments(args);
    return c.run();
}

// The answers of the key that -c prints, one a question.
std::vector<std::string> key(const std::string& seed, const std::string& level)
{
    TempDir dir;
    const Result r = fdquiz(dir, {"-s", seed, "-l", level, "-c", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    std::vector<std::string> answers;
    const size_t from = r.out.find("\nAnswers:\n");
    if (from == std::string::npos)
        return answers;
    std::istringstream in(r.out.substr(from));
    std::string line;
    static const std::regex numbered(R"(  *\d+\. (.*))");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, numbered))
            answers.push_back(m[1]);
    }
    return answers;
}

// Lists a directory without "." and "..". The list is sorted because readdir promises no order, so
// callers can compare it with a sorted list. A directory that cannot be opened gives an empty
// list, the same as an empty one.
std::vector<std::string> names_in(const std::string& path)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Level 1, seed 1: five questions, the second which descriptors share a
// description after step 3, a second open of the file that 3 has open:
// none do.
TEST(FdquizAtATerminal, SaysRightAndWrongShowsTheFrameAndAsksAgainOnAMalformedAnswer)
{
    const auto answers = key("1", "1");
    ASSERT_EQ(answers.size(), 5u);
    ASSERT_EQ(answers[1], "-");
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "1", "--lang", "en"}).terminal(true);
    c.start();
    ASSERT_TRUE(c.waits_for_input());
    c.send(answers[0] + "\n");
    ASSERT_TRUE(c.waits_for_input());
    c.send("3 and 4\n"); // not groups
    ASSERT_TRUE(c.waits_for_input());
    c.send("4 3\n"); // a group, and wrong
    ASSERT_TRUE(c.waits_for_input());
    c.send("\x04"); // end of input at the start of a line
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_NE(r.out.find("Question 1 of 5: What bytes does the read of step 2 return?\r\n> "),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Right.\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("That answer cannot be read (only descriptor numbers, spaces and | are "
                         "allowed, or - alone): groups of descriptors that share a description, such "
                         "as 3 4 | 5 6, or - when none share is expected. Try again.\r\n> "),
              std::string::npos) << r.out;
    // The frame of step 3, in fdstep's form: the call with its result and
    // the sentence on what it did, then each open file description of the
    // process, the call's marked. The rule of the answer, that every open
    // makes a new description, is the sentence's, and is not said again.
    EXPECT_NE(r.out.find("Wrong: the answer is -.\r\n"
                         "open(\"notes\", O_RDONLY) = 4\r\n"
                         "  # a second open of notes makes a new open file description (B), with its "
                         "own position\r\n"
                         "     names: a = 3, b = 4\r\n"
                         "     A  fd 3               read-only         pos 7     notes\r\n"
                         "  >  B  fd 4               read-only         pos 0     notes\r\n"
                         "\r\nQuestion 3 of 5: "),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("End of input. Score: 1 of 5.\r\n"), std::string::npos) << r.out;
}

// Level 3, seed 5: the parent's frame after a dup, b marked close-on-exec
// and d opened with O_APPEND; then, after the parent's lseek, the child's
// table, which shares a's description, each with the names of its
// descriptors.
TEST(FdquizAtATerminal, NamesTheDescriptorsOfEachProcessInTheFrame)
{
    if (variant() == "arm64")
        GTEST_SKIP() << "the emulator cannot execve an arm64 program";
    const auto answers = key("5", "3");
    ASSERT_EQ(answers.size(), 6u);
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "5", "-l", "3", "--lang", "en"}).terminal(true);
    c.start();
    for (const std::string& a : {std::string("\"zz\""), std::string("3 5"), answers[2], std::string("99"),
                                 std::string("99")}) {
        ASSERT_TRUE(c.waits_for_input());
        c.send(a + "\n");
    }
    ASSERT_TRUE(c.waits_for_input());
    c.send("\x04");
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_NE(r.out.find("Wrong: the answer is 3 4 6.\r\n"
                         "[parent] dup(3) = 6\r\n"
                         "  # 6 now refers to the open file description of 3 and 4 (A): they share its "
                         "position and its status flags\r\n"
                         "     names: a = 3, b = 4, d = 5, e = 6\r\n"
                         "  >  A  fd 3 4(cloexec) 6  read-write,append pos 4     words\r\n"
                         "     C  fd 5               write-only,append pos 0     words\r\n"),
              std::string::npos) << r.out;
    // Question 5, the position of a in the child after step 11.
    EXPECT_NE(r.out.find("Wrong: the answer is 7.\r\n"
                         "[parent] lseek(3, 3, SEEK_CUR) = 7\r\n"
                         "  # lseek moved A's position to 7; 3, 4 and 6 all see it\r\n"
                         "[child]\r\n"
                         "     names: a = 3, c = 5\r\n"
                         "  >  A  fd 3               read-write,append pos 7     words\r\n"
                         "     B  fd 5               write-only        pos 1     words\r\n"
                         "After fork the parent and the child share each open file description that was "
                         "open before it: a read, write or lseek in one process moves the position in the "
                         "other too.\r\n"),
              std::string::npos) << r.out;
}

// Level 3, seed 9: the dup2 of step 3 takes b's number away from the
// description that only it referred to, which fdstep marks gone; the fork
// of step 5 gives the child a table whose every row is new, and fdstep's
// sentence says whose descriptions its descriptors refer to.
TEST(FdquizAtATerminal, ShowsAGoneDescriptionAndAForkAsFdstepDoes)
{
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "9", "-l", "3", "--lang", "en"}).terminal(true);
    c.start();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(c.waits_for_input());
        c.send("99\n");
    }
    ASSERT_TRUE(c.waits_for_input());
    c.send("\x04");
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_NE(r.out.find("Wrong: the answer is 4.\r\n"
                         "[parent] dup2(3, 4) = 4\r\n"
                         "  # 4 now refers to the open file description of 3 (A): they share its "
                         "position and its status flags; 4 was the last descriptor of B: the open file "
                         "description is gone\r\n"
                         "     names: a = 3, b = 4\r\n"
                         "  >  A  fd 3 4             read-write        pos 0     story\r\n"
                         "  -  B  fd -               read-only         pos 0     story\r\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Wrong: the answer is 3 4.\r\n"
                         "[child] fork()\r\n"
                         "  # after fork the child's 3, 4 and 5 refer to the parent's open file "
                         "descriptions\r\n"
                         "     names: a = 3, b = 4, c = 5\r\n"
                         "  >  A  fd 3 4             read-write        pos 0     story\r\n"
                         "  >  C  fd 5               write-only        pos 0     list\r\n"),
              std::string::npos) << r.out;
}

TEST(FdquizAtATerminal, EndsWithZeroWhenEveryAnswerIsRight)
{
    // Seed 3 has no execve, which the arm64 emulator cannot run.
    const auto answers = key("3", "3");
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "3", "-l", "3", "--lang", "en"}).terminal(true);
    c.start();
    for (const std::string& a : answers) {
        ASSERT_TRUE(c.waits_for_input());
        c.send(a + "\n");
    }
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 0") << r.out;
    EXPECT_EQ(r.out.find("Wrong"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Score: " + std::to_string(answers.size()) + " of " +
                         std::to_string(answers.size()) + ".\r\n"),
              std::string::npos) << r.out;
}

TEST(FdquizAnswers, AreCheckedFromAFileWithTheSeedAndComments)
{
    auto answers = key("10", "2");
    ASSERT_GE(answers.size(), 3u);
    TempDir dir;
    std::string file = "seed 10\n# my answers\n\n";
    for (const auto& a : answers)
        file += a + "\n";
    dir.write("right.txt", file);
    Result r = fdquiz(dir, {"-s", "10", "-l", "2", "--answers", "right.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.out << r.err;
    EXPECT_NE(r.out.find("1. right\n"), std::string::npos) << r.out;

    // One wrong, one malformed: the first question asks for a text, the
    // second for a number.
    const std::string first = answers[0];
    ASSERT_NE(first, "\"zz\"");
    answers[0] = "\"zz\"";
    answers[1] = "\"unclosed";
    file = "";
    for (const auto& a : answers)
        file += a + "\n";
    dir.write("wrong.txt", file);
    r = fdquiz(dir, {"-s", "10", "-l", "2", "--answers", "wrong.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 1") << r.out << r.err;
    EXPECT_NE(r.out.find("1. wrong: the answer is " + first + ", given " + answers[0] + "\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2. wrong: not a number, given \"unclosed (expected: a number, such as 4 or "
                         "-1)\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Score: " + std::to_string(answers.size() - 2) + " of "), std::string::npos)
        << r.out;
}

// A problem and its key, found by what one of its answers is like.
struct Keyed {
    std::string seed, level;
    std::vector<std::string> answers;
    size_t at = 0; // the answer that was looked for
};

// The first problem from seed 1 up, at level 1 or 2, with an answer that
// wanted says yes to: the tests hold whatever problems the seeds give.
// (Level 3's execve cannot be run under the arm64 emulator.)
Keyed first_key(const std::function<bool(const std::string&)>& wanted)
{
    for (int seed = 1; seed <= 200; ++seed)
        for (const char* level : {"1", "2"}) {
            const auto answers = key(std::to_string(seed), level);
            for (size_t i = 0; i < answers.size(); ++i)
                if (wanted(answers[i]))
                    return {std::to_string(seed), level, answers, i};
        }
    ADD_FAILURE() << "no key of seeds 1 to 200 has such an answer";
    return {};
}

// The line that --answers gives for the answer looked for, with the
// others the key's own.
std::string checked(const Keyed& k, const std::string& answer)
{
    TempDir dir;
    std::string file = "seed " + k.seed + "\n";
    for (size_t i = 0; i < k.answers.size(); ++i)
        file += (i == k.at ? answer : k.answers[i]) + "\n";
    dir.write("a.txt", file);
    const Result r = fdquiz(dir, {"-l", k.level, "--answers", "a.txt", "--lang", "en"});
    EXPECT_TRUE(r.how() == "exit 0" || r.how() == "exit 1") << r.how() << r.err;
    const std::string number = std::to_string(k.at + 1) + ". ";
    const size_t line = r.out.find("\n" + number) != std::string::npos ? r.out.find("\n" + number) + 1
                                                                        : r.out.rfind(number, 0);
    if (line == std::string::npos)
        return r.out;
    return r.out.substr(line + number.size(), r.out.find('\n', line) - line - number.size());
}

bool is_groups(const std::string& a)
{
    return a == "-" || (a[0] != '"' && a.find(' ') != std::string::npos && a.find(':') == std::string::npos);
}
bool is_table(const std::string& a) { return a.find(": ") != std::string::npos && a[0] != '"'; }
bool is_text(const std::string& a) { return a.size() > 2 && a[0] == '"' && a.find('\\') == std::string::npos; }

std::vector<std::vector<int>> groups_of(const std::string& a)
{
    std::vector<std::vector<int>> groups(1);
    std::istringstream in(a);
    std::string word;
    while (in >> word) {
        if (word == "|")
            groups.emplace_back();
        else if (word != "-")
            groups.back().push_back(std::stoi(word));
    }
    if (groups.back().empty())
        groups.pop_back();
    return groups;
}

// A descriptor in no group of the answer.
int lone(const std::string& a)
{
    int top = 3;
    for (const auto& g : groups_of(a))
        for (int fd : g)
            top = std::max(top, fd + 1);
    return top;
}

std::string hex2(unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    return std::string("\\x") + digits[c >> 4] + digits[c & 15];
}

bool hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

struct FormCase {
    const char* name;
    std::function<bool(const std::string&)> key_has;
    std::function<std::string(const std::string&)> answer;
    const char* verdict; // the line's start: "right", or "wrong: ..."
};

class FdquizAnswerForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(FdquizAnswerForm, IsReadAsTheFormSays)
{
    const FormCase& c = GetParam();
    const Keyed k = first_key(c.key_has);
    if (k.answers.empty())
        return;
    const std::string answer = c.answer(k.answers[k.at]);
    const std::string line = checked(k, answer);
    EXPECT_EQ(line.rfind(c.verdict, 0), 0u)
        << "seed " << k.seed << ", level " << k.level << ": key " << k.answers[k.at] << ", given " << answer
        << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FdquizAnswerForm,
    ::testing::Values(
        // "5 | 3 4" for the key "3 4": any order, a lone descriptor as a
        // group of its own.
        FormCase{"GroupsInAnyOrderWithALoneOne",
                 [](const std::string& a) { return a != "-" && is_groups(a); },
                 [](const std::string& a) {
                     std::string out = std::to_string(lone(a));
                     auto groups = groups_of(a);
                     std::reverse(groups.begin(), groups.end());
                     for (auto& g : groups) {
                         out += " |";
                         std::reverse(g.begin(), g.end());
                         for (int fd : g)
                             out += " " + std::to_string(fd);
                     }
                     return out;
                 },
                 "right"},
        FormCase{"NoneShareWrittenAsLoneOnes", [](const std::string& a) { return a == "-"; },
                 [](const std::string&) { return std::string("3 | 4"); }, "right"},
        FormCase{"NoneShareGivenAGroup", [](const std::string& a) { return a == "-"; },
                 [](const std::string&) { return std::string("3 4"); }, "wrong: the answer is -, given 3 4"},
        FormCase{"SomeShareGivenNone", [](const std::string& a) { return a != "-" && is_groups(a); },
                 [](const std::string&) { return std::string("-"); }, "wrong: the answer is "},
        FormCase{"AGroupWithOneTooMany", [](const std::string& a) { return a != "-" && is_groups(a); },
                 [](const std::string& a) {
                     const size_t bar = a.find(" |");
                     return a.substr(0, bar) + " " + std::to_string(lone(a)) +
                            (bar == std::string::npos ? "" : a.substr(bar));
                 },
                 "wrong: the answer is "},
        // The table at the end: "5: 0 | 4 3: 2" for the key "3 4: 2 | 5: 0".
        FormCase{"TableInAnyOrder", is_table,
                 [](const std::string& a) {
                     std::vector<std::string> rows;
                     std::istringstream in(a);
                     std::string row;
                     while (std::getline(in, row, '|')) {
                         const size_t colon = row.find(':');
                         std::istringstream fds(row.substr(0, colon));
                         std::vector<std::string> each;
                         std::string fd;
                         while (fds >> fd)
                             each.insert(each.begin(), fd);
                         std::string back;
                         for (const auto& f : each)
                             back += (back.empty() ? "" : " ") + f;
                         rows.insert(rows.begin(), back + ":" + row.substr(colon + 1));
                     }
                     std::string out;
                     for (const auto& r : rows)
                         out += (out.empty() ? "" : " | ") + r;
                     return out;
                 },
                 "right"},
        FormCase{"TableWithAPositionWrong", is_table,
                 [](const std::string& a) {
                     const size_t colon = a.find(": ");
                     const size_t end = a.find_first_not_of("0123456789", colon + 2);
                     const std::string pos = a.substr(colon + 2, end - colon - 2);
                     return a.substr(0, colon + 2) + std::to_string(std::stoll(pos) + 1) +
                            (end == std::string::npos ? "" : a.substr(end));
                 },
                 "wrong: the answer is "},
        FormCase{"TableWithoutPositions", is_table, [](const std::string&) { return std::string("3 4 | 5"); },
                 "wrong: each group is its descriptors, a colon and a position"},
        FormCase{"DescriptorTwice", [](const std::string& a) { return a != "-" && is_groups(a); },
                 [](const std::string& a) { return a + " | " + a.substr(0, a.find(' ')); },
                 "wrong: descriptor "},
        // "\x61" for "a".
        FormCase{"TextWithAHexEscape",
                 [](const std::string& a) { return is_text(a) && !hex_digit(a[2]); },
                 [](const std::string& a) { return "\"" + hex2(static_cast<unsigned char>(a[1])) + a.substr(2); },
                 "right"},
        FormCase{"TextWithOctalEscapes", is_text,
                 [](const std::string& a) {
                     const unsigned char c = static_cast<unsigned char>(a[a.size() - 2]);
                     char octal[8];
                     std::snprintf(octal, sizeof octal, "\\%o", c);
                     return a.substr(0, a.size() - 2) + octal + "\"";
                 },
                 "right"},
        // A hole, which the key writes "\0", in three digits: the key's
        // octal is as short as it can be, a reader's any length.
        FormCase{"TextWithAHoleInThreeDigits",
                 [](const std::string& a) {
                     return a[0] == '"' && a.find("\\0") != std::string::npos &&
                            a.find_first_of("1234567") == std::string::npos;
                 },
                 [](const std::string& a) { return std::regex_replace(a, std::regex(R"(\\0)"), R"(\000)"); },
                 "right"},
        FormCase{"TextWithEveryOtherEscape", [](const std::string& a) { return a == "\"\""; },
                 [](const std::string&) { return std::string(R"("\a\b\f\n\r\t\v\\\"\'\?\0\01\001")"); },
                 "wrong: the answer is \"\", given"},
        // "ab\n" is not "abn".
        FormCase{"TextWhoseEscapeIsNotALetter",
                 [](const std::string& a) { return is_text(a) && a.find_first_of("abfnrtv") != std::string::npos; },
                 [](const std::string& a) {
                     std::string out = a;
                     return out.insert(a.find_first_of("abfnrtv"), "\\");
                 },
                 "wrong: the answer is "},
        // As in C, \x takes every hexadecimal digit after it.
        FormCase{"TextWithAHexEscapeTooLong",
                 [](const std::string& a) { return is_text(a) && hex_digit(a[2]); },
                 [](const std::string& a) { return "\"" + hex2(static_cast<unsigned char>(a[1])) + a.substr(2); },
                 "wrong: \\x"},
        FormCase{"TextWithAnUnknownEscape", is_text,
                 [](const std::string& a) { return "\"\\q" + a.substr(1); }, "wrong: unknown escape \\q"}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// The first line names the problem however a student or an editor wrote
// it; the answers hold with Windows' line ends.
class FdquizSeedLine : public ::testing::TestWithParam<const char*> {};

TEST_P(FdquizSeedLine, NamesTheProblem)
{
    const auto answers = key("9", "2");
    ASSERT_FALSE(answers.empty());
    std::string file = GetParam();
    const std::string end = file.find('\r') != std::string::npos ? "\r\n" : "\n";
    for (const auto& a : answers)
        file += a + end;
    TempDir dir;
    dir.write("a.txt", file);
    // Without -s: the file's seed is the problem's.
    const Result r = fdquiz(dir, {"-l", "2", "--answers", "a.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.err << r.out;
    EXPECT_NE(r.out.find("Score: " + std::to_string(answers.size()) + " of " + std::to_string(answers.size())),
              std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Forms, FdquizSeedLine,
                         ::testing::Values("seed 9\n", "SEED 9\n", "seed  9\n", "Seed\t9 \n",
                                           "\xef\xbb\xbfseed 9\n", "seed 9\r\n", "\xef\xbb\xbfseed 9\r\n# mine\r\n\r\n"));

// The key of a seed as the sheet's answer file template and -c give it.
std::string answer_file(const std::string& seed, const std::vector<std::string>& answers)
{
    // Puts the seed first, since grade is given no seed on its command line: the line in the
    // student's file says which problem was answered.
    std::string text = "seed " + seed + "\n";
    for (const auto& a : answers)
        text += a + "\n";
    return text;
}

TEST(FdquizSheet, IsWrittenThenGradedFromARunOfItsOwn)
{
    TempDir dir;
    Result r = fdquiz(dir, {"sheet", "--seeds", "1-3", "-l", "2", "-o", "class", "--lang", "en"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const std::string cls = dir.file("class");
    std::vector<std::string> want = {"all.html", "all.md", "fdquiz-sheet", "key.html", "key.md"};
    for (const char* seed : {"1", "2", "3"})
        for (const char* kind : {"answers-%.txt", "key-%.html", "key-%.md", "problem-%.html", "problem-%.md"}) {
            std::string name = kind;
            want.push_back(name.replace(name.find('%'), 1, seed));
        }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(cls), want);
    const std::string page = *dir.read("class/problem-2.html");
    EXPECT_NE(page.find("@page { size: A4;"), std::string::npos);
    // Self-contained: nothing to fetch.
    EXPECT_EQ(std::regex_search(page, std::regex("(src|href)=|@import|url\\(")), false) << page;
    const auto k2 = key("2", "2");
    EXPECT_EQ(dir.read("class/problem-2.md")->find("`" + k2.back() + "`"), std::string::npos);
    EXPECT_NE(dir.read("class/key-2.md")->find("`" + k2.back() + "`"), std::string::npos);
    EXPECT_NE(dir.read("class/key.md")->find("# Problem 3, level 2"), std::string::npos);
    // Every problem in one file, without its answers.
    EXPECT_EQ(*dir.read("class/all.md"), *dir.read("class/problem-1.md") +
                                             *dir.read("class/problem-2.md") +
                                             *dir.read("class/problem-3.md"));
    EXPECT_EQ(dir.read("class/all.md")->find("`" + k2.back() + "`"), std::string::npos);
    EXPECT_NE(dir.read("class/all.html")->find("<title>Problems</title>"), std::string::npos);

    // A sheet is not written over another without --force.
    r = fdquiz(dir, {"sheet", "--seeds", "4", "-o", "class"});
    EXPECT_EQ(r.how(), "exit 2");
    EXPECT_NE(r.err.find("class exists and is not empty"), std::string::npos) << r.err;

    // Three students: all right, one wrong, one malformed.
    auto k1 = key("1", "2");
    auto k3 = key("3", "2");
    dir.write("alice.txt", answer_file("1", k1));
    auto wrong = k2;
    // Wrong in the first question's own form: a number, a text, or groups.
    const std::string first = wrong[0];
    if (first.front() == '"')
        wrong[0] = first == "\"q\"" ? "\"r\"" : "\"q\"";
    else if (first == "-" || first.find(' ') != std::string::npos)
        wrong[0] = first == "3 4" ? "3 5" : "3 4";
    else
        wrong[0] = first == "7" ? "8" : "7";
    dir.write("bob.txt", answer_file("2", wrong));
    auto malformed = k3;
    malformed[0] = "x|y";
    dir.write("carol.txt", answer_file("3", malformed));
    // A key edited by hand is caught, and not believed.
    std::string edited = *dir.read("class/key-1.md");
    edited.replace(edited.find('`') + 1, 1, "9");
    dir.write("class/key-1.md", edited);

    r = fdquiz(dir, {"grade", "class", "alice.txt", "bob.txt", "carol.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_NE(r.err.find("key-1.md is not what the run gives"), std::string::npos) << r.err;
    const auto n = [](const std::vector<std::string>& k) { return std::to_string(k.size()); };
    EXPECT_EQ(r.out.rfind("alice.txt: seed 1, " + n(k1) + " of " + n(k1) + " right\n" +
                              "bob.txt: seed 2, " + std::to_string(k2.size() - 1) + " of " + n(k2) + " right\n" +
                              "carol.txt: seed 3, " + std::to_string(k3.size() - 1) + " of " + n(k3) + " right\n" +
                              "By question:\n  seed 1, question 1: 1 of 1 right\n",
                          0),
              0u) << r.out;
    // The wrong answer as the key would write it.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  seed 2, question 1: 0 of 1 right; most often wrong: [^\n]+ \\(1\\)\n")))
        << r.out;
    EXPECT_NE(r.out.find("\nThe grades are in class/grades.csv, the totals in class/totals.csv, each question in "
                         "class/questions.csv.\n"),
              std::string::npos) << r.out;
    EXPECT_EQ(*dir.read("class/totals.csv"), "student,seed,score,out of,note\nalice.txt,1," + n(k1) + "," + n(k1) +
                                                 ",\nbob.txt,2," + std::to_string(k2.size() - 1) + "," + n(k2) +
                                                 ",\ncarol.txt,3," + std::to_string(k3.size() - 1) + "," + n(k3) +
                                                 ",\n");
    const std::string csv = *dir.read("class/grades.csv");
    EXPECT_EQ(csv.rfind("student,seed,question,expected,given,right,note\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("\nbob.txt,2,1,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("," + wrong[0] + ",0,\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\ncarol.txt,3,1,"), std::string::npos) << csv;
    EXPECT_TRUE(std::regex_search(csv, std::regex("\ncarol\\.txt,3,1,[^,]+,x\\|y,0,[^\n]+\n")))
        << csv;

    r = fdquiz(dir, {"grade", "class", "alice.txt", "bob.txt", "--json", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out.rfind("{\n  \"tests\": [\n    {\"name\": \"alice.txt: question 1\", \"score\": 1, "
                          "\"max_score\": 1, \"output\": \"",
                          0),
              0u) << r.out;
    EXPECT_NE(r.out.find("{\"name\": \"bob.txt: question 1\", \"score\": 0, \"max_score\": 1"),
              std::string::npos) << r.out;
}

// Whether python3's json module reads the text, as a platform's reader
// would: strict UTF-8 first. Empty when it does, or else why not.
std::optional<std::string> json_fault(const std::string& text)
{
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0) {
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            return std::string("CI: python3 is required to read fdquiz's JSON");
        return std::nullopt;
    }
    TempDir dir;
    Child c(python, dir.path());
    c.wrap({}).arguments({"-c", "import json, sys; json.loads(sys.stdin.buffer.read().decode('utf-8'))"}).input(text);
    const Result r = c.run();
    if (r.how() == "exit 0")
        return std::nullopt;
    return r.err;
}

std::string key_file(const std::string& seed, const std::string& level)
{
    return answer_file(seed, key(seed, level));
}

// A sheet of seeds 1 and 2 at level 1, in class/.
void sheet_of_two(const TempDir& dir)
{
    const Result r = fdquiz(dir, {"sheet", "--seeds", "1-2", "-o", "class", "--lang", "en"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
}

TEST(FdquizGrade, KeepsEveryFileWithTheReasonItIsNotGraded)
{
    TempDir dir;
    sheet_of_two(dir);
    dir.write("ok.txt", key_file("1", "1"));
    dir.write("other.txt", "seed 99\n1\n");
    std::string short_one = key_file("2", "1");
    short_one.erase(short_one.rfind('\n', short_one.size() - 2) + 1);
    dir.write("count.txt", short_one);
    dir.write("noseed.txt", "1\n2\n");
    ASSERT_EQ(mkfifo(dir.file("fifo.txt").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.txt").c_str()), 0);
    const std::vector<std::string> files = {"ok.txt", "other.txt", "count.txt", "noseed.txt", "fifo.txt", "zero.txt"};
    std::vector<std::string> args = {"grade", "class", "--lang", "en"};
    args.insert(args.end(), files.begin(), files.end());
    Result r = fdquiz(dir, args);
    EXPECT_EQ(r.how(), "exit 2") << r.err;
    const auto k2 = key("2", "1");
    const std::vector<std::string> reasons = {
        "seed 99 is not on this sheet",
        std::to_string(k2.size() - 1) + " answers for " + std::to_string(k2.size()) + " questions",
        "noseed.txt: the first line must be \"seed N\"", "fifo.txt is not a regular file",
        "zero.txt is not a regular file"};
    const std::string totals = *dir.read("class/totals.csv");
    const std::string grades = *dir.read("class/grades.csv");
    EXPECT_NE(totals.find("\nok.txt,1,"), std::string::npos) << totals;
    for (size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_NE(r.out.find(files[i + 1] + ": not graded: " + reasons[i] + "\n"), std::string::npos) << r.out;
        EXPECT_NE(totals.find("\n" + files[i + 1] + ","), std::string::npos) << totals;
        // A cell with a quote is quoted, its quotes doubled.
        const std::string cell = reasons[i].find('"') == std::string::npos
                                     ? reasons[i]
                                     : "\"" + std::regex_replace(reasons[i], std::regex("\""), "\"\"") + "\"";
        EXPECT_NE(grades.find(",0," + cell + "\n"), std::string::npos) << grades;
    }
    args.push_back("--json");
    r = fdquiz(dir, args);
    EXPECT_EQ(r.how(), "exit 2") << r.err;
    EXPECT_EQ(json_fault(r.out), std::nullopt) << r.out;
    for (const std::string& f : files)
        EXPECT_NE(r.out.find("{\"name\": \"" + f + ": "), std::string::npos) << f << "\n" << r.out;
    EXPECT_NE(r.err.find("The grades are in class/grades.csv"), std::string::npos) << r.err;
}

TEST(FdquizGrade, WritesWhatAStudentWroteSoThatNoReaderObeysIt)
{
    TempDir dir;
    sheet_of_two(dir);
    auto answers = key("1", "1");
    ASSERT_GE(answers.size(), 4u);
    const std::vector<std::string> hostile = {"=1+1", "-x", "\xe9t\xe9", "\x1b[2J", "a,b", "-", "-1"};
    for (size_t i = 0; i < answers.size(); ++i)
        answers[i] = hostile[i % hostile.size()];
    const std::string name = "\xe9l\x1b]0;x\x07.txt";
    dir.write(name, answer_file("1", answers));
    Result r = fdquiz(dir, {"grade", "class", name, "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\351l\\033]0;x\\007.txt: seed 1"), std::string::npos) << r.out;
    const std::string csv = *dir.read("class/grades.csv");
    EXPECT_EQ(csv.find('\x1b'), std::string::npos) << csv;
    const std::string row = "\n\\351l\\033]0;x\\007.txt,1,";
    const std::vector<std::string> cells = {"'=1+1", "'-x", "\\351t\\351", "\\033[2J", "\"a,b\"", "-", "-1"};
    for (size_t i = 0; i < answers.size(); ++i)
        EXPECT_TRUE(std::regex_search(csv, std::regex(std::regex_replace(row, std::regex(R"([\\\[\].])"), R"(\$&)") +
                                                      std::to_string(i + 1) + ",[^,]*," +
                                                      std::regex_replace(cells[i % cells.size()],
                                                                         std::regex(R"([\\\[\]\.\+\$\(\)|'])"), R"(\$&)") +
                                                      ",")))
            << i << ": " << csv;
    // A ten-megabyte line is refused as a file; a long answer is cut.
    answers[0] = std::string(5000, '7');
    dir.write("long.txt", answer_file("1", answers));
    r = fdquiz(dir, {"--answers", "long.txt", "--lang", "en"});
    EXPECT_NE(r.out.find("(4800 bytes more)"), std::string::npos) << r.out.substr(0, 400);
    r = fdquiz(dir, {"grade", "class", name, "--json", "--lang", "en"});
    EXPECT_EQ(json_fault(r.out), std::nullopt) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

TEST(FdquizGrade, NamesEachStudentByThePathWhereFileNamesCollideAndRefusesAFileTwice)
{
    TempDir dir;
    sheet_of_two(dir);
    ASSERT_EQ(mkdir(dir.file("alice").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("bob").c_str(), 0755), 0);
    dir.write("alice/answers-1.txt", key_file("1", "1"));
    dir.write("bob/answers-1.txt", key_file("2", "1"));
    Result r = fdquiz(dir, {"grade", "class", "alice/answers-1.txt", "bob/answers-1.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out.rfind("alice/answers-1.txt: seed 1, ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nbob/answers-1.txt: seed 2, "), std::string::npos) << r.out;

    r = fdquiz(dir, {"grade", "class", "alice/answers-1.txt", "./alice/answers-1.txt", dir.file("alice/answers-1.txt"),
                     "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 2");
    EXPECT_EQ(r.err, "fdquiz: alice/answers-1.txt and ./alice/answers-1.txt are the same file: each student's file "
                     "is given once\n");
}

// A key that cannot be run is that file's reason; the others are graded.
TEST(FdquizGrade, GoesOnPastAProblemThatCannotBeRun)
{
    SKIP_UNDER_MEMORY_CHECKER();
    TempDir dir;
    sheet_of_two(dir);
    dir.write("a.txt", key_file("1", "1"));
    dir.write("b.txt", key_file("2", "1"));
    Child c(program("fdquiz"), dir.path());
    c.limit(RLIMIT_NOFILE, 20).arguments({"grade", "class", "a.txt", "b.txt", "--lang", "en"});
    const Result r = c.run();
    EXPECT_EQ(r.how(), "exit 2") << r.err;
    EXPECT_NE(r.out.find("a.txt: not graded: seed 1: the limit of open files is 20, and a run needs 36"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nb.txt: not graded: seed 2: the limit of open files is 20"), std::string::npos) << r.out;
    EXPECT_NE(dir.read("class/totals.csv")->find("\nb.txt,2,0,,"), std::string::npos);
}

struct SheetEdit {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
};
class FdquizEditedSheet : public ::testing::TestWithParam<SheetEdit> {};

TEST_P(FdquizEditedSheet, IsNotGraded)
{
    const SheetEdit& e = GetParam();
    TempDir dir;
    sheet_of_two(dir);
    dir.write("a.txt", key_file("1", "1"));
    std::string info = *dir.read("class/fdquiz-sheet");
    const size_t at = info.find(e.from);
    ASSERT_NE(at, std::string::npos) << info;
    dir.write("class/fdquiz-sheet", info.replace(at, std::strlen(e.from), e.to));
    const Result r = fdquiz(dir, {"grade", "class", "a.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 2");
    EXPECT_TRUE(std::regex_search(r.err, std::regex(e.message))) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Edits, FdquizEditedSheet,
    ::testing::Values(
        SheetEdit{"Level", "level 1", "level 2", "^fdquiz: class/fdquiz-sheet was changed after the sheet was written"},
        SheetEdit{"Seeds", "seeds 1,2", "seeds 1,3", "^fdquiz: class/fdquiz-sheet was changed after the sheet was written"},
        SheetEdit{"OtherGenerator", "generator 4", "generator 1",
                  "^fdquiz: class/fdquiz-sheet was made by version 1 of the generator, and this fdquiz has version "
                  "[0-9]+: its seeds stand for other problems now"},
        SheetEdit{"NoGenerator", "generator 4\n", "",
                  "^fdquiz: class/fdquiz-sheet was made by an fdquiz older than its generator's versions"}),
    [](const ::testing::TestParamInfo<SheetEdit>& info) { return std::string(info.param.name); });

TEST(FdquizRoster, GivesEachStudentASeedAndGradesEachFileAgainstItsStudents)
{
    TempDir dir;
    dir.write("class.txt", "# this term's\nalice\nbob\ncarol,5\n");
    Result r = fdquiz(dir, {"sheet", "--roster", "class.txt", "--seeds", "1-2", "-o", "class", "--lang", "en"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(*dir.read("class/roster.csv"), "# student,seed\nalice,1\nbob,2\ncarol,5\n");
    EXPECT_EQ(dir.read("class/problem-1.md")->rfind("# Problem 1, level 1\n\nFor: alice\n", 0), 0u);
    EXPECT_NE(dir.read("class/problem-5.html")->find("<p class=\"student\">For: carol</p>"), std::string::npos);
    EXPECT_EQ(dir.read("class/answers-2.txt")->rfind("seed 2\n# bob\n", 0), 0u);

    // Each file is the student's by its name or its folder's.
    ASSERT_EQ(mkdir(dir.file("alice").c_str(), 0755), 0);
    dir.write("alice/answers.txt", key_file("1", "1"));
    dir.write("bob.txt", key_file("1", "1")); // alice's problem
    dir.write("dave.txt", key_file("2", "1"));
    r = fdquiz(dir, {"grade", "class", "alice/answers.txt", "bob.txt", "dave.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 2") << r.err;
    const auto k1 = key("1", "1");
    EXPECT_EQ(r.out.rfind("alice: seed 1, " + std::to_string(k1.size()) + " of " + std::to_string(k1.size()) +
                              " right\nbob: not graded: bob.txt answers seed 1, but bob's seed is 2\n"
                              "dave.txt: not graded: dave.txt is not on the roster (no student of that file's or "
                              "folder's name)\ncarol: seed 5, no answer file\n",
                          0),
              0u) << r.out;
    EXPECT_NE(dir.read("class/totals.csv")->find("\ncarol,5,0,,no answer file\n"), std::string::npos);

    // A roster edited after the sheet is refused, and named.
    dir.write("class/roster.csv", "# student,seed\nalice,1\nbob,1\ncarol,5\n");
    r = fdquiz(dir, {"grade", "class", "bob.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), "exit 2");
    EXPECT_EQ(r.err.rfind("fdquiz: class/roster.csv was changed after the sheet was written", 0), 0u) << r.err;
}

TEST(FdquizSheet, WithForceLeavesNoFileOfTheEarlierSheetAndTakesTheUmasksMode)
{
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.umask(027).arguments({"sheet", "--seeds", "1-3", "-o", "class", "--lang", "en"});
    ASSERT_EQ(c.run().how(), "exit 0");
    for (const char* name : {"class/problem-1.md", "class/key.html", "class/fdquiz-sheet"})
        EXPECT_EQ(dir.stat(name).st_mode & 07777, 0640u) << name;
    dir.write("a.txt", key_file("3", "1"));
    ASSERT_EQ(fdquiz(dir, {"grade", "class", "a.txt"}).how(), "exit 0");
    dir.write("class/notes.txt", "mine");
    const Result r = fdquiz(dir, {"sheet", "--seeds", "1-2", "-o", "class", "--force", "--lang", "en"});
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    std::vector<std::string> want = {"all.html", "all.md", "answers-1.txt", "answers-2.txt", "fdquiz-sheet", "key-1.html", "key-1.md",
                                     "key-2.html", "key-2.md", "key.html", "key.md", "notes.txt", "problem-1.html",
                                     "problem-1.md", "problem-2.html", "problem-2.md"};
    EXPECT_EQ(names_in(dir.file("class")), want);
}

struct FileLimit {
    const char* name;
    rlim_t open_files;
    const char* status;
    const char* message;
};
class FdquizUnderALimit : public ::testing::TestWithParam<FileLimit> {};

// The run's own descriptors sit below the limit of open files, or the
// limit is said to be too low.
TEST_P(FdquizUnderALimit, RunsOrSaysWhy)
{
    // valgrind itself needs more descriptors than the lowest limit.
    SKIP_UNDER_MEMORY_CHECKER();
    const FileLimit& l = GetParam();
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    // Seed 3 has no execve, which the arm64 emulator cannot run.
    c.limit(RLIMIT_NOFILE, l.open_files).arguments({"-s", "3", "-l", "3", "-c", "--lang", "en"});
    const Result r = c.run();
    EXPECT_EQ(r.how(), l.status) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(l.message))) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FdquizUnderALimit,
    ::testing::Values(FileLimit{"OneHundred", 100, "exit 0", "^$"}, FileLimit{"Forty", 40, "exit 0", "^$"},
                      FileLimit{"Four", 4, "exit 2",
                                "^fdquiz: the limit of open files is 4, and a run needs 36: raise it \\(ulimit -n 36 "
                                "or more\\)\n$"}),
    [](const ::testing::TestParamInfo<FileLimit>& info) { return std::string(info.param.name); });

// The bad inputs: each with its status and the message that says what is
// wrong. A setup prepares the directory fdquiz runs in.
struct BadInput {
    // Becomes the end of the gtest name, so it must be unique among the rows and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> args;
    // Runs before fdquiz starts; nullptr leaves the directory empty.
    std::function<void(const TempDir&)> setup;
    int status;
    // A regular expression searched for in standard error, so a parenthesis meant literally is
    // written \\( here. Most rows begin with ^ to require that the message comes first.
    const char* message;
    // Kept last and given a default, because the rows fill the members by position and leave this
    // one out unless they need it.
    bool limits_files = false; // a file size limit stands for a full disk
};

class FdquizRefuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(FdquizRefuses, SayingWhy)
{
    const BadInput& b = GetParam();
    if (b.limits_files)
        SKIP_UNDER_MEMORY_CHECKER();
    TempDir dir;
    if (b.setup)
        b.setup(dir);
    Child c(program("fdquiz"), dir.path());
    std::vector<std::string> args = b.args;
    args.insert(args.begin(), {"--lang", "en"});
    c.arguments(args);
    // fdquiz itself turns the limit's SIGXFSZ into an error, EFBIG.
    if (b.limits_files)
        c.limit(RLIMIT_FSIZE, 3000);
    const Result r = c.run();
    EXPECT_EQ(r.how(), "exit " + std::to_string(b.status)) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(b.message))) << r.err;
    if (b.limits_files) {
        // Nothing half-written: every file there is whole, no temporary
        // is left.
        for (const std::string& name : names_in(dir.file("class")))
            EXPECT_NE(name[0], '.') << name;
    }
}

void write(const TempDir& dir, const std::string& name, const std::string& text)
{
    dir.write(name, text);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FdquizRefuses,
    ::testing::Values(
        BadInput{"UnknownLevel", {"-l", "4"}, nullptr, 2, "^fdquiz: unknown level: 4 \\(1, 2 or 3\\)\n"},
        BadInput{"SeedNotANumber", {"-s", "x12"}, nullptr, 2, "^fdquiz: not a seed: x12 "},
        BadInput{"SeedOutOfRange", {"-s", "18446744073709551616"}, nullptr, 2, "^fdquiz: not a seed: 1844"},
        BadInput{"NegativeSeed", {"-s", "-1"}, nullptr, 2, "^fdquiz: not a seed: -1 "},
        BadInput{"SeedWithoutValue", {"-s"}, nullptr, 2, "^fdquiz: -s needs a value\n"},
        BadInput{"UnknownOption", {"--colour"}, nullptr, 2, "^fdquiz: unknown option: --colour\nfdquiz: usage:"},
        // A long option by its whole name only; after --, every word is
        // an operand, one that begins with a dash too.
        BadInput{"AbbreviatedOption", {"--lev", "2"}, nullptr, 2, "^fdquiz: unknown option: --lev\nfdquiz: usage:"},
        BadInput{"UnknownShortOption", {"-x"}, nullptr, 2, "^fdquiz: unknown option: -x\nfdquiz: usage:"},
        BadInput{"OperandAfterDoubleDash", {"--", "-s"}, nullptr, 2, "^fdquiz: unexpected argument: -s\n"},
        BadInput{"UnknownLanguage", {"--lang", "fr"}, nullptr, 2, "^fdquiz: unknown language: fr"},
        BadInput{"KeyAndAnswers", {"-c", "--answers", "a"}, nullptr, 2, "^fdquiz: -c and --answers cannot go together"},
        BadInput{"AnswersMissing", {"-s", "1", "--answers", "none.txt"}, nullptr, 2,
                 "^fdquiz: cannot read none.txt: No such file or directory\n"},
        BadInput{"AnswersTooFew", {"-s", "1", "--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "1\n2\n"); }, 2,
                 "^fdquiz: a.txt has 2 answers; the problem has 5 questions\n"},
        BadInput{"AnswersTooMany", {"-s", "1", "--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "1\n2\n3\n4\n5\n6\n"); }, 2,
                 "^fdquiz: a.txt has 6 answers; the problem has 5 questions\n"},
        BadInput{"AnswersOfAnotherSeed", {"-s", "1", "--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "seed 2\n1\n2\n3\n4\n"); }, 2,
                 "^fdquiz: a.txt answers seed 2, not 1\n"},
        BadInput{"SeedEmpty", {"-s", ""}, nullptr, 2, "^fdquiz: -s needs a value\n"},
        BadInput{"LevelEmpty", {"--level="}, nullptr, 2, "^fdquiz: --level needs a value\n"},
        BadInput{"LanguageEmpty", {"-s", "1", "--lang", ""}, nullptr, 2, "^fdquiz: --lang needs a value\n"},
        BadInput{"AnswersWithoutASeed", {"--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "1\n2\n"); }, 2,
                 "^fdquiz: a.txt names no seed: its first line must be \"seed N\", or give -s\n"},
        BadInput{"AnswersSeedLineLater", {"--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "1\nseed 1\n"); }, 2,
                 "^fdquiz: a.txt: the seed line must be the first: seed 1\n"},
        BadInput{"AnswersSeedLineWithoutASeed", {"--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "seed seven\n1\n"); }, 2,
                 "^fdquiz: a.txt: the seed line names no seed: seed seven\n"},
        BadInput{"AnswersFromAFifo", {"--answers", "a.txt"},
                 [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("a.txt").c_str(), 0600), 0); }, 2,
                 "^fdquiz: a.txt is not a regular file\n"},
        BadInput{"AnswersLinkedToDevZero", {"--answers", "a.txt"},
                 [](const TempDir& d) { ASSERT_EQ(symlink("/dev/zero", d.file("a.txt").c_str()), 0); }, 2,
                 "^fdquiz: a.txt is not a regular file\n"},
        BadInput{"AnswersTooLarge", {"--answers", "a.txt"},
                 [](const TempDir& d) { write(d, "a.txt", "seed 1\n" + std::string(2 << 20, '1') + "\n"); }, 2,
                 "^fdquiz: a.txt is larger than 1 MB"},
        BadInput{"SheetDirectoryNotEmpty", {"sheet", "--seeds", "1-2", "-o", "class"},
                 [](const TempDir& d) { mkdir(d.file("class").c_str(), 0755); write(d, "class/notes", "x"); }, 2,
                 "^fdquiz: class exists and is not empty \\(--force"},
        BadInput{"SheetDirectoryCannotBeMade", {"sheet", "--seeds", "1", "-o", "file/class"},
                 [](const TempDir& d) { write(d, "file", "x"); }, 2,
                 "^fdquiz: cannot make file/class: Not a directory\n"},
        BadInput{"SheetOnAFullDisk", {"sheet", "--seeds", "1-30", "-o", "class"}, nullptr, 2,
                 "^fdquiz: cannot write the sheet: class/.*: File too large\n", true},
        BadInput{"SheetWithTooManySeeds", {"sheet", "--seeds", "1-100000", "-o", "class"}, nullptr, 2,
                 "^fdquiz: too many seeds: 1-100000 \\(at most 10000 for a sheet\\)\n"},
        BadInput{"SheetWithoutSeeds", {"sheet", "-o", "class"}, nullptr, 2, "^fdquiz: sheet needs --seeds and -o\n"},
        BadInput{"SheetSeedsBackwards", {"sheet", "--seeds", "5-2", "-o", "class"}, nullptr, 2,
                 "^fdquiz: not seeds: 5-2 "},
        BadInput{"GradeNoSheet", {"grade", ".", "a.txt"}, [](const TempDir& d) { write(d, "a.txt", "seed 1\n"); }, 2,
                 "^fdquiz: \\. is no sheet of fdquiz: cannot read \\./fdquiz-sheet: No such file"},
        BadInput{"UnexpectedArgument", {"notes"}, nullptr, 2, "^fdquiz: unexpected argument: notes\n"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// Russian, from the catalogue that msgfmt made at build time: chosen by
// --lang, or by the locale's variables in their order, whether or not the
// system has that locale.
#define SKIP_WITHOUT_CATALOGUE()                                                                   \
    do {                                                                                           \
        if (!FDQUIZ_HAS_CATALOGUE)                                                                 \
            GTEST_SKIP() << "fdquiz was built without its Russian catalogue: msgfmt (Debian "      \
                            "package gettext) was not found";                                      \
    } while (false)

// Changes environment variables for the length of a scope and puts the old values back at its end,
// also when an assertion leaves the test early. It changes the environment of the test process
// itself, so the change must be in place before the child is started.
class Environment {
public:
    // An empty value means that the variable is unset, so this class cannot set one to the empty
    // string. Name a variable once only: a second entry would save the value the first had just
    // set, and the destructor would leave that behind.
    Environment(std::vector<std::pair<std::string, std::string>> vars)
    {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name.c_str());
            // Copied before the change, since setenv and unsetenv may make the pointer from getenv
            // invalid. nullopt keeps "was not set" apart from "was set, but empty".
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~Environment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Options after the mode are read as options, also where the environment
// asks getopt to stop at the first operand.
TEST(FdquizOptions, StandAfterTheModeWhateverPosixlyCorrectSays)
{
    const Environment posix(std::vector<std::pair<std::string, std::string>>{{"POSIXLY_CORRECT", "1"}});
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"grade", "--lang", "en", "--colour"});
    const Result r = c.run();
    EXPECT_EQ(r.how(), "exit 2");
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^fdquiz: unknown option: --colour\n"))) << r.err;
}

struct Locale {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* heading;
    const char* language = ""; // LANGUAGE, which gettext reads first
};
class FdquizLanguage : public ::testing::TestWithParam<Locale> {};

TEST_P(FdquizLanguage, FollowsTheLocale)
{
    SKIP_WITHOUT_CATALOGUE();
    const Locale& l = GetParam();
    Environment env({{"LC_ALL", l.lc_all}, {"LC_MESSAGES", l.lc_messages}, {"LANG", l.lang},
                     {"LANGUAGE", l.language}});
    TempDir dir;
    const Result r = fdquiz(dir, {"-s", "1"});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), l.heading);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, FdquizLanguage,
    ::testing::Values(Locale{"", "", "ru_RU.UTF-8", "Задача 1, уровень 1"},
                      Locale{"", "ru_RU.UTF-8", "en_US.UTF-8", "Задача 1, уровень 1"},
                      Locale{"C", "ru_RU.UTF-8", "ru_RU.UTF-8", "Problem 1, level 1"},
                      Locale{"", "", "", "Problem 1, level 1"},
                      // A machine with C.UTF-8 alone, or no locale set at all.
                      Locale{"", "", "C.UTF-8", "Задача 1, уровень 1", "ru"},
                      Locale{"", "", "", "Задача 1, уровень 1", "de:ru_RU"},
                      Locale{"", "", "ru_RU.UTF-8", "Problem 1, level 1", "en"},
                      Locale{"", "", "ru_RU.UTF-8", "Задача 1, уровень 1", "de"}));

TEST(FdquizInRussian, AsksAtATerminalAndShowsTheFrame)
{
    SKIP_WITHOUT_CATALOGUE();
    const auto answers = key("1", "1");
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "1", "--lang", "ru"}).terminal(true);
    c.start();
    ASSERT_TRUE(c.waits_for_input());
    c.send("x\n");
    ASSERT_TRUE(c.waits_for_input());
    c.send("\"zz\"\n");
    ASSERT_TRUE(c.waits_for_input());
    c.send("\x04");
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_NE(r.out.find("Вопрос 1 из 5: Какие байты возвращает read на шаге 2?\r\n> "),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ответ не удалось разобрать (это не текст в двойных кавычках). Введите текст "
                         "в двойных кавычках, с экранированием как в C, например \"ab\\n\".\r\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Неверно: правильный ответ — " + answers[0] + ".\r\nread(3, " + answers[0] +
                         ", 7) = 7\r\n"
                         "  # после read позиция A равна 7\r\n"
                         "     обозначения: a = 3\r\n"
                         "  >  A  fd 3               read-only         pos 7     notes\r\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ввод закончился. Итог: верно 0 из 5.\r\n"), std::string::npos) << r.out;
}

// The call over the frame after a wrong answer, as fdstep writes a call:
// its flags as one word, the mode of an open that may create, the number
// that a closed variable last held, and an error by its name and its
// meaning, the meaning in English in either language. Level 2, seed 25:
// a write on a read-only descriptor (question 1), a dup of a closed one
// (3), an open with O_CREAT (5), every answer wrong.
class FdquizFrameCall : public ::testing::TestWithParam<const char*> {};

TEST_P(FdquizFrameCall, IsFdstepsForm)
{
    const std::string lang = GetParam();
    if (lang == "ru")
        SKIP_WITHOUT_CATALOGUE();
    const auto answers = key("25", "2");
    ASSERT_EQ(answers, (std::vector<std::string>{"-1", "6", "-1", "-", "3", "\"\""}));
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "25", "-l", "2", "--lang", lang}).terminal(true);
    c.start();
    for (const char* a : {"99", "99", "99", "3 4", "99", "\"zz\""}) {
        ASSERT_TRUE(c.waits_for_input());
        c.send(std::string(a) + "\n");
    }
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 1");
    for (const char* line : {"write(3, \"W\", 1) = -1 EBADF (Bad file descriptor)", "dup2(5, 6) = 6",
                             "dup(6) = -1 EBADF (Bad file descriptor)", "close(3) = 0",
                             "open(\"new\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3"})
        EXPECT_NE(r.out.find(".\r\n" + std::string(line) + "\r\n"), std::string::npos) << line << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(Languages, FdquizFrameCall, ::testing::Values("en", "ru"));

// A wrong answer to a step to find (level 2, seed 298, question 6) is
// told the program's own call as one right answer of many, not as the
// answer, at a terminal in either language; the other questions keep
// "the answer is".
struct OneRight {
    const char* lang;
    const char* verdict;
    const char* other;
};
class FdquizStepToFind : public ::testing::TestWithParam<OneRight> {};

TEST_P(FdquizStepToFind, NamesTheProgramsCallAsOneRightAnswer)
{
    const OneRight& t = GetParam();
    if (std::string(t.lang) == "ru")
        SKIP_WITHOUT_CATALOGUE();
    const auto answers = key("298", "2");
    ASSERT_EQ(answers.size(), 6u);
    ASSERT_EQ(answers[5], "dup2(c, d)");
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", "298", "-l", "2", "--lang", t.lang}).terminal(true);
    c.start();
    for (size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(c.waits_for_input());
        // The first (a text) and the last wrong.
        c.send((i == 0 ? "\"zz\"" : i == 5 ? "close(d)" : answers[i]) + "\n");
    }
    const Result r = c.finish();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_NE(r.out.find(std::string(t.verdict) + "\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(t.other) + answers[0] + ".\r\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FdquizStepToFind,
    ::testing::Values(OneRight{"en", "Wrong: one right answer is dup2(c, d).", "Wrong: the answer is "},
                      OneRight{"ru", "Неверно: один из правильных ответов — dup2(c, d).",
                               "Неверно: правильный ответ — "}),
    [](const ::testing::TestParamInfo<OneRight>& info) { return std::string(info.param.lang); });

// The table that a step to find gives shows a file as a frame's rows do,
// its name's newline, tab, escape and backslash escaped: the rows of the
// table the problem gives and of the last step's frame, past their
// labels, are the same, and neither holds a control byte.
TEST(FdquizGivenTable, ShowsANameAsAFramesRowDoes)
{
    if (!variant().empty())
        GTEST_SKIP() << "the fixture is of the project's own build";
    TempDir dir;
    Child c(FDQUIZ_HOSTILE, dir.path());
    c.arguments({"table", "en", dir.file("given"), dir.file("frame")});
    const Result r = c.run();
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    // Each row past the mark and the label: "fd 4 5 6  read-only ...".
    auto rows = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(std::find_if(line.begin(), line.end(), [](char b) { return b >= 0 && b < 0x20; }),
                      line.end())
                << line;
            if (line.size() > 8 && line.compare(8, 3, "fd ") == 0)
                out.push_back(line.substr(8));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto given = rows(dir.read("given").value_or(""));
    ASSERT_FALSE(given.empty()) << dir.read("given").value_or("");
    EXPECT_EQ(given, rows(dir.read("frame").value_or("")));
    EXPECT_NE(given.front().find("\\nt\\tesc\\33[2J\\\\"), std::string::npos) << given.front();
}

// A few problems and their keys, whole, as committed in fdquiz_texts/: a
// change to the generator or to a rule shows here, and the texts are made
// again with "fdquiz -s SEED -l LEVEL -c --lang LANG".
struct Text {
    const char* seed;
    const char* level;
    const char* lang;
};
class FdquizText : public ::testing::TestWithParam<Text> {};
TEST_P(FdquizText, IsTheCommittedOne)
{
    const Text t = GetParam();
    if (std::string(t.lang) == "ru")
        SKIP_WITHOUT_CATALOGUE();
    const std::string name = std::string("level") + t.level + "-seed" + t.seed + "." + t.lang + ".txt";
    std::ifstream in(std::string(FDQUIZ_TEXTS) + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::ostringstream committed;
    committed << in.rdbuf();
    TempDir dir;
    const Result r = fdquiz(dir, {"-s", t.seed, "-l", t.level, "-c", "--lang", t.lang});
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, committed.str()) << name;
}
// The child asked about at the fork, with a file opened with O_APPEND and
// without (seed 26) and with none opened so (seed 10); a pipe that the
// child reads (seed 4); O_TRUNC and O_CREAT opens that nothing writes
// after, and a dup of a closed descriptor (level 2, seed 25); a step to
// find from the table at the end (level 2, seed 298); a write past the
// end of a file, whose hole the key writes as "\0" (level 2, seed 10).
// None with an execve, which the arm64 emulator cannot run.
INSTANTIATE_TEST_SUITE_P(Problems, FdquizText,
                         ::testing::Values(Text{"26", "3", "en"}, Text{"10", "3", "en"}, Text{"4", "3", "en"},
                                           Text{"25", "2", "en"}, Text{"26", "3", "ru"}, Text{"298", "2", "en"},
                                           Text{"298", "2", "ru"}, Text{"10", "2", "en"}));

// Ctrl-C, a kill, a hang-up or Ctrl-\ while the program runs: the run's
// directory goes all the same.
class FdquizInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(FdquizInterrupted, RemovesTheRunsDirectory)
{
    const int sig = GetParam();
    TempDir work;
    const std::string runs = work.file("runs");
    ASSERT_EQ(mkdir(runs.c_str(), 0700), 0);
    Environment env({{"TMPDIR", runs}});
    // fdquiz's, not a memory checker's files of its own.
    const auto made = [&runs] {
        std::vector<std::string> names = names_in(runs);
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string& n) { return n.rfind("fdquiz.", 0) != 0; }),
                    names.end());
        return names;
    };
    int interrupted = 0;
    for (int attempt = 0; attempt < 100 && interrupted < 3; ++attempt) {
        Child c(program("fdquiz"), work.path());
        c.arguments({"-s", "5", "-l", "3", "-c", "--lang", "en"});
        c.start();
        bool sent = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!sent && std::chrono::steady_clock::now() < until && kill(c.pid(), 0) == 0) {
            if (!made().empty()) {
                kill(c.pid(), sig);
                sent = true;
            }
        }
        const Result r = c.finish();
        interrupted += sent;
        if (sent) {
            EXPECT_TRUE(r.how() == "signal " + std::to_string(sig) || r.how() == "exit 0") << r.how();
        }
        EXPECT_EQ(made(), std::vector<std::string>()) << "after " << r.how();
    }
    EXPECT_EQ(interrupted, 3) << "the run's directory was seen too seldom to interrupt it";
}

INSTANTIATE_TEST_SUITE_P(Signals, FdquizInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// The reversed question (seed 298, level 2, question 6): step 7 is shown
// as "?" and the table at the end given; the answer is a call in the
// program's form, put in step 7 and run. The program's own dup2(c, d) is
// right, and so is any call that ends with the same table, in any spacing;
// another table is wrong, and a call the program could not make is told
// why, in the answer file as at a sheet's grading.
struct Reversed {
    const char* name;
    const char* answer;
    const char* verdict;
};
class FdquizReversed : public ::testing::TestWithParam<Reversed> {};

TEST_P(FdquizReversed, TakesAnyCallThatEndsWithTheGivenTable)
{
    const Reversed& c = GetParam();
    auto answers = key("298", "2");
    ASSERT_EQ(answers.size(), 6u);
    ASSERT_EQ(answers[5], "dup2(c, d)");
    answers[5] = c.answer;
    std::string file = "seed 298\n";
    for (const auto& a : answers)
        file += a + "\n";
    TempDir dir;
    dir.write("a.txt", file);
    const Result r = fdquiz(dir, {"-l", "2", "--answers", "a.txt", "--lang", "en"});
    EXPECT_EQ(r.how(), std::string(c.verdict) == "right" ? "exit 0" : "exit 1") << r.err;
    EXPECT_NE(r.out.find(std::string("\n6. ") + c.verdict + "\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FdquizReversed,
    ::testing::Values(
        Reversed{"TheProgramsOwn", "dup2(c, d)", "right"},
        Reversed{"AnotherWithTheSameTable", "dup2( a,d )", "right"},
        Reversed{"AnotherTable", "close(d)", "wrong: one right answer is dup2(c, d), given close(d)"},
        Reversed{"ANewDescriptorInstead", "d = dup(c)", "wrong: one right answer is dup2(c, d), given d = dup(c)"},
        Reversed{"ANameTheProgramHasNot", "dup2(c, z)",
                 "wrong: z is not one of the program's names before step 7, given dup2(c, z) (expected: a call as "
                 "the program writes its steps, such as c = dup(a))"},
        Reversed{"ACallOfAnotherLevel", "fork()",
                 "wrong: the missing step is one of open, dup, dup2, lseek, read, write, close and fcntl, given "
                 "fork() (expected: a call as the program writes its steps, such as c = dup(a))"},
        Reversed{"NoCall", "3 4", "wrong: not a call as the program writes its steps, such as c = dup(a), given 3 4 "
                                  "(expected: a call as the program writes its steps, such as c = dup(a))"}),
    [](const ::testing::TestParamInfo<Reversed>& info) { return std::string(info.param.name); });

// A run that cannot be made: refused by fdquiz before the program starts
// (too few descriptors, a problem's file that cannot be written), or a
// program that the kernel ends (a write past the limit of file size, which
// the problem's files themselves are not). Each is told, with exit 2 and
// the run's directory gone, in either language.
struct RunFailure {
    const char* name;
    int resource;
    rlim_t value;
    const char* lang;
    const char* message;
};
class FdquizRunFails : public ::testing::TestWithParam<RunFailure> {};

TEST_P(FdquizRunFails, SaysWhyWithExitTwoAndLeavesNoDirectory)
{
    // valgrind itself writes files and needs descriptors.
    SKIP_UNDER_MEMORY_CHECKER();
    const RunFailure& f = GetParam();
    if (std::string(f.lang) == "ru")
        SKIP_WITHOUT_CATALOGUE();
    TempDir work;
    const std::string runs = work.file("runs");
    ASSERT_EQ(mkdir(runs.c_str(), 0700), 0);
    Environment env({{"TMPDIR", runs}});
    Child c(program("fdquiz"), work.path());
    // Seed 16 at level 2 writes its file past the 14 bytes it starts with.
    c.limit(f.resource, f.value).arguments({"-s", "16", "-l", "2", "-c", "--lang", f.lang});
    const Result r = c.run();
    EXPECT_EQ(r.how(), "exit 2") << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(f.message))) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(runs), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FdquizRunFails,
    ::testing::Values(
        RunFailure{"FewDescriptors", RLIMIT_NOFILE, 4, "ru",
                   "^fdquiz: предел числа открытых файлов — 4, а для запуска нужно 36: увеличьте его "
                   "\\(ulimit -n 36 или больше\\)\n$"},
        RunFailure{"NoFileWritten", RLIMIT_FSIZE, 0, "en",
                   "^fdquiz: cannot write [^\n]*/runs/fdquiz\\.[^/]+/story: File too large\n$"},
        RunFailure{"ProgramEndedByTheKernel", RLIMIT_FSIZE, 14, "en",
                   "^fdquiz: the problem's program could not be run: it was ended by SIGXFSZ "
                   "\\(File size limit exceeded\\)\n$"},
        RunFailure{"ProgramEndedByTheKernelInRussian", RLIMIT_FSIZE, 14, "ru",
                   "^fdquiz: программу задачи не удалось выполнить: её завершил сигнал SIGXFSZ \\("}),
    [](const ::testing::TestParamInfo<RunFailure>& info) { return std::string(info.param.name); });

// A signal while a sheet's files are written: they are there whole, or
// not at all, and no temporary file is left.
TEST_P(FdquizInterrupted, LeavesNoTemporaryFileOfASheet)
{
    const int sig = GetParam();
    TempDir work;
    const std::string cls = work.file("class");
    const auto temporary = [&cls] {
        for (const std::string& n : names_in(cls))
            if (n[0] == '.')
                return true;
        return false;
    };
    int interrupted = 0;
    for (int attempt = 0; attempt < 50 && interrupted < 2; ++attempt) {
        Child c(program("fdquiz"), work.path());
        c.arguments({"sheet", "--seeds", "1-40", "-l", "2", "-o", "class", "--force", "--lang", "en"});
        c.start();
        bool sent = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!sent && std::chrono::steady_clock::now() < until && kill(c.pid(), 0) == 0) {
            if (temporary()) {
                kill(c.pid(), sig);
                sent = true;
            }
        }
        const Result r = c.finish();
        interrupted += sent;
        EXPECT_FALSE(temporary()) << "after " << r.how();
        if (sent) {
            // Held until the files were renamed: the sheet is whole.
            EXPECT_EQ(r.how(), "signal " + std::to_string(sig));
            EXPECT_TRUE(work.read("class/fdquiz-sheet").has_value());
        }
    }
    EXPECT_EQ(interrupted, 2) << "the sheet's temporary files were seen too seldom to interrupt it";
}

// Where kcmp is refused, as in a default container, the run asks
// fcntl(F_DUPFD_QUERY) instead, and the key is the same.
TEST(Fdquiz, AnswersTheSameWhereKcmpIsRefused)
{
    if (std::string(FDSTEP_DENY).empty())
        GTEST_SKIP() << "needs libseccomp (Debian package libseccomp-dev) for its filter";
    if (!variant().empty())
        GTEST_SKIP() << "the filter is put before the project's own build";
    for (const char* level : {"1", "2", "3"})
        for (const char* seed : {"2", "5", "40"}) {
            TempDir dir;
            const std::vector<std::string> args = {"-s", seed, "-l", level, "-c", "--lang", "en"};
            // The run without the filter is the reference; both runs get the same directory and
            // arguments, so the filter is the only difference.
            const Result plain = fdquiz(dir, args);
            Child c(program("fdquiz"), dir.path());
            c.wrap({FDSTEP_DENY, "container"}).arguments(args);
            const Result denied = c.run();
            EXPECT_EQ(denied.how(), "exit 0") << denied.err;
            EXPECT_EQ(denied.out, plain.out) << "seed " << seed << " level " << level;
        }
}

// The same problems, byte for byte, from the arm64 build under the
// emulator, at every level and in both languages; -c needs a run, which
// an execve of an arm64 program cannot make there.
TEST(Fdquiz, SameOnArm64)
{
    const std::string arm64 = FDSHARE_VARIANTS_DIR "/arm64/fdquiz";
    // The arm64 build is optional, so the test needs both the emulator's name from the build and a
    // program that can be executed at that path.
    if (std::string(QEMU_AARCH64).empty() || access(arm64.c_str(), X_OK) != 0)
        GTEST_SKIP() << "no arm64 build (needs g++-aarch64-linux-gnu and qemu-user)";
    if (!variant().empty())
        GTEST_SKIP() << "compares the project's own build with the arm64 one";
    for (const char* lang : {"en", "ru"})
        for (const char* level : {"1", "2", "3"})
            for (const char* seed : {"1", "77", "18446744073709551615"}) {
                TempDir dir;
                std::vector<std::string> args = {"-s", seed, "-l", level, "--lang", lang};
                const Result native = fdquiz(dir, args);
                Child c(arm64, dir.path());
                c.wrap({QEMU_AARCH64}).arguments(args);
                const Result emulated = c.run();
                EXPECT_EQ(native.how(), "exit 0") << native.err;
                EXPECT_EQ(emulated.out, native.out) << "seed " << seed << " level " << level << " " << lang;
                // The problem's own text tells whether one of its steps is an execve. Such a
                // problem is compared by its text alone; the others are run again with -c, so that
                // the answers are compared too.
                if (native.out.find("execve(") == std::string::npos) {
                    // args belongs to this turn of the loop, so the added -c does not reach the
                    // next seed.
                    args.push_back("-c");
                    Child k(arm64, dir.path());
                    k.wrap({QEMU_AARCH64}).arguments(args);
                    const Result key = k.run();
                    EXPECT_EQ(key.out, fdquiz(dir, args).out) << "seed " << seed << " level " << level;
                }
            }
}

} // namespace
} // namespace fdshare
