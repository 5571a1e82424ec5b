#include "job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fdstep {
namespace {

// One message: what, and a pid, a signal or a status. To the stand-in:
// 'c', the command's pid; 's', stop like this signal; 'e', end with this
// status. From it: 'S', about to stop; 'R', running again.
struct Message {
    int what;
    int value;
};

constexpr int passed_on[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2};

bool tell(int fd, int what, int value = 0)
{
    const Message m{what, value};
    return send(fd, &m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m);
}

// A descriptor of its own above the standard three, which may be closed
// when fdstep starts.
int above_two(int fd)
{
    if (fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// One socket each, the two ends of one connection: two descriptors in all,
// for a command whose limit leaves few.
bool line(int fds[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == -1)
        return false;
    fds[0] = above_two(fds[0]);
    fds[1] = above_two(fds[1]);
    if (fds[0] != -1 && fds[1] != -1)
        return true;
    for (int i : {0, 1})
        if (fds[i] != -1)
            close(fds[i]);
    return false;
}

char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t end = stat.rfind(')'); // the name may hold blanks
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Stopped the way the command was, so that a shell sees the job stopped;
// returns once continued.
void stop_like(int sig)
{
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig); // returns once continued
    // cppcheck-suppress unreachableCode
    if (sig != SIGSTOP)
        signal(sig, SIG_IGN);
}

[[noreturn]] void stand_in(pid_t tracer, int tracer_line)
{
    const int from = tracer_line;
    const int to = tracer_line;
    // The command has its own 0 and 1: the stand-in keeping them would keep
    // a pipe open after the command has closed it.
    close(0);
    close(1);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
        signal(sig, SIG_IGN);
    // Ignored, SIGCHLD would have the tracer's end reaped unseen.
    signal(SIGCHLD, SIG_DFL);
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, SIGCHLD);
    for (int sig : passed_on)
        sigaddset(&caught, sig);
    sigprocmask(SIG_BLOCK, &caught, nullptr);
    const int signals = signalfd(-1, &caught, SFD_CLOEXEC);

    pid_t command = 0;
    std::vector<signalfd_siginfo> early; // sent before the command was known
    auto pass_on = [&command](const signalfd_siginfo& s) {
        const int sig = static_cast<int>(s.ssi_signo);
        if (s.ssi_code == SI_QUEUE) {
            sigval value{};
            value.sival_ptr = reinterpret_cast<void*>(s.ssi_ptr); // NOLINT(performance-no-int-to-ptr)
            sigqueue(command, sig, value);
        } else {
            kill(command, sig);
        }
    };
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(tracer, &status, WNOHANG);
        if (ended == tracer) {
            // The status it sent, if it did, is the command's own.
            Message m{};
            while (recv(from, &m, sizeof m, MSG_DONTWAIT) == sizeof m)
                if (m.what == 'e')
                    status = m.value;
            _exit(end_like(status));
        }
        if (ended == -1 && errno != EINTR)
            _exit(125);
        pollfd ready[2] = {{signals, POLLIN, 0}, {from, POLLIN, 0}};
        if (poll(ready, 2, -1) == -1)
            continue;
        signalfd_siginfo s{};
        if ((ready[0].revents & POLLIN) && read(signals, &s, sizeof s) == sizeof s &&
            s.ssi_signo != SIGCHLD && (s.ssi_code == SI_USER || s.ssi_code == SI_QUEUE)) {
            // A terminal's Ctrl-C reaches the command in its process group,
            // and is not sent twice.
            if (command)
                pass_on(s);
            else
                early.push_back(s);
        }
        if (!ready[1].revents)
            continue;
        Message m{};
        if (read(from, &m, sizeof m) != sizeof m) {
            // The tracer has gone: only its end is left to wait for.
            while (waitpid(tracer, &status, 0) == -1)
                if (errno != EINTR)
                    _exit(125);
            _exit(end_like(status));
        }
        if (m.what == 'c') {
            command = m.value;
            for (const auto& e : early)
                pass_on(e);
            early.clear();
        } else if (m.what == 'e') {
            _exit(end_like(m.value));
        } else if (m.what == 's') {
            tell(to, 'S');
            stop_like(m.value);
            tell(to, 'R');
        }
    }
}

} // namespace

void Job::split()
{
    int ends[2];
    if (!line(ends))
        return;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == -1) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    if (child > 0) {
        close(ends[1]);
        stand_in(child, ends[0]);
    }
    close(ends[0]);
    // Should the stand-in be killed (SIGKILL), the tracer goes too, and
    // with it the command.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent)
        _exit(125);
    stand_in_ = parent;
    line_ = ends[1];
}

void Job::command(pid_t pid)
{
    if (line_ != -1)
        tell(line_, 'c', pid);
}

bool Job::ended(int status)
{
    if (line_ == -1)
        return false;
    // The tracer outlives the stand-in, and must not be taken with it.
    if (prctl(PR_SET_PDEATHSIG, 0) == -1 || !tell(line_, 'e', status))
        return false;
    // Nothing of the job's is kept open: a reader of the frames, or of a
    // pipe the command was given, sees its end.
    close_range(0, ~0U, 0);
    line_ = -1;
    return true;
}

void Job::stopped(int sig)
{
    if (line_ == -1) {
        // One process: stopped itself, it sees nothing until continued.
        stop_like(sig);
        return;
    }
    if (!stopping_ && tell(line_, 's', sig))
        stopping_ = true;
}

void Job::continued()
{
    if (!stopping_)
        return;
    stopping_ = false;
    // The stand-in says when it is about to stop and when it runs again.
    // Continued before it has stopped, it would stop for good: wait until
    // it is stopped, or runs again by another's SIGCONT. An 'R' before the
    // 'S' is the last stop's.
    bool about = false, running = false;
    for (int i = 0; i < 20000 && !running; ++i) {
        Message m{};
        while (!running && recv(line_, &m, sizeof m, MSG_DONTWAIT) == sizeof m) {
            if (m.what == 'S')
                about = true;
            else if (m.what == 'R' && about)
                running = true;
        }
        if (running)
            break;
        if (about && state_of(stand_in_) == 'T') {
            kill(stand_in_, SIGCONT);
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (!running)
        kill(stand_in_, SIGCONT);
}

int end_like(int status)
{
    if (!WIFSIGNALED(status))
        return WEXITSTATUS(status);
    const int sig = WTERMSIG(status);
    // No core of fdstep's, whatever the limit: the command's is the one
    // that matters, and it has written it already.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    return 128 + sig;
}

} // namespace fdstep
