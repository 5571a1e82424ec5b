// readlog as a user and a script see it: the three handles, their numbers and
// the seven bytes that each one reads.
#include "harness.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

const std::string alphabet = "abcdefghijklmnopqrstuvwxyz\n";

std::string readlog()
{
    return program("readlog");
}

TEST(Readlog, DuplicateSharesThePositionAndANewOpeningHasItsOwn)
{
    TempDir dir;
    dir.write("log", alphabet);
    Result r = Child(readlog(), dir.path()).run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg"));
    EXPECT_EQ(r.err, "");
}

struct Inherited {
    const char* name;
    std::vector<int> open; // descriptors open beyond 0, 1 and 2
    int h1, h2, h3;
};

class ReadlogInherits : public testing::TestWithParam<Inherited> {};

TEST_P(ReadlogInherits, EachHandleGetsTheLowestFreeNumber)
{
    TempDir dir;
    dir.write("log", alphabet);
    Child child(readlog(), dir.path());
    for (int fd : GetParam().open)
        child.open(fd, "/dev/null", O_RDONLY);
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, report(GetParam().h1, GetParam().h2, GetParam().h3, "klmnopq", "rstuvwx",
                            "abcdefg"));
}

INSTANTIATE_TEST_SUITE_P(Tables, ReadlogInherits,
                         testing::Values(Inherited{"Three", {3}, 4, 5, 6},
                                         Inherited{"Four", {4}, 3, 5, 6},
                                         Inherited{"ThreeAndFive", {3, 5}, 4, 6, 7},
                                         Inherited{"ThreeToSix", {3, 4, 5, 6}, 7, 8, 9}),
                         [](const testing::TestParamInfo<Inherited>& info) {
                             return info.param.name;
                         });

struct Short {
    size_t length; // the log holds the first this many letters of a to z
    const char* t1;
    const char* t2;
    const char* t3;
};

class ReadlogShortLog : public testing::TestWithParam<Short> {};

// Each text is exactly what its own read returned: nothing left over from
// another handle's read, nothing from memory that no read wrote.
TEST_P(ReadlogShortLog, ShowsOnlyWhatEachReadReturned)
{
    TempDir dir;
    dir.write("log", alphabet.substr(0, GetParam().length));
    Result r = Child(readlog(), dir.path()).run();
    EXPECT_EQ(r.how(), "exit 0") << "a short log is no failure: " << r.err;
    EXPECT_EQ(r.out, report(3, 4, 5, GetParam().t1, GetParam().t2, GetParam().t3));
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Lengths, ReadlogShortLog,
                         testing::Values(Short{0, "", "", ""}, Short{4, "", "", "abcd"},
                                         Short{7, "", "", "abcdefg"}, Short{10, "", "", "abcdefg"},
                                         Short{13, "klm", "", "abcdefg"},
                                         Short{17, "klmnopq", "", "abcdefg"},
                                         Short{20, "klmnopq", "rst", "abcdefg"},
                                         Short{23, "klmnopq", "rstuvw", "abcdefg"},
                                         Short{24, "klmnopq", "rstuvwx", "abcdefg"}),
                         [](const testing::TestParamInfo<Short>& info) {
                             return "Bytes" + std::to_string(info.param.length);
                         });

struct Bytes {
    const char* name;
    std::string log;
    std::string t1, t2, t3;
};

class ReadlogBytes : public testing::TestWithParam<Bytes> {};

TEST_P(ReadlogBytes, ArePrintedRawUpToAZeroByte)
{
    TempDir dir;
    dir.write("log", GetParam().log);
    Result r = Child(readlog(), dir.path()).run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, report(3, 4, 5, GetParam().t1, GetParam().t2, GetParam().t3));
}

// Two bytes a letter: byte 10 starts "е", byte 16 is the first half of "з",
// byte 17 its second half, byte 23 the first half of "к"; byte 6 the first
// half of "г".
const std::string cyrillic = "абвгдеёжзийклмн";

INSTANTIATE_TEST_SUITE_P(
    Contents, ReadlogBytes,
    testing::Values(
        Bytes{"ZeroByteEndsTheText", std::string("abcdefghijkl\0nopqrs\0uvwxyz", 26), "kl", "rs",
              "abcdefg"},
        Bytes{"NewlineIsPrintedUnchanged", "abc\nefghijk\nmnopqrstu\nwx", "k\nmnopq", "rstu\nwx",
              "abc\nefg"},
        Bytes{"LetterCutInHalf", cyrillic, cyrillic.substr(10, 7), cyrillic.substr(17, 7),
              cyrillic.substr(0, 7)}),
    [](const testing::TestParamInfo<Bytes>& info) { return info.param.name; });

TEST(Readlog, LeavesTheLogUnchanged)
{
    TempDir dir;
    dir.write("log", alphabet);
    // An old time, so that any write would show.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("log").c_str(), old, 0), 0);
    struct stat before = dir.stat("log");

    Result r = Child(readlog(), dir.path()).run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    struct stat after = dir.stat("log");
    EXPECT_EQ(dir.read("log"), alphabet);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

struct Failure {
    const char* name;
    bool log_is_directory; // or there is no log at all
    bool report_to_full_device;
    std::string out;
    std::string err;
};

void PrintTo(const Failure& f, std::ostream* os)
{
    *os << f.name;
}

class ReadlogFails : public testing::TestWithParam<Failure> {};

TEST_P(ReadlogFails, StillPrintsTheSevenLinesAndTellsWhy)
{
    const Failure& f = GetParam();
    TempDir dir;
    if (f.log_is_directory) {
        ASSERT_EQ(mkdir(dir.file("log").c_str(), 0755), 0);
    }
    Child child(readlog(), dir.path());
    if (f.report_to_full_device)
        child.open(1, "/dev/full", O_WRONLY);
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, f.err);
}

const std::string cannot_read_directory =
    "readlog: не удалось прочитать log (хэндл 1): Is a directory\n"
    "readlog: не удалось прочитать log (хэндл 2): Is a directory\n"
    "readlog: не удалось прочитать log (хэндл 3): Is a directory\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadlogFails,
    testing::Values(
        Failure{"NoLog", false, false, report(-1, -1, -1, "", "", ""),
                "readlog: не удалось открыть log (хэндл 1): No such file or directory\n"
                "readlog: не удалось открыть log (хэндл 3): No such file or directory\n"},
        // The opens succeed, the reads fail.
        Failure{"LogIsADirectory", true, false, report(3, 4, 5, "", "", ""),
                cannot_read_directory},
        // Two failures at once: the lost report names its own reason, not the
        // reason of the failed reads that came after it.
        Failure{"NeitherTheLogNorTheReport", true, true, "",
                cannot_read_directory +
                    "readlog: не удалось записать отчёт в стандартный вывод: No space left on "
                    "device\n"}),
    [](const testing::TestParamInfo<Failure>& info) { return info.param.name; });

// A pipe has no position: the seek fails, and the three reads take
// consecutive bytes, whichever handle they go through.
class ReadlogWithoutAPosition : public testing::TestWithParam<bool> {};

TEST_P(ReadlogWithoutAPosition, ReadsOnFromWhereTheLastReadStopped)
{
    TempDir dir;
    Child child(readlog(), dir.path());
    Fd writer;
    if (GetParam()) {
        ASSERT_EQ(mkfifo(dir.file("log").c_str(), 0644), 0);
        // Held open by the test, so that readlog's opens do not wait for a
        // writer and its reads find the bytes.
        writer.reset(::open(dir.file("log").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(writer);
        ASSERT_EQ(write(writer.get(), alphabet.data(), alphabet.size()),
                  static_cast<ssize_t>(alphabet.size()));
    } else {
        ASSERT_EQ(symlink("/dev/stdin", dir.file("log").c_str()), 0);
        child.input(alphabet);
    }
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, report(3, 4, 5, "abcdefg", "hijklmn", "opqrstu"));
    EXPECT_EQ(r.err, "readlog: не удалось перейти к байту 10 (хэндл 1): Illegal seek\n");
}

INSTANTIATE_TEST_SUITE_P(Pipes, ReadlogWithoutAPosition, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Fifo" : "LinkToStandardInput";
                         });

// Like other programs that feed a pipeline, readlog ends at SIGPIPE when
// the reader of its report has gone, and says nothing.
TEST(Readlog, EndsQuietlyWhenTheReaderOfTheReportHasGone)
{
    TempDir dir;
    dir.write("log", alphabet);
    Result r = Child(readlog(), dir.path()).broken_pipe(1).run();
    EXPECT_EQ(r.how(), "signal " + std::to_string(SIGPIPE));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("log"), alphabet);
}

// Started with SIGPIPE ignored or blocked, as some launchers and language
// runtimes start their children, the write fails with EPIPE instead: that is
// told like any other lost report.
class ReadlogWithoutSigpipe : public testing::TestWithParam<bool> {};

TEST_P(ReadlogWithoutSigpipe, TellsThatTheReaderHasGone)
{
    TempDir dir;
    dir.write("log", alphabet);
    Child child(readlog(), dir.path());
    if (GetParam())
        child.ignore(SIGPIPE);
    else
        child.block(SIGPIPE);
    Result r = child.broken_pipe(1).run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.err, "readlog: не удалось записать отчёт в стандартный вывод: Broken pipe\n");
}

INSTANTIATE_TEST_SUITE_P(Started, ReadlogWithoutSigpipe, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Ignored" : "Blocked";
                         });

struct DescriptorLimit {
    const char* name;
    rlim_t limit;
    std::string out;
    std::string err;
};

void PrintTo(const DescriptorLimit& d, std::ostream* os)
{
    *os << d.name;
}

class ReadlogUnderLimits : public testing::TestWithParam<DescriptorLimit> {};

TEST_P(ReadlogUnderLimits, FailsWhenNoDescriptorIsLeft)
{
    SKIP_UNDER_MEMORY_CHECKER();
    TempDir dir;
    dir.write("log", alphabet);
    Result r = Child(readlog(), dir.path()).limit(RLIMIT_NOFILE, GetParam().limit).run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}

const std::string no_second_opening =
    "readlog: не удалось открыть log (хэндл 3): Too many open files\n";

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReadlogUnderLimits,
    testing::Values(
        DescriptorLimit{"ForTheSecondOpening", 5, report(3, 4, -1, "klmnopq", "rstuvwx", ""),
                        no_second_opening},
        // Handle 1 takes the one free descriptor; nothing is left for the dup.
        DescriptorLimit{"ForTheDup", 4, report(3, -1, -1, "klmnopq", "", ""),
                        "readlog: не удалось дублировать хэндл 1 (хэндл 2): Too many open files\n" +
                            no_second_opening}),
    [](const testing::TestParamInfo<DescriptorLimit>& info) { return info.param.name; });

// A file-size limit on the file that takes the report, or the messages: no
// SIGXFSZ to end the program without a word. The write comes back with
// EFBIG, the file keeps what fitted, the rest is told and the status is 1.
// The file is already full up to its last few bytes under the limit, so
// that a memory checker still has room for files of its own.
struct OverTheLimit {
    const char* name;
    int fd;              // the descriptor that appends to the file "written"
    bool log;            // whether there is a log to read
    rlim_t room;         // bytes left under the limit
    std::string written; // what the file gains
    std::string out;
    std::string err;
};

void PrintTo(const OverTheLimit& o, std::ostream* os)
{
    *os << o.name;
}

const std::string whole_report = report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg");
const std::string too_large =
    "readlog: не удалось записать отчёт в стандартный вывод: File too large\n";

class ReadlogOverAFileSizeLimit : public testing::TestWithParam<OverTheLimit> {};

TEST_P(ReadlogOverAFileSizeLimit, TellsTheFailure)
{
    const OverTheLimit& o = GetParam();
    const std::string before(4096, '.');
    TempDir dir;
    if (o.log)
        dir.write("log", alphabet);
    dir.write("written", before);
    Result r = Child(readlog(), dir.path())
                   .open(o.fd, dir.file("written"), O_WRONLY | O_APPEND)
                   .limit(RLIMIT_FSIZE, before.size() + o.room)
                   .run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(dir.read("written"), before + o.written);
    EXPECT_EQ(r.out, o.out);
    EXPECT_EQ(r.err, o.err);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadlogOverAFileSizeLimit,
    testing::Values(
        OverTheLimit{"ReportAtTheLimit", 1, true, 0, "", "", too_large},
        // The limit falls inside the fifth line: the file keeps the bytes
        // up to it.
        OverTheLimit{"ReportCutShort", 1, true, 90, whole_report.substr(0, 90), "", too_large},
        // The messages are lost, but the report on a healthy standard output
        // is whole, and the status still tells.
        OverTheLimit{"MessagesAtTheLimit", 2, false, 0, "", report(-1, -1, -1, "", "", ""), ""}),
    [](const testing::TestParamInfo<OverTheLimit>& info) { return info.param.name; });

struct Unwritable {
    const char* name;
    bool closed; // standard output closed, or on a full device
    const char* reason;
};

class ReadlogReportLost : public testing::TestWithParam<Unwritable> {};

TEST_P(ReadlogReportLost, IsAFailure)
{
    TempDir dir;
    dir.write("log", alphabet);
    Child child(readlog(), dir.path());
    if (GetParam().closed)
        child.close(1); // then handle 1 is descriptor 1, read-only
    else
        child.open(1, "/dev/full", O_WRONLY);
    Result r = child.run();
    EXPECT_EQ(r.how(), "exit 1");
    EXPECT_EQ(r.err, std::string("readlog: не удалось записать отчёт в стандартный вывод: ") +
                         GetParam().reason + "\n");
    EXPECT_EQ(dir.read("log"), alphabet);
}

INSTANTIATE_TEST_SUITE_P(Stdout, ReadlogReportLost,
                         testing::Values(Unwritable{"FullDevice", false, "No space left on device"},
                                         Unwritable{"Closed", true, "Bad file descriptor"}),
                         [](const testing::TestParamInfo<Unwritable>& info) {
                             return info.param.name;
                         });

// The two programs one after the other, as the demonstration runs them.
TEST(WritelogThenReadlog, ShowTheTypedText)
{
    TempDir dir;
    Result w = Child(program("writelog"), dir.path()).input(alphabet).run();
    EXPECT_EQ(w.how(), "exit 0") << w.err;
    Result r = Child(readlog(), dir.path()).run();
    EXPECT_EQ(r.how(), "exit 0") << r.err;
    EXPECT_EQ(r.out, report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg"));
}

} // namespace
} // namespace fdshare
