#include "job.h"

#include "say.h"

#include "fdcore/fd.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fdstep {
namespace {

// One message: what, and a pid, a signal or a status. To the stand-in:
// 'c', the command's pid; 's', stop like this signal; 'd', the command has
// ended (its pid is no longer its own: nothing more is sent to it); 'e',
// end with this status. From it: 'S', about to stop; 'R', running again.
struct Message {
    int what;
    int value;
};

// The stand-in's copy of a signal is sent as SI_QUEUE (the kernel lets one
// process send another no other code), with the sender's own code kept in
// si_errno beside this mark: the tracer gives the command what was sent.
constexpr int copy_mark = 0x46440000;

bool tell(int fd, int what, int value = 0)
{
    const Message m{what, value};
    return send(fd, &m, sizeof m, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof m);
}

// One socket each, the two ends of one connection: two descriptors in all,
// for a command whose limit leaves few. Both are above the standard three,
// which main holds before the job is split.
bool line(fdcore::Fd& stand_in_end, fdcore::Fd& tracer_end)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == -1)
        return false;
    stand_in_end.reset(fds[0]);
    tracer_end.reset(fds[1]);
    return true;
}

// Every signal that a process can catch.
sigset_t catchable()
{
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    return all;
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
    sigprocmask(SIG_BLOCK, &only, nullptr);
}

// How the stand-in ends once the tracer has: with the status it sent, the
// command's own; killed without a word, the tracer has died itself, and
// that is fdstep's failure, not the command's end.
[[noreturn]] void end_after(int tracer_status, bool told, int told_status)
{
    if (told)
        _exit(end_like(told_status));
    if (WIFSIGNALED(tracer_status)) {
        const char* abbrev = sigabbrev_np(WTERMSIG(tracer_status));
        say(std::string("the tracer was killed by ") +
            (abbrev ? std::string("SIG") + abbrev : std::to_string(WTERMSIG(tracer_status))) +
            ", and the command with it");
        _exit(125);
    }
    _exit(WIFEXITED(tracer_status) ? WEXITSTATUS(tracer_status) : 125);
}

// tracer_line, and the signals' descriptor, are the stand-in's for its
// whole life, which ends in an _exit: nothing is closed by hand.
[[noreturn]] void stand_in(pid_t tracer, int tracer_line, bool keep_errors)
{
    // The command has its own 0, 1 and 2: the stand-in keeping them would
    // keep a pipe open after the command has closed it.
    close(0);
    close(1);
    if (!keep_errors)
        close(2);
    // Every signal is read, none acted on, but a stop that the tracer
    // asks for. Ignored, SIGCHLD would have the tracer's end reaped unseen.
    signal(SIGCHLD, SIG_DFL);
    const sigset_t caught = catchable();
    sigprocmask(SIG_BLOCK, &caught, nullptr);
    const int signals = signalfd(-1, &caught, SFD_CLOEXEC);

    pid_t command = 0;
    bool gone = false; // the command has ended, and its pid may be reused
    std::vector<signalfd_siginfo> early; // sent before the command was known
    auto pass_on = [&](const signalfd_siginfo& s) {
        if (gone)
            return;
        siginfo_t info{};
        info.si_signo = static_cast<int>(s.ssi_signo);
        info.si_code = SI_QUEUE;
        info.si_errno = copy_mark - s.ssi_code;
        info.si_pid = static_cast<pid_t>(s.ssi_pid);
        info.si_uid = s.ssi_uid;
        info.si_value.sival_ptr = reinterpret_cast<void*>(s.ssi_ptr); // NOLINT(performance-no-int-to-ptr)
        syscall(SYS_rt_sigqueueinfo, command, info.si_signo, &info);
    };
    bool told = false;
    int told_status = 0;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(tracer, &status, WNOHANG);
        if (ended == tracer) {
            Message m{};
            while (recv(tracer_line, &m, sizeof m, MSG_DONTWAIT) == sizeof m)
                if (m.what == 'e') {
                    told = true;
                    told_status = m.value;
                }
            end_after(status, told, told_status);
        }
        if (ended == -1 && errno != EINTR)
            _exit(125);
        pollfd ready[2] = {{signals, POLLIN, 0}, {tracer_line, POLLIN, 0}};
        if (poll(ready, 2, -1) == -1)
            continue;
        signalfd_siginfo s{};
        // From a process, not the kernel's (a terminal's Ctrl-C reaches the
        // command in its process group itself), and not the tracer's own
        // SIGCONT that ends a stop.
        if ((ready[0].revents & POLLIN) && read(signals, &s, sizeof s) == sizeof s &&
            s.ssi_signo != SIGCHLD &&
            (s.ssi_code == SI_USER || s.ssi_code == SI_QUEUE || s.ssi_code == SI_TKILL) &&
            static_cast<pid_t>(s.ssi_pid) != tracer) {
            if (command)
                pass_on(s);
            else
                early.push_back(s);
        }
        if (!ready[1].revents)
            continue;
        Message m{};
        if (read(tracer_line, &m, sizeof m) != sizeof m) {
            // The tracer has gone: only its end is left to wait for.
            while (waitpid(tracer, &status, 0) == -1)
                if (errno != EINTR)
                    _exit(125);
            end_after(status, told, told_status);
        }
        if (m.what == 'c') {
            command = m.value;
            for (const auto& e : early)
                pass_on(e);
            early.clear();
        } else if (m.what == 'e') {
            _exit(end_like(m.value));
        } else if (m.what == 'd') {
            gone = true;
        } else if (m.what == 's') {
            tell(tracer_line, 'S');
            stop_like(m.value);
            tell(tracer_line, 'R');
        }
    }
}

} // namespace

void Job::split(bool keep_errors)
{
    fdcore::Fd stand_in_end;
    fdcore::Fd tracer_end;
    if (!line(stand_in_end, tracer_end))
        return;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == -1)
        return;
    if (child > 0) {
        tracer_end.reset();
        stand_in(child, stand_in_end.release(), keep_errors);
    }
    stand_in_end.reset();
    // Should the stand-in be killed (SIGKILL), the tracer goes too, and
    // with it the command.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent)
        _exit(125);
    stand_in_ = parent;
    line_ = tracer_end.release();
}

void Job::command(pid_t pid)
{
    if (line_ != -1)
        tell(line_, 'c', pid);
}

void Job::hold_signals()
{
    // Not ignored, which would discard them unseen, but blocked: a write to
    // a reader that has gone, or past a size limit, fails instead, and a
    // signal sent to the job's group waits here, to be matched with the
    // stand-in's copy of it.
    const sigset_t all = catchable();
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

bool Job::arriving(siginfo_t& info)
{
    const int code = copy_mark - info.si_errno;
    if (info.si_code != SI_QUEUE || (code != SI_USER && code != SI_QUEUE && code != SI_TKILL))
        return true; // not the stand-in's
    info.si_code = code;
    info.si_errno = 0;
    if (code != SI_USER)
        return true; // sent to fdstep alone: a group has no queue nor thread
    // Sent to the group, the signal has reached the tracer too: what has,
    // from processes, is kept until its copy comes.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, info.si_signo);
    const timespec now{0, 0};
    siginfo_t got{};
    while (sigtimedwait(&only, &got, &now) > 0)
        if (got.si_code == SI_USER)
            group_.push_back({got.si_signo, got.si_pid});
    const auto seen = std::find_if(group_.begin(), group_.end(), [&info](const Seen& s) {
        return s.sig == info.si_signo && s.sender == info.si_pid;
    });
    if (seen == group_.end())
        return true;
    group_.erase(seen);
    return false;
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

void Job::command_ended()
{
    if (line_ != -1)
        tell(line_, 'd');
}

bool Job::end_with(int status)
{
    return line_ != -1 && tell(line_, 'e', status);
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
    // Continued before it has stopped, it would stop for good: once it has
    // said it stops, it is continued again until it says it runs. An 'R'
    // before the 'S' is the last stop's.
    bool about = false;
    for (int i = 0; i < 6000; ++i) {
        if (about)
            kill(stand_in_, SIGCONT);
        pollfd ready{line_, POLLIN, 0};
        if (poll(&ready, 1, about ? 10 : 1000) == -1 && errno != EINTR)
            return;
        Message m{};
        while (recv(line_, &m, sizeof m, MSG_DONTWAIT) == sizeof m) {
            if (m.what == 'S')
                about = true;
            else if (m.what == 'R' && about)
                return;
        }
        if (ready.revents & (POLLHUP | POLLERR))
            return;
    }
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
