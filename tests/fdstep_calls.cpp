// A test fixture for fdstep's calls: makes one call of a kind (or a few
// that belong together) on files in its working directory, and after it
// writes, with one write(2) to descriptor 1, its descriptor table as the
// kernel itself tells it: which descriptors share an open file description
// (kcmp, or fcntl(F_DUPFD_QUERY) where kcmp is refused), the position,
// the access mode and status flags and the close-on-exec flag (from
// /proc/self/fdinfo, not from lseek or fcntl, whose results fdstep
// could take), and the file.
// fdstep's frame for that write must say the same.
//
//   fdstep_calls ACTION
//
// Descriptors 0, 1 and 2 are left out of the table. The buffers that a
// call line shows the address of are at a fixed one, below 4 GiB, so that
// a 32-bit call can use them and two runs show the same address.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uintptr_t fixed_address = 0x10000000;
constexpr int f_dupfd_query = 1024 + 3; // F_LINUX_SPECIFIC_BASE + 3, Linux 6.10

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fdstep_calls: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

char* buffer()
{
    static char* at = nullptr;
    if (!at) {
        void* p = mmap(reinterpret_cast<void*>(fixed_address), 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        check(p == reinterpret_cast<void*>(fixed_address), "mmap");
        at = static_cast<char*>(p);
    }
    return at;
}

std::string link_of(const std::string& path)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    check(n > 0, "readlink");
    return std::string(target, static_cast<size_t>(n));
}

// What the kernel keeps of a descriptor, as /proc/self/fdinfo
// tells it: read there, not asked by lseek or fcntl, whose results a
// tracer could take its answer from.
struct Fdinfo {
    long long pos = 0;
    unsigned flags = 0; // status flags and access mode, as F_GETFL gives them
    bool cloexec = false;
};

Fdinfo fdinfo_of(int fd)
{
    const std::string path = "/proc/self/fdinfo/" + std::to_string(fd);
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char text[256];
    // pread: a position moved by a read would be as long as the text,
    // which holds numbers that differ from run to run.
    const ssize_t n = in == -1 ? -1 : pread(in, text, sizeof text - 1, 0);
    if (in != -1)
        close(in);
    if (n <= 0)
        fail("fdinfo");
    text[n] = '\0';
    const char* pos = std::strstr(text, "pos:");
    const char* flags = std::strstr(text, "flags:");
    if (!pos || !flags)
        fail("fdinfo");
    Fdinfo info;
    info.pos = std::strtoll(pos + 4, nullptr, 10);
    const unsigned long f = std::strtoul(flags + 6, nullptr, 8);
    info.cloexec = (f & O_CLOEXEC) != 0;
    info.flags = static_cast<unsigned>(f & ~static_cast<unsigned long>(O_CLOEXEC));
    return info;
}

bool same(int a, int b)
{
    const long r = syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, a, b);
    if (r >= 0)
        return r == 0;
    const int q = fcntl(a, f_dupfd_query, b);
    check(q >= 0, "kcmp and F_DUPFD_QUERY");
    return q == 1;
}

// The table, a description a line, in the frame's words: "fd 3 4(cloexec)
// read-only,append pos 10 log".
void tell()
{
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    check(dir != nullptr, "opendir");
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != own)
            fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    const std::string cwd = link_of("/proc/self/cwd");
    std::vector<std::vector<int>> groups;
    for (int fd : fds) {
        bool placed = false;
        for (auto& g : groups)
            if (!placed && same(g[0], fd)) {
                g.push_back(fd);
                placed = true;
            }
        if (!placed)
            groups.push_back({fd});
    }
    std::string text;
    for (const auto& g : groups) {
        text += "fd";
        for (int fd : g)
            text += " " + std::to_string(fd) + (fdinfo_of(fd).cloexec ? "(cloexec)" : "");
        const Fdinfo info = fdinfo_of(g[0]);
        const unsigned flags = info.flags;
        const char* modes[] = {" read-only", " write-only", " read-write", " read-write"};
        text += modes[flags & O_ACCMODE];
        if (flags & O_APPEND)
            text += ",append";
        if (flags & O_NONBLOCK)
            text += ",nonblock";
        // A pipe or a socket has no position: fdinfo says 0.
        text += " pos " + std::to_string(info.pos);
        std::string path = link_of("/proc/self/fd/" + std::to_string(g[0]));
        if (cwd != "/" && path.size() > cwd.size() + 1 && path.compare(0, cwd.size(), cwd) == 0 &&
            path[cwd.size()] == '/')
            path = path.substr(cwd.size() + 1);
        text += " " + path + "\n";
    }
    if (text.empty())
        text = "none\n";
    check(write(1, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
}

int open_log(int flags = O_RDONLY)
{
    const int fd = open("log", flags);
    check(fd != -1, "open log");
    return fd;
}

void on_signal(int) {}

// A 32-bit call from this 64-bit program, through the i386 entry.
long int80(long nr, long a = 0, long b = 0, long c = 0)
{
#if defined(__x86_64__)
    long r = nr;
    __asm__ volatile("int $0x80" : "+a"(r) : "b"(a), "c"(b), "d"(c) : "memory");
    return r;
#else
    (void)nr, (void)a, (void)b, (void)c;
    errno = ENOSYS;
    return -ENOSYS;
#endif
}

// A child that sends the parent SIGUSR1 once the parent sleeps in call
// nr, and then, if fd is one, writes a byte to it.
pid_t interrupt_in(long nr, int fd = -1)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    check(child != -1, "fork");
    if (child != 0)
        return child;
    const std::string syscall_file = "/proc/" + std::to_string(parent) + "/syscall";
    const std::string expected = std::to_string(nr) + " ";
    for (int i = 0; i < 20000; ++i) {
        char text[128] = {};
        FILE* f = std::fopen(syscall_file.c_str(), "r");
        if (f) {
            const size_t n = std::fread(text, 1, sizeof text - 1, f);
            std::fclose(f);
            if (n > 0 && std::string(text).rfind(expected, 0) == 0)
                break;
        }
        usleep(500);
    }
    usleep(20000);
    kill(parent, SIGUSR1);
    usleep(20000);
    _exit(fd == -1 || write(fd, "x", 1) == 1 ? 0 : 2);
}

void handle(int flags)
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = flags;
    check(sigaction(SIGUSR1, &sa, nullptr) == 0, "sigaction");
}

void reap(pid_t child)
{
    int status = 0;
    check(waitpid(child, &status, 0) == child && status == 0, "waitpid");
}

// A read from a pipe that a child writes to only after it has sent a
// signal, with a handler installed with SA_RESTART: the read is
// interrupted and restarted.
void restarted_read()
{
    int p[2];
    check(pipe(p) == 0, "pipe");
    handle(SA_RESTART);
    const pid_t child = interrupt_in(SYS_read, p[1]);
    close(p[1]);
    check(read(p[0], buffer(), 1) == 1, "read");
    reap(child);
    close(p[0]);
}

// pause and a sleep, each ended by a handled signal: the kernel's own
// errors for them, which the C library turns into EINTR.
void interrupted_waits()
{
    handle(0);
    pid_t child = interrupt_in(SYS_pause);
    check(pause() == -1 && errno == EINTR, "pause");
    reap(child);
    child = interrupt_in(SYS_clock_nanosleep);
    timespec long_time{60, 0};
    check(clock_nanosleep(CLOCK_MONOTONIC, 0, &long_time, nullptr) == EINTR, "clock_nanosleep");
    reap(child);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fdstep_calls ACTION\n");
        return 2;
    }
    const std::string action = argv[1];
    char* buf = buffer();
    if (action == "dup2-same") {
        const int fd = open_log();
        check(dup2(fd, fd) == fd, "dup2");
    } else if (action == "dup3") {
        const int fd = open_log();
        check(dup3(fd, 7, O_CLOEXEC) == 7, "dup3");
    } else if (action == "dupfd-cloexec") {
        const int fd = open_log();
        check(fcntl(fd, F_DUPFD_CLOEXEC, 10) == 10, "fcntl");
    } else if (action == "setfl") {
        const int fd = open_log(O_WRONLY);
        check(fcntl(fd, F_SETFL, O_APPEND | O_NONBLOCK) == 0, "fcntl");
    } else if (action == "pipe2") {
        int p[2];
        check(pipe2(p, O_CLOEXEC) == 0, "pipe2");
    } else if (action == "socketpair") {
        int p[2];
        check(socketpair(AF_UNIX, SOCK_STREAM, 0, p) == 0, "socketpair");
    } else if (action == "socket") {
        check(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0) != -1, "socket");
    } else if (action == "failed-read") {
        check(read(99, buf, 7) == -1, "read");
    } else if (action == "missing") {
        check(open("missing", O_RDONLY) == -1, "open");
    } else if (action == "quote") {
        const int fd = open_log(O_WRONLY);
        const char bytes[] = "a\"b\\c\0" "1\0" "8\t\v\f\r\n\177\377";
        check(write(fd, bytes, sizeof bytes - 1) == sizeof bytes - 1, "write");
    } else if (action == "long") {
        const int in = open_log();
        const int out = open("copy", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        check(out != -1, "open copy");
        check(read(in, buf, 40) == 40, "read");
        check(write(out, buf, 40) == 40, "write");
    } else if (action == "lseek") {
        const int fd = open_log();
        check(lseek(fd, -3, SEEK_END) != -1, "lseek");
    } else if (action == "unlink") {
        open_log();
        check(unlink("log") == 0, "unlink");
    } else if (action == "rename") {
        open_log();
        check(open("other", O_WRONLY | O_CREAT, 0644) != -1, "open other");
        check(rename("log", "other") == 0, "rename");
    } else if (action == "chdir") {
        check(mkdir("sub", 0755) == 0, "mkdir");
        const int fd = open("sub/file", O_WRONLY | O_CREAT, 0644);
        check(fd != -1, "open");
        check(chdir("sub") == 0, "chdir");
    } else if (action == "close-range") {
        for (int i = 0; i < 3; ++i)
            open_log();
        check(syscall(SYS_close_range, 4, ~0U, 0) == 0, "close_range");
    } else if (action == "scm-rights") {
        int p[2];
        check(socketpair(AF_UNIX, SOCK_STREAM, 0, p) == 0, "socketpair");
        int fd = open_log();
        char byte = 'x';
        iovec io{&byte, 1};
        alignas(cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        // Kept open: the descriptor that arrives shares its description,
        // which only a search of the table finds.
        check(sendmsg(p[0], &msg, 0) == 1, "sendmsg");
        check(recvmsg(p[1], &msg, 0) == 1, "recvmsg");
    } else if (action == "execve") {
        // Far from the descriptors that the loader of the new program
        // takes, so that only a fresh look finds it gone.
        const int fd = open("log", O_RDONLY | O_CLOEXEC);
        check(fd != -1, "open");
        check(dup3(fd, 20, O_CLOEXEC) == 20 && close(fd) == 0, "dup3");
        open_log();
        char* again[] = {argv[0], const_cast<char*>("after-exec"), nullptr};
        execv("/proc/self/exe", again);
        fail("execv");
    } else if (action == "after-exec") {
        // The table as the exec left it.
    } else if (action == "ptmx-peer") {
        const int master = open("/dev/ptmx", O_RDWR | O_NOCTTY);
        check(master != -1, "open /dev/ptmx");
        check(unlockpt(master) == 0, "unlockpt");
        check(ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY) != -1, "TIOCGPTPEER");
    } else if (action == "clone-pidfd") {
        int pidfd = -1;
        const long child = syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, 0, &pidfd, 0, 0);
        check(child != -1, "clone");
        if (child == 0)
            _exit(0);
        check(waitpid(static_cast<pid_t>(child), nullptr, 0) == child, "waitpid");
    } else if (action == "clone3-pidfd") {
        // clone3 says where the pidfd goes in its arguments.
        int pidfd = -1;
        uint64_t args[11] = {};
        args[0] = CLONE_PIDFD;
        args[1] = reinterpret_cast<uintptr_t>(&pidfd);
        args[4] = SIGCHLD;
        const long child = syscall(SYS_clone3, args, sizeof args);
        check(child != -1, "clone3");
        if (child == 0)
            _exit(0);
        check(waitpid(static_cast<pid_t>(child), nullptr, 0) == child, "waitpid");
    } else if (action == "pidfd-open") {
        check(syscall(SYS_pidfd_open, getpid(), 0) != -1, "pidfd_open");
    } else if (action == "restart") {
        restarted_read();
    } else if (action == "interrupted") {
        interrupted_waits();
    } else if (action == "int80") {
        // i386's read (3), dup2 (63) and close (6), on a 64-bit program's
        // descriptors.
        const int fd = open_log();
        check(int80(3, fd, static_cast<long>(fixed_address), 7) == 7, "int $0x80 read");
        check(int80(63, fd, 5) == 5, "int $0x80 dup2");
        check(int80(6, fd) == 0, "int $0x80 close");
        // A number that no 32-bit call has.
        check(int80(1000) == -ENOSYS, "int $0x80 1000");
    } else {
        std::fprintf(stderr, "fdstep_calls: unknown action %s\n", action.c_str());
        return 2;
    }
    tell();
    return 0;
}
