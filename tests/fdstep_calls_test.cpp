// fdstep's calls, one kind at a time: the call line as strace writes it
// (and, where strace is installed, checked against strace's own line for
// the same run), and the table fdstep shows against the table that the
// fixture fdstep_calls reads from the kernel itself after the call.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

struct Frame {
    std::string call;
    std::vector<std::string> rows;
};

std::vector<Frame> frames_of(const std::string& text)
{
    std::vector<Frame> frames;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] == ' ' && !frames.empty())
            frames.back().rows.push_back(line);
        else
            frames.push_back({line, {}});
    }
    return frames;
}

// A frame's rows in the fixture's words, without descriptors 0, 1 and 2,
// the rows that are gone, and the label: "fd 3 4(cloexec) read-only pos 0
// log", ordered by their first descriptor.
std::string table_of(const Frame& f)
{
    static const std::regex row(
        R"(^  ([ >])  \S+ +fd ((?:\d+(?:\(cloexec\))? ?)+?) +(\S+) +pos (\d+) +(.*)$)");
    std::vector<std::pair<int, std::string>> lines;
    for (const std::string& text : f.rows) {
        std::smatch m;
        if (!std::regex_match(text, m, row))
            continue;
        std::istringstream fds(m[2].str());
        std::string kept;
        int first = -1;
        for (std::string fd; fds >> fd;)
            if (std::stoi(fd) > 2) {
                kept += " " + fd;
                if (first == -1)
                    first = std::stoi(fd);
            }
        if (first != -1)
            lines.emplace_back(first, "fd" + kept + " " + m[3].str() + " pos " + m[4].str() + " " +
                                          m[5].str() + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string table;
    for (const auto& line : lines)
        table += line.second;
    return table.empty() ? "none\n" : table;
}

// An expected line where "<n>" stands for any number.
bool matches(const std::string& line, const std::string& pattern)
{
    std::string re;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 3, "<n>") == 0) {
            re += "-?[0-9]+";
            i += 2;
        } else if (std::string("\\^$.|?*+()[]{}").find(pattern[i]) != std::string::npos) {
            re += std::string("\\") + pattern[i];
        } else {
            re += pattern[i];
        }
    }
    return std::regex_match(line, std::regex(re));
}

struct CallCase {
    const char* name;
    const char* action;                // what fdstep_calls does
    std::vector<std::string> lines;    // call lines, in this order, among the frames
    bool unchanged = false;            // the first line's frame marks nothing
    bool told_at_call = false;         // the first line's frame has the final table
};

void PrintTo(const CallCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string cut(const std::string& word)
{
    return word.size() > 32 ? "\"" + word.substr(0, 32) + "\"..." : "\"" + word + "\"";
}

#if defined(__x86_64__) && FDSTEP_COMPAT_NAMES
const std::vector<std::string> int80_lines = {
    "read(3, \"abcdefg\", 7) = 7", "dup2(3, 5) = 5", "close(3) = 0",
    "syscall_1000(...) = -1 ENOSYS (Function not implemented) (32-bit, unknown)"};
#else
// Built without the 32-bit call numbers: named by number, marked unknown,
// and the table read again.
const std::vector<std::string> int80_lines = {
    "syscall_3(...) = 7 (32-bit, unknown)", "syscall_63(...) = 5 (32-bit, unknown)",
    "syscall_6(...) = 0 (32-bit, unknown)",
    "syscall_1000(...) = -1 ENOSYS (Function not implemented) (32-bit, unknown)"};
#endif

class FdstepCalls : public testing::TestWithParam<CallCase> {
protected:
    void SetUp() override
    {
        if (variant() == "arm64")
            GTEST_SKIP() << "qemu-user emulates no ptrace: fdstep cannot trace under emulation";
#if !defined(__x86_64__)
        if (std::string(GetParam().action) == "int80")
            GTEST_SKIP() << "int $0x80 is x86-64's way into the 32-bit calls";
#endif
        dir.write("log", alphabet + alphabet);
        again.write("log", alphabet + alphabet);
    }

    void check(bool denied, const std::string& fixture = FDSTEP_CALLS);

    Result run(const std::vector<std::string>& launcher, const TempDir& in, const std::string& out,
               const std::string& fixture = FDSTEP_CALLS)
    {
        Child child(fixture, in.path());
        child.wrap(launcher).arguments({GetParam().action});
        child.open(0, "/dev/null", O_RDONLY).open(1, in.file(out), O_WRONLY | O_CREAT | O_TRUNC);
        return child.run();
    }

    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz\n";
    TempDir dir;
    TempDir again; // for strace's run
};

// Whether this kernel has fcntl(F_DUPFD_QUERY) (Linux 6.10).
bool kernel_has_dupfd_query()
{
    const int fd = ::open("/", O_PATH | O_CLOEXEC);
    const bool has = fd != -1 && fcntl(fd, 1024 + 3, fd) == 1;
    if (fd != -1)
        ::close(fd);
    return has;
}

// fdstep's frames, and the fixture's own account of its table, written
// by its last call, for the case; under a container's seccomp profile,
// when denied. The lines are those of the 64-bit fixture's calls.
void FdstepCalls::check(bool denied, const std::string& fixture)
{
    const CallCase& c = GetParam();
    // fdstep under the variant's launcher (valgrind, say), the fixture
    // under fdstep.
    std::vector<std::string> fdstep = wrapper();
    if (denied)
        fdstep.insert(fdstep.begin(), {FDSTEP_DENY, "container"});
    fdstep.insert(fdstep.end(), {program("fdstep"), "-a", "-o", dir.file("frames")});
    Result r = run(fdstep, dir, "truth", fixture);
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    const bool own_lines = fixture == FDSTEP_CALLS;
    const std::string truth = *dir.read("truth");
    const std::vector<Frame> frames = frames_of(*dir.read("frames"));

    // The lines, in their order.
    auto at = frames.begin();
    const Frame* first = nullptr;
    for (const std::string& line : own_lines ? c.lines : std::vector<std::string>{}) {
        at = std::find_if(at, frames.end(), [&](const Frame& f) { return matches(f.call, line); });
        ASSERT_NE(at, frames.end()) << "no frame for " << line << " in\n" << *dir.read("frames");
        if (!first)
            first = &*at;
        ++at;
    }
    if (c.unchanged && first) {
        for (const std::string& row : first->rows)
            EXPECT_EQ(row.substr(0, 5), "     ") << first->call;
    }
    if (c.told_at_call && first) {
        EXPECT_EQ(table_of(*first), truth) << first->call;
    }

    // The fixture's own account of its table, written by its last call.
    auto told = std::find_if(frames.rbegin(), frames.rend(),
                             [](const Frame& f) { return f.call.rfind("write(1, ", 0) == 0; });
    ASSERT_NE(told, frames.rend());
    EXPECT_EQ(table_of(*told), truth) << told->call;
}

TEST_P(FdstepCalls, AreShownAsTheKernelTellsThem)
{
    check(false);
    if (HasFatalFailure())
        return;

    // strace writes the same lines: those that fdstep decodes whole.
    if (std::string(STRACE).empty())
        return;
    Result s = run({STRACE, "-qq", "-o", again.file("trace")}, again, "truth");
    ASSERT_EQ(s.how(), "exit 0") << s.err;
    const std::vector<std::string> traced = calls_from(*again.read("trace"), "");
    auto line = traced.begin();
    for (const std::string& expected : GetParam().lines) {
        if (expected.find("...)") != std::string::npos || expected.find("envp") != std::string::npos ||
            expected.find("unknown)") != std::string::npos || expected.rfind("---", 0) == 0)
            continue;
        line = std::find_if(line, traced.end(), [&](const std::string& l) { return matches(l, expected); });
        ASSERT_NE(line, traced.end()) << "strace has no " << expected << " in\n" << *again.read("trace");
    }
}

// Where kcmp is refused, as a container without CAP_SYS_PTRACE refuses it
// (and process_vm_readv with it), the command itself is asked, with
// fcntl(F_DUPFD_QUERY), which of its descriptors share a description: the
// same lines and tables, and the command none the wiser.
TEST_P(FdstepCalls, AreTheSameWhereKcmpIsRefused)
{
    if (std::string(FDSTEP_DENY).empty())
        GTEST_SKIP() << "no libseccomp (Debian package libseccomp-dev) to refuse fdstep kcmp with";
    if (!kernel_has_dupfd_query())
        GTEST_SKIP() << "this kernel has no fcntl(F_DUPFD_QUERY) (Linux 6.10 and later)";
    check(true);
}

// A 32-bit program's calls, all of them compat calls for the kernel: the
// same tables.
TEST_P(FdstepCalls, AreShownForA32BitProgram)
{
    if (std::string(FDSTEP_CALLS32).empty())
        GTEST_SKIP() << "the compiler cannot link a -m32 program here (Debian package "
                        "g++-multilib, which cannot be installed beside the aarch64 cross "
                        "compiler): no 32-bit program to trace";
    if (std::string(GetParam().action) == "int80")
        GTEST_SKIP() << "int $0x80 from a 64-bit program is a case of its own";
    check(false, FDSTEP_CALLS32);
}

// The frames of a run under fdstep's filter, which stops the command only
// at the calls that can change a table: those that -a shows with a row
// marked or gone, the first, and the signals and the end, the same in
// every byte. A call missing from the filter's list, or a 32-bit call let
// through by its check of the architecture, would leave a frame out.
TEST_P(FdstepCalls, AreTheSameUnderTheFilter)
{
    const CallCase& c = GetParam();
    // A pid, in a call line or a pidfd's, differs from run to run.
    const bool pids = std::any_of(c.lines.begin(), c.lines.end(), [](const std::string& line) {
        return line.find("<n>") != std::string::npos;
    });
    auto frames = [&](const std::string& fixture, const TempDir& in, bool all) {
        std::vector<std::string> fdstep = wrapper();
        fdstep.push_back(program("fdstep"));
        if (all)
            fdstep.push_back("-a");
        fdstep.insert(fdstep.end(), {"-o", in.file("frames")});
        Result r = run(fdstep, in, "truth", fixture);
        EXPECT_EQ(r.how(), "exit 0") << r.err;
        std::vector<Frame> shown = frames_of(in.read("frames").value_or(""));
        // So do a pipe's or a socket's inode, a terminal's number, in a row
        // or in what a call wrote, and the fixture's own /proc directory.
        const std::regex numbered(R"((:\[|/proc/|/dev/pts/)[0-9]+)");
        for (Frame& f : shown) {
            f.call = std::regex_replace(f.call, numbered, "$1N");
            if (pids)
                f.call = std::regex_replace(f.call, std::regex("[0-9]+"), "N");
            for (std::string& row : f.rows) {
                row = std::regex_replace(row, numbered, "$1N");
                // And the directory, shown once the fixture has left it.
                for (size_t at; (at = row.find(in.path())) != std::string::npos;)
                    row.replace(at, in.path().size(), "DIR");
            }
        }
        return shown;
    };
    auto changed = [](const Frame& f) {
        return f.call.rfind("---", 0) == 0 || f.call.rfind("+++", 0) == 0 ||
               std::any_of(f.rows.begin(), f.rows.end(), [](const std::string& row) {
                   return row.compare(0, 3, "  >") == 0 || row.compare(0, 3, "  -") == 0;
               });
    };
    std::vector<std::string> fixtures = {FDSTEP_CALLS};
    if (!std::string(FDSTEP_CALLS32).empty() && std::string(c.action) != "int80")
        fixtures.push_back(FDSTEP_CALLS32);
    for (const std::string& fixture : fixtures) {
        TempDir all_dir, filtered_dir;
        all_dir.write("log", alphabet + alphabet);
        filtered_dir.write("log", alphabet + alphabet);
        const std::vector<Frame> all = frames(fixture, all_dir, true);
        const std::vector<Frame> filtered = frames(fixture, filtered_dir, false);
        std::vector<std::string> expected, got;
        for (size_t i = 0; i < all.size(); ++i)
            if (i == 0 || changed(all[i]))
                expected.push_back(all[i].call + "\n" + testing::PrintToString(all[i].rows));
        for (const Frame& f : filtered)
            got.push_back(f.call + "\n" + testing::PrintToString(f.rows));
        EXPECT_EQ(got, expected) << fixture;
    }
}

INSTANTIATE_TEST_SUITE_P(
    OneKindAtATime, FdstepCalls,
    testing::Values(
        CallCase{"DupToItself", "dup2-same", {"dup2(3, 3) = 3"}, true},
        CallCase{"Dup3", "dup3", {"dup3(3, 7, O_CLOEXEC) = 7"}},
        CallCase{"DupfdCloexec", "dupfd-cloexec", {"fcntl(3, F_DUPFD_CLOEXEC, 10) = 10"}, false, true},
        CallCase{"StatusFlags", "setfl", {"fcntl(3, F_SETFL, O_RDONLY|O_APPEND|O_NONBLOCK) = 0"}},
        CallCase{"Pipe2", "pipe2", {"pipe2([3, 4], O_CLOEXEC) = 0"}, false, true},
        CallCase{"Socketpair", "socketpair", {"socketpair(AF_UNIX, SOCK_STREAM, 0, [3, 4]) = 0"}, false, true},
        CallCase{"Socket", "socket", {"socket(AF_INET, SOCK_DGRAM|SOCK_CLOEXEC, IPPROTO_IP) = 3"}},
        CallCase{"FailedRead", "failed-read", {"read(99, 0x10000000, 7) = -1 EBADF (Bad file descriptor)"}},
        CallCase{"Missing", "missing",
                 {"openat(AT_FDCWD, \"missing\", O_RDONLY) = -1 ENOENT (No such file or directory)"}},
        CallCase{"Quoted", "quote", {R"(write(3, "a\"b\\c\0001\08\t\v\f\r\n\177\377", 16) = 16)"}},
        CallCase{"CutAfter32Bytes", "long",
                 {R"(read(3, "abcdefghijklmnopqrstuvwxyz\nabcde"..., 40) = 40)",
                  R"(write(4, "abcdefghijklmnopqrstuvwxyz\nabcde"..., 40) = 40)"}},
        CallCase{"Lseek", "lseek", {"lseek(3, -3, SEEK_END) = 51"}},
        CallCase{"Chdir", "chdir", {"chdir(\"sub\") = 0"}, false, true},
        // The file's name as the kernel gives it, told at the call that
        // changed it: " (deleted)", the new name, and the name replaced.
        CallCase{"Unlink", "unlink", {"unlink(\"log\") = 0"}, false, true},
        CallCase{"Rename", "rename", {"rename(\"log\", \"other\") = 0"}, false, true},
        CallCase{"CloseRange", "close-range", {"close_range(4, 4294967295, 0) = 0"}, false, true},
        CallCase{"ScmRights", "scm-rights", {"recvmsg(4, ...) = 1"}, false, true},
        CallCase{"Execve", "execve",
                 {"execve(\"/proc/self/exe\", [" + cut(FDSTEP_CALLS) + ", \"after-exec\"], envp) = 0"}},
        CallCase{"PtyPeer", "ptmx-peer", {"ioctl(3, ...) = 4"}, false, true},
        CallCase{"ClonePidfd", "clone-pidfd", {"clone(...) = <n>"}, false, true},
        CallCase{"Clone3Pidfd", "clone3-pidfd", {"clone3(...) = <n>"}, false, true},
        CallCase{"PidfdOpen", "pidfd-open", {"pidfd_open(<n>, ...) = 3"}, false, true},
        CallCase{"Restarted", "restart",
                 {"read(3, 0x10000000, 1) = ? ERESTARTSYS (To be restarted if SA_RESTART is set)",
                  "--- SIGUSR1 ---", "read(3, \"x\", 1) = 1"}},
        CallCase{"Interrupted", "interrupted",
                 {"pause() = ? ERESTARTNOHAND (To be restarted if no handler)",
                  "clock_nanosleep(...) = ? ERESTART_RESTARTBLOCK (Interrupted by signal)"}},
        CallCase{"Int80", "int80", int80_lines}),
    [](const testing::TestParamInfo<CallCase>& info) { return info.param.name; });

} // namespace
} // namespace fdshare
