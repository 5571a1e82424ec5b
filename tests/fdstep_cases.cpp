// Test fixtures for fdstep's tracing, one case a run. Each case that has a
// truth to tell works it out from the kernel itself and writes it to
// standard output with one write(2), so that a test can compare it with
// fdstep's frame for that very write.
//
//   fdstep_cases threads       a thread opens log (3); then dup2(3, 7)
//   fdstep_cases exec-thread   log opened twice, the second close-on-exec;
//                              a thread that is not the leader executes
//                              this program again as "after"
//   fdstep_cases leader-exits  the main thread ends (pthread_exit) while
//                              another opens log (3), duplicates it to 7
//                              and tells whether they share
//   fdstep_cases vfork         a vfork whose child ends at once
//   fdstep_cases restart       a read from a pipe interrupted by SIGUSR1,
//                              whose handler has SA_RESTART
//   fdstep_cases signals       tells each signal it gets of SIGHUP, SIGINT,
//                              SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
//                              SIGPROF, SIGPWR, SIGIO, SIGSYS, SIGCONT and
//                              SIGRTMIN+2, and how it was sent; ends at
//                              SIGTERM, with status 3
//   fdstep_cases pass-fd       opens log (3) and passes it to itself twice
//                              over a socket (SCM_RIGHTS): only the process
//                              can tell, where kcmp is refused, that the
//                              descriptors received share 3's description
//   fdstep_cases killed-in-query  passes log to itself again and again,
//                              while a child of its own kills it by SIGKILL
//                              as soon as /proc shows it making
//                              fcntl(F_DUPFD_QUERY), which only a tracer
//                              makes it make
//   fdstep_cases clone-files   a child made by clone(CLONE_FILES), which
//                              shares this process's table, replaces 0 by
//                              an open of /etc/hostname; then tells what 0 is
//   fdstep_cases unseen-sharer  keeps a copy of 0 (3); a child made by
//                              clone(CLONE_FILES | CLONE_UNTRACED), which no
//                              tracer sees, replaces 0 by an open of
//                              /etc/hostname; then an fcntl of 0 and of 3,
//                              and tells what each is
//   fdstep_cases unshare-thread  a thread unshares its table
//                              (unshare(CLONE_FILES)) and opens log, which
//                              its process's table then lacks; tells so
//   fdstep_cases unshare-leader  the main thread unshares its table while
//                              another thread waits; that one then opens
//                              log, and a thread it makes dups it, in the
//                              table the main thread has left; tells what
//                              the main thread's table holds of them
//   fdstep_cases fake-vdso     (x86-64) maps, unexecutable, a file named
//                              "[vdso]" of syscall instructions, and
//                              receives log by a 32-bit recvmsg (int $0x80),
//                              after which the instruction before its
//                              program counter is not a syscall
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fdstep_cases: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

void tell(const std::string& truth)
{
    if (write(1, truth.data(), truth.size()) != static_cast<ssize_t>(truth.size()))
        fail("write");
}

// Whether two descriptors of this process share one open file description,
// asked through this thread: the leader may have ended.
bool shared(int a, int b)
{
    const long self = syscall(SYS_gettid);
    return syscall(SYS_kcmp, self, self, 0 /* KCMP_FILE */, a, b) == 0;
}

// The descriptors open, from 0 to 9, as "0 1 2 3".
std::string open_ones()
{
    std::string list;
    for (int fd = 0; fd < 10; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            list += (list.empty() ? "" : " ") + std::to_string(fd);
    return list;
}

int threads()
{
    int fd = -1;
    std::thread opener([&fd] { fd = open("log", O_RDONLY); });
    opener.join();
    if (fd != 3)
        fail("open log in a thread");
    if (dup2(3, 7) != 7)
        fail("dup2");
    tell(std::string("3 and 7 ") + (shared(3, 7) ? "share" : "differ") + "\n");
    return 0;
}

int leader_exits()
{
    static pthread_t worker;
    const int made = pthread_create(
        &worker, nullptr,
        [](void*) -> void* {
            // Once the leader has gone, as /proc tells.
            const std::string leader = "/proc/" + std::to_string(getpid()) + "/stat";
            for (int i = 0; i < 60000; ++i) {
                std::ifstream in(leader);
                const std::string stat((std::istreambuf_iterator<char>(in)), {});
                const size_t end = stat.rfind(')');
                if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z')
                    break;
                usleep(1000);
            }
            if (open("log", O_RDONLY) != 3 || dup2(3, 7) != 7)
                fail("open log");
            tell(std::string("3 and 7 ") + (shared(3, 7) ? "share" : "differ") + "\n");
            return nullptr;
        },
        nullptr);
    if (made != 0)
        fail("pthread_create");
    pthread_exit(nullptr);
}

int exec_thread(const char* self)
{
    if (open("log", O_RDONLY) != 3 || open("log", O_RDONLY | O_CLOEXEC) != 4)
        fail("open log");
    std::thread([self] {
        const char* const args[] = {self, "after", nullptr};
        execv(self, const_cast<char* const*>(args));
        fail("execv");
    }).detach();
    for (;;)
        pause(); // the leader waits in a call of its own
}

int after()
{
    tell("open " + open_ones() + "\n");
    return 0;
}

int vfork_case()
{
    const pid_t child = vfork();
    if (child == -1)
        fail("vfork");
    if (child == 0)
        _exit(0);
    int status = 0;
    if (waitpid(child, &status, 0) != child || status != 0)
        fail("waitpid");
    tell("child " + std::to_string(child) + " ended\n");
    return 0;
}

volatile sig_atomic_t interrupted = 0;

int restart()
{
    struct sigaction on{};
    on.sa_handler = [](int) { interrupted = 1; };
    on.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &on, nullptr) == -1)
        fail("sigaction");
    int p[2];
    if (pipe(p) == -1)
        fail("pipe");
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == -1)
        fail("fork");
    if (child == 0) {
        // The signal comes while the parent is in its read, and the byte
        // only after it.
        const std::string at = "/proc/" + std::to_string(parent) + "/syscall";
        const std::string reading = std::to_string(SYS_read) + " 0x" + std::to_string(p[0]) + " ";
        for (int i = 0; i < 60000; ++i) {
            std::ifstream in(at);
            std::string line;
            if (std::getline(in, line) && line.rfind(reading, 0) == 0)
                break;
            usleep(1000);
        }
        kill(parent, SIGUSR1);
        usleep(100000);
        _exit(write(p[1], "x", 1) == 1 ? 0 : 2);
    }
    char c = 0;
    const ssize_t n = read(p[0], &c, 1);
    int status = 0;
    if (n != 1 || waitpid(child, &status, 0) != child || status != 0)
        fail("read");
    tell(std::string("read ") + c + (interrupted ? " after SIGUSR1" : " at once") + "\n");
    return 0;
}

int line[2];

void noted(int sig, siginfo_t* info, void*)
{
    const int record[3] = {sig, info->si_code, info->si_code == SI_QUEUE ? info->si_value.sival_int : 0};
    [[maybe_unused]] ssize_t n = write(line[1], record, sizeof record);
}

int signals()
{
    if (pipe(line) == -1)
        fail("pipe");
    struct sigaction on{};
    on.sa_sigaction = noted;
    on.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                    SIGPWR, SIGIO, SIGSYS, SIGCONT, SIGRTMIN + 2})
        if (sigaction(sig, &on, nullptr) == -1)
            fail("sigaction");
    tell("ready\n");
    for (;;) {
        int record[3];
        if (read(line[0], record, sizeof record) != sizeof record) {
            if (errno == EINTR)
                continue;
            fail("read");
        }
        const int code = record[1];
        const char* how = code == SI_USER ? "sent" : code == SI_QUEUE ? "queued" :
                          code == SI_TKILL ? "sent to the thread" :
                          code == SI_KERNEL ? "from the kernel" : "otherwise";
        const char* name = record[0] == SIGRTMIN + 2 ? "RTMIN+2" : sigabbrev_np(record[0]);
        std::string text = std::string(name) + " " + how;
        if (code == SI_QUEUE)
            text += " with " + std::to_string(record[2]);
        tell(text + "\n");
        if (record[0] == SIGTERM)
            return 3;
    }
}

// Sends descriptor fd over the socket.
void pass(int socket, int fd)
{
    char data = 'x';
    iovec iov{&data, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof fd)] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = space;
    m.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (sendmsg(socket, &m, 0) != 1)
        fail("sendmsg");
}

// The descriptor that came over the socket.
int received(int socket)
{
    char data = 0;
    iovec iov{&data, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = space;
    m.msg_controllen = sizeof space;
    if (recvmsg(socket, &m, 0) != 1)
        fail("recvmsg");
    int fd = -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&m);
    if (!c || c->cmsg_type != SCM_RIGHTS)
        fail("no descriptor came");
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

int pass_fd()
{
    int pair[2];
    if (open("log", O_RDONLY) != 3 || socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == -1)
        fail("open log");
    pass(pair[0], 3);
    const int fd = received(pair[1]);
    pass(pair[0], 3);
    const int again = received(pair[1]);
    tell("received " + std::to_string(fd) + " " + std::to_string(again) + "\n");
    return 0;
}

int killed_in_query()
{
    int pair[2];
    if (open("log", O_RDONLY) != 3 || socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == -1)
        fail("open log");
    const pid_t parent = getpid();
    const std::string path = "/proc/" + std::to_string(parent) + "/syscall";
    const int seen = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (seen == -1)
        fail("open /proc/PID/syscall");
    const pid_t child = fork();
    if (child == -1)
        fail("fork");
    if (child == 0) {
        // The call's number and its second argument, F_DUPFD_QUERY.
        const std::string asking = std::to_string(SYS_fcntl) + " 0x";
        for (long i = 0; i < 100000000; ++i) {
            char line[256];
            const ssize_t n = pread(seen, line, sizeof line - 1, 0);
            if (n <= 0)
                continue;
            line[n] = 0;
            const std::string text = line;
            if (text.rfind(asking, 0) == 0 && text.find(" 0x403 ") != std::string::npos) {
                kill(parent, SIGKILL);
                _exit(0);
            }
        }
        _exit(1);
    }
    for (int i = 0; i < 100000; ++i) {
        pass(pair[0], 3);
        close(received(pair[1]));
    }
    tell("not killed\n");
    return 0;
}

// What descriptor fd of this process names, as /proc tells.
std::string named(int fd)
{
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("nothing");
}

int clone_files()
{
    static char stack[64 * 1024];
    const int child = clone(
        [](void*) -> int {
            close(0);
            return open("/etc/hostname", O_RDONLY) == 0 ? 0 : 1;
        },
        stack + sizeof stack, CLONE_FILES | SIGCHLD, nullptr);
    int status = 0;
    if (child == -1 || waitpid(child, &status, 0) != child || status != 0)
        fail("clone");
    tell("0 is " + named(0) + "\n");
    return 0;
}

int unseen_sharer()
{
    static char stack[64 * 1024];
    if (dup(0) != 3)
        fail("dup");
    const int child = clone(
        [](void*) -> int {
            close(0);
            return open("/etc/hostname", O_RDONLY) == 0 ? 0 : 1;
        },
        stack + sizeof stack, CLONE_FILES | CLONE_UNTRACED | SIGCHLD, nullptr);
    int status = 0;
    if (child == -1 || waitpid(child, &status, 0) != child || status != 0)
        fail("clone");
    if (fcntl(0, F_GETFL) == -1 || fcntl(3, F_GETFL) == -1)
        fail("fcntl");
    tell("0 is " + named(0) + ", 3 is " + named(3) + "\n");
    return 0;
}

int unshare_thread()
{
    int fd = -1;
    std::thread own([&fd] {
        if (unshare(CLONE_FILES) == 0)
            fd = open("log", O_RDONLY);
    });
    own.join();
    tell("the thread's " + std::to_string(fd) + ", here " +
         (fcntl(fd, F_GETFD) == -1 ? "closed" : "open") + "\n");
    return 0;
}

int unshare_leader()
{
    int go[2];
    if (pipe(go) == -1)
        fail("pipe");
    int fd = -1;
    int copy = -1;
    std::thread other([&] {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1)
            return;
        fd = open("log", O_RDONLY);
        std::thread([&] { copy = dup(fd); }).join();
    });
    if (unshare(CLONE_FILES) == -1)
        fail("unshare");
    if (write(go[1], "", 1) != 1)
        fail("write");
    other.join();
    auto here = [](int n) { return fcntl(n, F_GETFD) == -1 ? "closed" : "open"; };
    tell("the other's " + std::to_string(fd) + " and " + std::to_string(copy) + ", here " + here(fd) +
         " and " + here(copy) + "\n");
    return 0;
}

#if defined(__x86_64__)
// A 64-bit program's 32-bit recvmsg, whose structures are the 32-bit ABI's
// and lie below 4 GiB; the descriptor received.
int received_by_int80(int socket)
{
    void* low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED)
        fail("mmap below 4 GiB");
    auto* base = static_cast<unsigned char*>(low);
    const auto at = [base](size_t offset) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base + offset)); };
    // msghdr at 0, iovec at 64, the byte at 128, the control data at 192.
    const uint32_t msghdr32[7] = {0, 0, at(64), 1, at(192), 16, 0};
    const uint32_t iovec32[2] = {at(128), 1};
    std::memcpy(base, msghdr32, sizeof msghdr32);
    std::memcpy(base + 64, iovec32, sizeof iovec32);
    long result = 372; // i386's recvmsg
    __asm__ volatile("int $0x80"
                     : "+a"(result)
                     : "b"(static_cast<long>(socket)), "c"(static_cast<long>(at(0))), "d"(0L)
                     : "memory", "r8", "r9", "r10", "r11");
    if (result != 1)
        fail("32-bit recvmsg");
    int fd = -1;
    std::memcpy(&fd, base + 192 + 12, sizeof fd);
    return fd;
}
#endif

int fake_vdso()
{
#if defined(__x86_64__)
    int pair[2];
    if (open("log", O_RDONLY) != 3 || socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == -1)
        fail("open log");
    const int file = open("[vdso]", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string code;
    for (int i = 0; i < 2048; ++i)
        code += "\x0f\x05";
    if (file == -1 || write(file, code.data(), code.size()) != static_cast<ssize_t>(code.size()) ||
        mmap(nullptr, code.size(), PROT_READ, MAP_PRIVATE | MAP_32BIT, file, 0) == MAP_FAILED ||
        close(file) == -1)
        fail("map [vdso]");
    pass(pair[0], 3);
    const int fd = received_by_int80(pair[1]);
    tell("received " + std::to_string(fd) + "\n");
    return 0;
#else
    std::fprintf(stderr, "fdstep_cases: int $0x80 is x86-64's\n");
    return 2;
#endif
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "threads")
        return threads();
    if (what == "exec-thread")
        return exec_thread(argv[0]);
    if (what == "after")
        return after();
    if (what == "leader-exits")
        return leader_exits();
    if (what == "vfork")
        return vfork_case();
    if (what == "restart")
        return restart();
    if (what == "signals")
        return signals();
    if (what == "pass-fd")
        return pass_fd();
    if (what == "killed-in-query")
        return killed_in_query();
    if (what == "clone-files")
        return clone_files();
    if (what == "unseen-sharer")
        return unseen_sharer();
    if (what == "unshare-thread")
        return unshare_thread();
    if (what == "unshare-leader")
        return unshare_leader();
    if (what == "fake-vdso")
        return fake_vdso();
    std::fprintf(stderr, "usage: fdstep_cases threads|exec-thread|leader-exits|vfork|restart|signals|"
                         "pass-fd|killed-in-query|clone-files|unseen-sharer|unshare-thread|unshare-leader|fake-vdso\n");
    return 2;
}
