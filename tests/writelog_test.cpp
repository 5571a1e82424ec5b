// writelog as a user and a script see it: the prompt, the one read, the log.
#include "harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

const std::string prompt = "введите текст... \n";
// What a terminal shows of it: the line discipline turns \n into \r\n.
const std::string prompt_on_screen = "введите текст... \r\n";

std::string writelog()
{
    return program("writelog");
}

std::string letters(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}

struct Typed {
    const char* name;
    std::string keys; // what the user types after the prompt
    std::string echo; // what the terminal shows of it
    std::string stored;
};

class WritelogAtATerminal : public testing::TestWithParam<Typed> {};

TEST_P(WritelogAtATerminal, ShowsThePromptWaitsAndStoresWhatWasTyped)
{
    TempDir dir;
    dir.write("log", "old text\n");
    Child child(writelog(), dir.path());
    child.terminal().start();

    EXPECT_EQ(child.output_at_least(prompt_on_screen.size()), prompt_on_screen);
    ASSERT_TRUE(child.waits_for_input());
    EXPECT_EQ(dir.read("log"), "old text\n") << "log touched before the text was read";

    child.send(GetParam().keys);
    Result r = child.finish();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, prompt_on_screen + GetParam().echo);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("log"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Keys, WritelogAtATerminal,
                         testing::Values(Typed{"ALine", "abc\n", "abc\r\n", "abc\n"},
                                         // End of input at the start of a line.
                                         Typed{"CtrlD", "\x04", "", ""}),
                         [](const testing::TestParamInfo<Typed>& info) { return info.param.name; });

TEST(Writelog, OldLogStaysIntactWhileTheProgramWaits)
{
    TempDir dir;
    dir.write("log", "the previous text\n");
    Child child(writelog(), dir.path());
    child.input_open().start();
    EXPECT_EQ(child.output_at_least(prompt.size()), prompt);
    ASSERT_TRUE(child.waits_for_input());
    EXPECT_EQ(dir.read("log"), "the previous text\n");

    child.send("new\n");
    Result r = child.finish();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, prompt) << "standard output gets the prompt and nothing after";
    EXPECT_EQ(dir.read("log"), "new\n");
}

struct Piped {
    const char* name;
    std::string input;
    std::string stored;
};

class WritelogFromAPipe : public testing::TestWithParam<Piped> {};

TEST_P(WritelogFromAPipe, StoresExactlyTheBytesOfTheOneRead)
{
    TempDir dir;
    // Longer than any input, so that a leftover byte would show.
    dir.write("log", std::string(2000, '#'));
    Result r = Child(writelog(), dir.path()).input(GetParam().input).run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("log"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, WritelogFromAPipe,
    testing::Values(Piped{"Empty", "", ""},
                    Piped{"OneLine", "abc\n", "abc\n"},
                    Piped{"ZeroBytes", std::string("a\0b\0\n", 5), std::string("a\0b\0\n", 5)},
                    Piped{"InvalidUtf8", "\xff\xfe\xd0\n\xd1", "\xff\xfe\xd0\n\xd1"},
                    Piped{"SeveralLines", "one\ntwo\r\nthree", "one\ntwo\r\nthree"},
                    Piped{"Exactly1024", letters(1024), letters(1024)},
                    Piped{"Over1024", letters(3000), letters(1024)}),
    [](const testing::TestParamInfo<Piped>& info) { return info.param.name; });

// The one read takes at most 1024 bytes; the rest stays in the open file
// (or pipe) for whoever reads it next.
TEST(Writelog, LeavesTheRestOfALongInputUnread)
{
    const std::string input = letters(3000);
    TempDir dir;
    dir.write("input", input);

    Fd file(open(dir.file("input").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file);
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    Fd pipe_in(pipe_ends[0]);
    Fd pipe_out(pipe_ends[1]);
    ASSERT_EQ(write(pipe_out.get(), input.data(), input.size()), 3000);
    pipe_out.reset();

    for (const Fd* source : {&file, &pipe_in}) {
        Result r = Child(writelog(), dir.path()).give(0, source->get()).run();
        EXPECT_EQ(r.how(), "exit 0") << r.err;
        EXPECT_EQ(dir.read("log"), input.substr(0, 1024));

        char rest[4096];
        ssize_t n = read(source->get(), rest, sizeof rest);
        ASSERT_EQ(n, 3000 - 1024);
        EXPECT_EQ(std::string(rest, static_cast<size_t>(n)), input.substr(1024));
    }
}

struct Mode {
    const char* name;
    mode_t umask;
    int existing; // permission bits of an existing log, or -1 for none
    mode_t expected;
};

class WritelogPermissions : public testing::TestWithParam<Mode> {};

TEST_P(WritelogPermissions, AreSetOnlyWhenTheLogIsCreated)
{
    TempDir dir;
    if (GetParam().existing != -1) {
        dir.write("log", "old");
        ASSERT_EQ(chmod(dir.file("log").c_str(), static_cast<mode_t>(GetParam().existing)), 0);
    }
    Result r = Child(writelog(), dir.path()).umask(GetParam().umask).input("x\n").run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(dir.stat("log").st_mode & 07777, GetParam().expected);
    EXPECT_EQ(dir.read("log"), "x\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WritelogPermissions,
    testing::Values(Mode{"CreatedUmask022", 022, -1, 0644}, Mode{"CreatedUmask000", 0, -1, 0644},
                    Mode{"CreatedUmask077", 077, -1, 0600},
                    Mode{"ExistingKeeps0600", 022, 0600, 0600},
                    Mode{"ExistingKeeps0666", 077, 0666, 0666}),
    [](const testing::TestParamInfo<Mode>& info) { return info.param.name; });

// A prompt that cannot be shown is no reason to lose the text.
enum class Screen { Closed, FullDevice, PipeWithoutReader };

class WritelogWithoutAScreen : public testing::TestWithParam<Screen> {};

TEST_P(WritelogWithoutAScreen, StillStoresTheText)
{
    TempDir dir;
    Child child(writelog(), dir.path());
    switch (GetParam()) {
    case Screen::Closed: child.close(1); break; // then the log itself gets descriptor 1
    case Screen::FullDevice: child.open(1, "/dev/full", O_WRONLY); break;
    case Screen::PipeWithoutReader: child.broken_pipe(1); break; // no SIGPIPE either
    }
    Result r = child.input("kept\n").run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("log"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Stdout, WritelogWithoutAScreen,
                         testing::Values(Screen::Closed, Screen::FullDevice,
                                         Screen::PipeWithoutReader),
                         [](const testing::TestParamInfo<Screen>& info) {
                             switch (info.param) {
                             case Screen::Closed: return "Closed";
                             case Screen::FullDevice: return "FullDevice";
                             default: return "PipeWithoutReader";
                             }
                         });

// What stands in the way: standard input closed or a directory, the log a
// directory or on a full device; each failure is told on a line of its own,
// even when two come together.
enum class Input { Text, Closed, Directory };
enum class Log { Old, Directory, OnAFullDevice };

struct Failure {
    const char* name;
    Input input;
    Log log;
    std::string err;
    std::string stored; // what an old log holds afterwards
};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class WritelogFails : public testing::TestWithParam<Failure> {};

TEST_P(WritelogFails, TellsWhyWithStatus1)
{
    const Failure& f = GetParam();
    TempDir dir;
    switch (f.log) {
    case Log::Old: dir.write("log", "old text\n"); break;
    case Log::Directory: ASSERT_EQ(mkdir(dir.file("log").c_str(), 0755), 0); break;
    case Log::OnAFullDevice: ASSERT_EQ(symlink("/dev/full", dir.file("log").c_str()), 0); break;
    }
    Child child(writelog(), dir.path());
    switch (f.input) {
    case Input::Text: child.input("abc\n"); break;
    case Input::Closed: child.close(0); break;
    case Input::Directory:
        ASSERT_EQ(mkdir(dir.file("input").c_str(), 0755), 0);
        child.open(0, dir.file("input"), O_RDONLY | O_DIRECTORY);
        break;
    }
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, f.err);
    if (f.log == Log::Old) {
        EXPECT_EQ(dir.read("log"), f.stored);
    } else if (f.log == Log::Directory) {
        EXPECT_TRUE(S_ISDIR(dir.stat("log").st_mode));
    }
}

const std::string cannot_read = "writelog: не удалось прочитать стандартный ввод: ";
const std::string cannot_open = "writelog: не удалось открыть log для записи: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, WritelogFails,
    testing::Values(
        // Opened and truncated all the same, but no count of a failed read
        // is used as a length.
        Failure{"InputClosed", Input::Closed, Log::Old, cannot_read + "Bad file descriptor\n", ""},
        Failure{"InputIsADirectory", Input::Directory, Log::Old,
                cannot_read + "Is a directory\n", ""},
        Failure{"LogIsADirectory", Input::Text, Log::Directory, cannot_open + "Is a directory\n",
                ""},
        Failure{"NeitherInputNorLog", Input::Closed, Log::Directory,
                cannot_read + "Bad file descriptor\n" + cannot_open + "Is a directory\n", ""},
        Failure{"LogOnAFullDevice", Input::Text, Log::OnAFullDevice,
                "writelog: не удалось записать в log: No space left on device\n", ""}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

struct SizeLimit {
    const char* name;
    rlim_t limit;
    const char* err;
    const char* stored;
};

class WritelogUnderLimits : public testing::TestWithParam<SizeLimit> {};

// A file-size limit makes the write fail or fall short: told, status 1, and
// no SIGXFSZ to end the program without a word.
TEST_P(WritelogUnderLimits, FailsWhenTheLogCannotTakeTheText)
{
    SKIP_UNDER_MEMORY_CHECKER();
    TempDir dir;
    Result r = Child(writelog(), dir.path())
                   .limit(RLIMIT_FSIZE, GetParam().limit)
                   .input("abcdefghij\n")
                   .run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(dir.read("log"), GetParam().stored) << "the log keeps what the one write stored";
}

INSTANTIATE_TEST_SUITE_P(
    FileSize, WritelogUnderLimits,
    testing::Values(SizeLimit{"Zero", 0, "writelog: не удалось записать в log: File too large\n", ""},
                    SizeLimit{"FiveBytes", 5, "writelog: в log записано только 5 из 11 байт\n",
                              "abcde"}),
    [](const testing::TestParamInfo<SizeLimit>& info) { return info.param.name; });

// The prompt goes to a file already past the limit: that write fails, the
// text still fits in the log.
TEST(WritelogUnderALimit, StoresTheTextWhenThePromptIsOverTheLimit)
{
    SKIP_UNDER_MEMORY_CHECKER();
    TempDir dir;
    dir.write("screen", "0123456789");
    Result r = Child(writelog(), dir.path())
                   .open(1, dir.file("screen"), O_WRONLY | O_APPEND)
                   .limit(RLIMIT_FSIZE, 8)
                   .input("kept\n")
                   .run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("screen"), "0123456789");
    EXPECT_EQ(dir.read("log"), "kept\n");
}

} // namespace
} // namespace fdshare
