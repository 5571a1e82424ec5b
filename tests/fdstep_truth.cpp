// A test fixture for fdstep's tables: it makes a table of a given shape,
// then tells the truth about it, as only the process itself can, in one
// write(2) to standard output, which fdstep shows as a frame of its own:
// for each descriptor, which of the others share its open file description
// (kcmp), its position, its status flags and its close-on-exec (from
// /proc/thread-self/fdinfo, not from lseek or fcntl, whose results fdstep
// could take) and its file (/proc/self/fd):
//
//   truth
//   fd 3 same 3 pos 10 flags 0100000 cloexec 0 file 2f746d702f782f6c6f67
//   fd 4 same 3 pos 10 flags 0100000 cloexec 0 file 2f746d702f782f6c6f67
//
// "same" is the lowest descriptor of the description; the file's name is
// in hexadecimal, whatever bytes it holds. Standard output should be a
// file: then the write moves its position, and fdstep shows the frame.
//
//   fdstep_truth SHAPE [ARG...]
//
// The shapes:
//   many N FILE     N descriptions of FILE, the i-th at position i
//   dups N FILE     the same, then, once a byte or the end of input has
//                   been read, each of them duplicated once
//   copies N FILE   once a byte or the end of input has been read, the
//                   same as dups; no truth told
//   passed N FILE   the same as many, then descriptors 3, 4, ... N+2 each sent to
//                   itself over a socket (SCM_RIGHTS): a copy that no dup
//                   made, which only a search of the table can place
//   sent FILE       a child made first receives, over a socket
//                   (SCM_RIGHTS), FILE as its parent has opened and moved
//                   it to 7, moves it on by 3 and tells the truth
//   names FILE...   each FILE opened once
//   unlinked FILE   FILE opened and removed
//   race N FILE     a parent and a child each open FILE, dup it and close
//                   both, N times, at once; no truth told
//   leader FILE     the main thread ends (pthread_exit) while another opens
//                   FILE, dups it and tells the truth
//   files FILE      a child made by clone(CLONE_FILES) opens FILE in the
//                   table it shares with its parent; the parent, once the
//                   child has ended, dups it, closes the original and tells
//                   the truth
//   leaves FILE PROGRAM
//                   a child made by clone(CLONE_FILES) opens FILE and
//                   executes PROGRAM, which gives it a table of its own;
//                   the parent, once the child has ended, closes FILE's
//                   descriptor
//   reused FILE     FILE opened and moved, its descriptor closed, and its
//                   number given to another description of FILE (read and
//                   write, append, another position), then made a copy of
//                   a third by dup2
//   hidden FILE     made not dumpable (prctl PR_SET_DUMPABLE 0), opens FILE
//                   and dups it
//   hidden-then-shown FILE  the same, then dumpable again, and dups it
//                   once more
//
// Any call that fails ends it with status 2.
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::perror(what);
    _exit(2);
}

// What the kernel keeps of a descriptor, as /proc/thread-self/fdinfo
// tells it: read there, not asked by lseek or fcntl, whose results a
// tracer could take its answer from.
struct Fdinfo {
    long long pos = 0;
    unsigned flags = 0; // status flags and access mode, as F_GETFL gives them
    bool cloexec = false;
};

Fdinfo fdinfo_of(int fd)
{
    const std::string path = "/proc/thread-self/fdinfo/" + std::to_string(fd);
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

int opened(const char* file, int flags = O_RDONLY)
{
    const int fd = open(file, flags);
    if (fd == -1)
        fail(file);
    return fd;
}

// The table, as this process sees it, in one write.
void tell()
{
    DIR* dir = opendir("/proc/thread-self/fd");
    if (!dir)
        fail("/proc/thread-self/fd");
    std::vector<int> fds;
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd != dirfd(dir))
            fds.push_back(fd);
    }
    closedir(dir);
    std::vector<int> order = fds;
    std::sort(order.begin(), order.end());
    std::string text = "truth\n";
    // The thread's own id: the process's may be a leader that has exited,
    // whose table kcmp can no longer see.
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    // Sorted in the kernel's order of descriptions, so that those of one
    // description lie together: n log n comparisons, not n squared.
    std::vector<int> by_description = order;
    std::stable_sort(by_description.begin(), by_description.end(), [self](int a, int b) {
        const long r = syscall(SYS_kcmp, self, self, KCMP_FILE, a, b);
        if (r < 0)
            fail("kcmp");
        return r == 1;
    });
    std::map<int, int> lowest;
    for (size_t i = 0; i < by_description.size();) {
        size_t j = i + 1;
        while (j < by_description.size() &&
               syscall(SYS_kcmp, self, self, KCMP_FILE, by_description[i], by_description[j]) == 0)
            ++j;
        const int low = *std::min_element(by_description.begin() + static_cast<long>(i),
                                          by_description.begin() + static_cast<long>(j));
        for (size_t k = i; k < j; ++k)
            lowest[by_description[k]] = low;
        i = j;
    }
    for (int fd : order) {
        const int same = lowest[fd];
        const Fdinfo info = fdinfo_of(fd);
        char link[PATH_MAX];
        const ssize_t n = readlink(("/proc/thread-self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
        if (n <= 0)
            fail("the truth");
        char line[128];
        std::snprintf(line, sizeof line, "fd %d same %d pos %lld flags %#o cloexec %d file ", fd,
                      same, info.pos, info.flags, info.cloexec ? 1 : 0);
        text += line;
        for (ssize_t i = 0; i < n; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(link[i]));
            text += hex;
        }
        text += "\n";
    }
    if (write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        fail("write");
}

void many(long n, const char* file)
{
    for (long i = 0; i < n; ++i)
        if (lseek(opened(file), i, SEEK_SET) != i)
            fail("lseek");
}

// Sends fd over a socket (SCM_RIGHTS).
void send_fd(int socket, int fd)
{
    char byte = 'x';
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof fd)] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = room;
    msg.msg_controllen = sizeof room;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (sendmsg(socket, &msg, 0) != 1)
        fail("sendmsg");
}

// The descriptor that arrives over a socket.
int received_fd(int socket)
{
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr got{};
    got.msg_iov = &data;
    got.msg_iovlen = 1;
    got.msg_control = room;
    got.msg_controllen = sizeof room;
    const cmsghdr* c = nullptr;
    if (recvmsg(socket, &got, 0) != 1 || !(c = CMSG_FIRSTHDR(&got)) || c->cmsg_type != SCM_RIGHTS)
        fail("recvmsg");
    int copy = -1;
    std::memcpy(&copy, CMSG_DATA(c), sizeof copy);
    return copy;
}

// Sends fd to this very process and returns the copy that arrives.
int passed(int socket_out, int socket_in, int fd)
{
    send_fd(socket_out, fd);
    return received_fd(socket_in);
}

void race(long n, const char* file)
{
    const pid_t child = fork();
    if (child == -1)
        fail("fork");
    for (long i = 0; i < n; ++i) {
        const int fd = opened(file);
        const int copy = dup(fd);
        if (copy == -1 || close(fd) == -1 || close(copy) == -1)
            fail("dup and close");
    }
    if (child == 0)
        _exit(0);
    int status = 0;
    if (waitpid(child, &status, 0) != child || status != 0)
        fail("the child");
}

const char* leader_file;

void* worker(void*)
{
    // Until the main thread has gone: /proc/PID/fd of a zombie leader
    // is empty.
    const std::string stat = "/proc/self/task/" + std::to_string(getpid()) + "/stat";
    for (int i = 0; i < 10000; ++i) {
        FILE* in = std::fopen(stat.c_str(), "re");
        char text[512] = {};
        if (in) {
            const size_t n = std::fread(text, 1, sizeof text - 1, in);
            std::fclose(in);
            text[n] = '\0';
        }
        const char* end = std::strrchr(text, ')');
        if (!in || (end && end[2] == 'Z'))
            break;
        usleep(1000);
    }
    const int fd = opened(leader_file);
    if (dup(fd) == -1 || lseek(fd, 5, SEEK_SET) != 5)
        fail("dup");
    tell();
    return nullptr;
}

int files_child(void* file)
{
    const int fd = opened(static_cast<const char*>(file));
    return lseek(fd, 3, SEEK_SET) == 3 ? 0 : 2;
}

const char* leaving_program;

int leaving_child(void* file)
{
    opened(static_cast<const char*>(file));
    execl(leaving_program, leaving_program, static_cast<char*>(nullptr));
    fail(leaving_program);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string shape = argc > 1 ? argv[1] : "";
    if ((shape == "many" || shape == "dups" || shape == "passed" || shape == "race" ||
         shape == "copies") &&
        argc == 4) {
        const long n = std::strtol(argv[2], nullptr, 10);
        if (shape == "race") {
            race(n, argv[3]);
            return 0;
        }
        if (shape == "copies") {
            // Every open and dup after the byte, for whoever watches them.
            char byte;
            if (read(0, &byte, 1) == -1)
                fail("read");
            many(n, argv[3]);
            for (int fd = 3; fd < 3 + n; ++fd)
                if (dup(fd) == -1)
                    fail("dup");
            return 0;
        }
        many(n, argv[3]);
        if (shape == "dups") {
            // A byte on standard input first, for whoever watches to get
            // ready.
            char byte;
            if (read(0, &byte, 1) == -1)
                fail("read");
            for (int fd = 3; fd < 3 + n; ++fd)
                if (dup(fd) == -1)
                    fail("dup");
        }
        if (shape == "passed") {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) == -1)
                fail("socketpair");
            for (int fd = 3; fd < 3 + n; ++fd)
                passed(pair[0], pair[1], fd);
        }
        tell();
        return 0;
    }
    if (shape == "sent" && argc == 3) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) == -1)
            fail("socketpair");
        const pid_t child = fork();
        if (child == -1)
            fail("fork");
        if (child == 0) {
            if (lseek(received_fd(pair[1]), 3, SEEK_CUR) != 10)
                fail("lseek");
            tell();
            _exit(0);
        }
        const int fd = opened(argv[2]);
        if (lseek(fd, 7, SEEK_SET) != 7)
            fail("lseek");
        send_fd(pair[0], fd);
        int status = 0;
        if (waitpid(child, &status, 0) != child || status != 0)
            fail("the child");
        return 0;
    }
    if (shape == "names" && argc > 2) {
        for (int i = 2; i < argc; ++i)
            opened(argv[i]);
        tell();
        return 0;
    }
    if (shape == "unlinked" && argc == 3) {
        opened(argv[2]);
        if (unlink(argv[2]) == -1)
            fail("unlink");
        tell();
        return 0;
    }
    if (shape == "reused" && argc == 3) {
        const int fd = opened(argv[2]);
        if (lseek(fd, 7, SEEK_SET) != 7 || close(fd) == -1)
            fail("lseek and close");
        if (opened(argv[2], O_RDWR | O_APPEND) != fd || lseek(fd, 2, SEEK_SET) != 2)
            fail("the number again");
        const int third = opened(argv[2]);
        if (lseek(third, 4, SEEK_SET) != 4 || dup2(third, fd) != fd)
            fail("dup2");
        tell();
        return 0;
    }
    if (shape == "hidden" && argc == 3) {
        if (prctl(PR_SET_DUMPABLE, 0) == -1)
            fail("prctl");
        if (dup(opened(argv[2])) == -1)
            fail("dup");
        tell();
        return 0;
    }
    if (shape == "hidden-then-shown" && argc == 3) {
        if (prctl(PR_SET_DUMPABLE, 0) == -1)
            fail("prctl");
        const int fd = opened(argv[2]);
        if (dup(fd) == -1 || prctl(PR_SET_DUMPABLE, 1) == -1 || dup(fd) == -1)
            fail("dup");
        tell();
        return 0;
    }
    if (shape == "leader" && argc == 3) {
        leader_file = argv[2];
        pthread_t thread;
        if (pthread_create(&thread, nullptr, worker, nullptr) != 0)
            fail("pthread_create");
        pthread_exit(nullptr);
    }
    if (shape == "files" && argc == 3) {
        static char stack[64 * 1024];
        const pid_t child = clone(files_child, stack + sizeof stack, CLONE_FILES | SIGCHLD, argv[2]);
        int status = 0;
        if (child == -1 || waitpid(child, &status, 0) != child || status != 0)
            fail("clone");
        // The child's descriptor is in this table too: the lowest free one.
        int fd = -1;
        for (int i = 3; i < 64 && fd == -1; ++i)
            if (fcntl(i, F_GETFD) != -1 && lseek(i, 0, SEEK_CUR) == 3)
                fd = i;
        if (fd == -1)
            fail("the child's descriptor");
        if (dup(fd) == -1 || close(fd) == -1)
            fail("dup and close");
        tell();
        return 0;
    }
    if (shape == "leaves" && argc == 4) {
        static char stack[64 * 1024];
        leaving_program = argv[3];
        const pid_t child = clone(leaving_child, stack + sizeof stack, CLONE_FILES | SIGCHLD, argv[2]);
        int status = 0;
        if (child == -1 || waitpid(child, &status, 0) != child || status != 0)
            fail("clone");
        return close(3) == 0 ? 0 : 2;
    }
    std::fprintf(stderr, "usage: fdstep_truth many|dups|copies|passed|race N FILE | names FILE... | "
                         "unlinked FILE | sent FILE | leader FILE | files FILE | leaves FILE PROGRAM | hidden FILE\n");
    return 2;
}
