// The system calls that the programs make, in their order, as strace sees
// them. Run only against the plain build: a memory checker or a sanitizer
// makes calls of its own.
#include "harness.h"

#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// -s 0 leaves out the bytes themselves, and so keeps the lines comparable;
// the tests elsewhere check the bytes.
std::vector<std::string> strace(const TempDir& dir, std::vector<std::string> options = {})
{
    std::vector<std::string> launcher = {STRACE, "-qq", "-s", "0", "-o", dir.file("trace")};
    launcher.insert(launcher.end(), options.begin(), options.end());
    return launcher;
}

Result traced(const std::string& name, const TempDir& dir, const std::string& input)
{
    return Child(program(name), dir.path()).wrap(strace(dir)).input(input).run();
}

class WritelogCalls : public testing::TestWithParam<std::string> {};

// The open, and so the truncation, comes only after the read has returned.
TEST_P(WritelogCalls, AreInOrder)
{
    const std::string input = GetParam();
    const std::string n = std::to_string(input.size());
    TempDir dir;
    Result r = traced("writelog", dir, input);
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    std::vector<std::string> expected = {
        "rt_sigprocmask(SIG_BLOCK, [PIPE XFSZ], NULL, 8) = 0",
        "write(1, \"\"..., 30) = 30",
        "read(0, \"\"" + std::string(input.empty() ? "" : "...") + ", 1024) = " + n,
        "openat(AT_FDCWD, \"log\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3",
        "write(3, \"\"" + std::string(input.empty() ? "" : "...") + ", " + n + ") = " + n,
        "close(3) = 0",
        "exit_group(0) = ?",
    };
    EXPECT_EQ(calls_from(*dir.read("trace"), "rt_sigprocmask("), expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WritelogCalls, testing::Values("abc\n", ""),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? "NoInput" : "OneLine";
                         });

TEST(ReadlogCalls, AreInOrderWithOneWritePerLine)
{
    TempDir dir;
    dir.write("log", "abcdefghijklmnopqrstuvwxyz\n");
    Result r = traced("readlog", dir, "");
    ASSERT_EQ(r.how(), "exit 0") << r.err;

    auto write = [](const std::string& line) {
        const std::string n = std::to_string(line.size() + 1);
        return "write(1, \"\"..., " + n + ") = " + n;
    };
    auto report_lines = lines(report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg"));
    std::vector<std::string> expected = {
        "rt_sigprocmask(SIG_BLOCK, [XFSZ], NULL, 8) = 0",
        "openat(AT_FDCWD, \"log\", O_RDONLY) = 3",
        "dup(3) = 4",
        "openat(AT_FDCWD, \"log\", O_RDONLY) = 5",
        "lseek(3, 10, SEEK_SET) = 10",
        write(report_lines[0]),
        write(report_lines[1]),
        write(report_lines[2]),
        "read(3, \"\"..., 7) = 7",
        write(report_lines[3]),
        write(report_lines[4]),
        "read(4, \"\"..., 7) = 7",
        write(report_lines[5]),
        "read(5, \"\"..., 7) = 7",
        write(report_lines[6]),
        "close(3) = 0",
        "close(4) = 0",
        "close(5) = 0",
        "exit_group(0) = ?",
    };
    // The output stream asks once, at its first use, what descriptor 1 is.
    std::vector<std::string> calls;
    for (const std::string& call : calls_from(*dir.read("trace"), "rt_sigprocmask("))
        if (call.rfind("newfstatat(1,", 0) != 0 && call.rfind("fstat(1,", 0) != 0 &&
            call.rfind("ioctl(1,", 0) != 0)
            calls.push_back(call);
    EXPECT_EQ(calls, expected);
}


// One call of a program's main fails, and only that one. strace's fault
// injection reaches calls that nothing outside the process can make fail,
// and shows that each failure is told on its own, with its own reason.
struct Fault {
    const char* name;
    const char* program;
    const char* call;   // the system call that fails
    int nth;            // which of main's calls of that name
    const char* inject; // what it returns in place of its result
    int closed;         // a descriptor (0, 1 or 2) closed at start, or -1
    std::string out;
    std::string err;
    int status;
    std::optional<std::string> log; // what "log" holds afterwards
};

void PrintTo(const Fault& f, std::ostream* os)
{
    *os << f.name;
}

const std::string alphabet = "abcdefghijklmnopqrstuvwxyz\n";
const std::string old_log = "old text\n";
const std::string prompt = "введите текст... \n";

// strace's option that makes the nth call of that name in main fail as
// inject says. A dynamic build makes calls of its own before main: they are
// counted in trace, an undisturbed run's, so that the fault falls on main's
// call whatever the build.
std::string fault(const std::string& trace, const std::string& call, int nth,
                  const std::string& inject)
{
    // Both programs begin by blocking a signal.
    int before = 0;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line) && line.rfind("rt_sigprocmask(", 0) != 0;)
        before += line.rfind(call + "(", 0) == 0;
    return "inject=" + call + ":" + inject + ":when=" + std::to_string(before + nth);
}

class OneCallFails : public testing::TestWithParam<Fault> {};

TEST_P(OneCallFails, IsToldAlone)
{
    const Fault& f = GetParam();
    const bool writer = std::string(f.program) == "writelog";
    const std::string input = writer ? "abc\n" : "";
    TempDir dir;
    dir.write("log", writer ? old_log : alphabet);

    ASSERT_EQ(traced(f.program, dir, input).how(), "exit 0");
    dir.write("log", writer ? old_log : alphabet);

    Child child(program(f.program), dir.path());
    child.wrap(strace(dir, {"-e", fault(*dir.read("trace"), f.call, f.nth, f.inject)}))
        .input(input);
    if (f.closed != -1)
        child.close(f.closed);
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit " + std::to_string(f.status));
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(dir.read("log"), f.log);
    EXPECT_NE(dir.read("trace")->find("(INJECTED)"), std::string::npos) << "no fault was made";
}

const char* io_error = "error=EIO";
const std::string whole_report = report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg");

INSTANTIATE_TEST_SUITE_P(
    Writelog, OneCallFails,
    testing::Values(
        Fault{"SignalMask", "writelog", "rt_sigprocmask", 1, "error=EINVAL", -1, prompt,
              "writelog: не удалось заблокировать SIGPIPE и SIGXFSZ: Invalid argument\n", 1,
              "abc\n"},
        // A prompt that cannot be shown is no failure.
        Fault{"Prompt", "writelog", "write", 1, "error=EPIPE", -1, "", "", 0, "abc\n"},
        // The log is truncated all the same, and nothing written into it.
        Fault{"Read", "writelog", "read", 1, io_error, -1, prompt,
              "writelog: не удалось прочитать стандартный ввод: Input/output error\n", 1, ""},
        Fault{"Open", "writelog", "openat", 1, "error=EACCES", -1, prompt,
              "writelog: не удалось открыть log для записи: Permission denied\n", 1, old_log},
        Fault{"Write", "writelog", "write", 2, "error=ENOSPC", -1, prompt,
              "writelog: не удалось записать в log: No space left on device\n", 1, ""},
        Fault{"ShortWrite", "writelog", "write", 2, "retval=2", -1, prompt,
              "writelog: в log записано только 2 из 4 байт\n", 1, ""},
        Fault{"Close", "writelog", "close", 1, io_error, -1, prompt,
              "writelog: не удалось закрыть log: Input/output error\n", 1, "abc\n"},
        // With standard error closed the log is descriptor 2: no message may
        // land in it.
        Fault{"WriteWithoutStandardError", "writelog", "write", 2, "error=ENOSPC", 2, prompt,
              "", 1, ""},
        Fault{"ShortWriteWithoutStandardError", "writelog", "write", 2, "retval=2", 2, prompt,
              "", 1, ""},
        Fault{"CloseWithoutStandardError", "writelog", "close", 1, io_error, 2, prompt, "", 1,
              "abc\n"},
        // With standard output closed the log is descriptor 1, and with
        // standard input closed, 0: standard error is open, and each
        // failure is told.
        Fault{"WriteWithoutStandardOutput", "writelog", "write", 2, "error=ENOSPC", 1, "",
              "writelog: не удалось записать в log: No space left on device\n", 1, ""},
        Fault{"CloseWithoutStandardOutput", "writelog", "close", 1, io_error, 1, "",
              "writelog: не удалось закрыть log: Input/output error\n", 1, "abc\n"},
        // perror's own close comes first: it writes through a dup of
        // descriptor 2, which takes the free descriptor 0 for a moment.
        Fault{"CloseWithoutStandardInput", "writelog", "close", 2, io_error, 0, prompt,
              "writelog: не удалось прочитать стандартный ввод: Bad file descriptor\n"
              "writelog: не удалось закрыть log: Input/output error\n",
              1, ""}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Readlog, OneCallFails,
    testing::Values(
        // The program goes on: only a file-size limit would show the
        // difference.
        Fault{"SignalMask", "readlog", "rt_sigprocmask", 1, "error=EINVAL", -1, whole_report,
              "readlog: не удалось заблокировать SIGXFSZ: Invalid argument\n", 1, alphabet},
        // Handle 3 then gets the lowest free descriptor, 3.
        Fault{"FirstOpen", "readlog", "openat", 1, "error=EACCES", -1,
              report(-1, -1, 3, "", "", "abcdefg"),
              "readlog: не удалось открыть log (хэндл 1): Permission denied\n", 1, alphabet},
        Fault{"Dup", "readlog", "dup", 1, "error=EMFILE", -1,
              report(3, -1, 4, "klmnopq", "", "abcdefg"),
              "readlog: не удалось дублировать хэндл 1 (хэндл 2): Too many open files\n", 1,
              alphabet},
        Fault{"SecondOpen", "readlog", "openat", 2, "error=EACCES", -1,
              report(3, 4, -1, "klmnopq", "rstuvwx", ""),
              "readlog: не удалось открыть log (хэндл 3): Permission denied\n", 1, alphabet},
        // Unmoved, handles 1 and 2 read on from byte 0.
        Fault{"Seek", "readlog", "lseek", 1, "error=EINVAL", -1,
              report(3, 4, 5, "abcdefg", "hijklmn", "abcdefg"),
              "readlog: не удалось перейти к байту 10 (хэндл 1): Invalid argument\n", 1, alphabet},
        // Handle 2 then reads what handle 1 did not.
        Fault{"FirstRead", "readlog", "read", 1, io_error, -1,
              report(3, 4, 5, "", "klmnopq", "abcdefg"),
              "readlog: не удалось прочитать log (хэндл 1): Input/output error\n", 1, alphabet},
        Fault{"SecondRead", "readlog", "read", 2, io_error, -1,
              report(3, 4, 5, "klmnopq", "", "abcdefg"),
              "readlog: не удалось прочитать log (хэндл 2): Input/output error\n", 1, alphabet},
        Fault{"ThirdRead", "readlog", "read", 3, io_error, -1,
              report(3, 4, 5, "klmnopq", "rstuvwx", ""),
              "readlog: не удалось прочитать log (хэндл 3): Input/output error\n", 1, alphabet},
        Fault{"FirstClose", "readlog", "close", 1, io_error, -1, whole_report,
              "readlog: не удалось закрыть хэндл 1: Input/output error\n", 1, alphabet},
        Fault{"SecondClose", "readlog", "close", 2, io_error, -1, whole_report,
              "readlog: не удалось закрыть хэндл 2: Input/output error\n", 1, alphabet},
        Fault{"ThirdClose", "readlog", "close", 3, io_error, -1, whole_report,
              "readlog: не удалось закрыть хэндл 3: Input/output error\n", 1, alphabet},
        // A failed write ends the report for good, at whichever line.
        Fault{"FirstLine", "readlog", "write", 1, "error=ENOSPC", -1, "",
              "readlog: не удалось записать отчёт в стандартный вывод: No space left on device\n",
              1, alphabet},
        Fault{"FifthLine", "readlog", "write", 5, io_error, -1,
              whole_report.substr(0, whole_report.find("текст 1")),
              "readlog: не удалось записать отчёт в стандартный вывод: Input/output error\n", 1,
              alphabet},
        // A write that says it wrote more than it was given: the stream
        // fails and errno is not set. The reason is then EIO, and the status
        // comes from the stream all the same.
        Fault{"WriteSaysMoreThanItWasGiven", "readlog", "write", 5, "retval=99", -1,
              whole_report.substr(0, whole_report.find("текст 1")),
              "readlog: не удалось записать отчёт в стандартный вывод: Input/output error\n", 1,
              alphabet}),
    [](const testing::TestParamInfo<Fault>& info) { return info.param.name; });

// Two failures: the report is lost at its fifth line, then the read
// through handle 2 fails. The lost report still names its own reason.
TEST(TwoCallsFail, TheLostReportNamesItsOwnReason)
{
    TempDir dir;
    dir.write("log", alphabet);
    ASSERT_EQ(traced("readlog", dir, "").how(), "exit 0");
    const std::string trace = *dir.read("trace");
    Result r = Child(program("readlog"), dir.path())
                   .wrap(strace(dir, {"-e", fault(trace, "write", 5, io_error), "-e",
                                      fault(trace, "read", 2, "error=EISDIR")}))
                   .run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, whole_report.substr(0, whole_report.find("текст 1")));
    EXPECT_EQ(r.err,
              "readlog: не удалось прочитать log (хэндл 2): Is a directory\n"
              "readlog: не удалось записать отчёт в стандартный вывод: Input/output error\n");
}

} // namespace
} // namespace fdshare
