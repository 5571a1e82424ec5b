#include "tracer.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fdstep {
namespace {

bool is_stop_signal(int sig)
{
    return sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

// The next thread that has something to report; -1 when none is left.
pid_t wait_any(int& status)
{
    for (;;) {
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid != -1 || errno != EINTR)
            return tid;
    }
}

void say(const std::string& text)
{
    const std::string line = "fdstep: " + text + "\n";
    [[maybe_unused]] ssize_t n = write(2, line.data(), line.size());
}

} // namespace

Tracer::Tracer(bool follow) : follow_(follow) {}

pid_t Tracer::process_of(pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Tgid:", 0) == 0)
            return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
    return tid;
}

int Tracer::start(const std::vector<std::string>& argv)
{
    std::vector<char*> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(),
                   [](const std::string& word) { return const_cast<char*>(word.c_str()); });

    pid_t pid = fork();
    if (pid == -1) {
        say(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
        return 125;
    }
    if (pid == 0) {
        // Waits, stopped, until it is traced: no pipe, so that no descriptor
        // of the command's table is taken even for a moment.
        raise(SIGSTOP); // returns once fdstep has seized it
        // cppcheck-suppress unreachableCode
        execvp(args[0], args.data());
        const int error = errno;
        say(std::string("cannot run ") + argv[0] + ": " + std::strerror(error));
        _exit(error == ENOENT ? 127 : 126);
    }
    command_ = pid;
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
        say(std::string("cannot start ") + argv[0]);
        return 125;
    }
    // EXITKILL: should fdstep die, the command does not run on stuck in a
    // trace that nobody serves.
    long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
    if (follow_)
        options |= PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE;
    if (ptrace(PTRACE_SEIZE, pid, 0, options) == -1) {
        const int error = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        say(std::string("cannot trace ") + argv[0] + ": " + std::strerror(error) +
            " (is ptrace allowed here? kernel.yama.ptrace_scope, a seccomp profile, or a "
            "container without CAP_SYS_PTRACE can forbid it)");
        return 125;
    }
    threads_[pid].pid = pid;
    kill(pid, SIGCONT);
    return 0;
}

void Tracer::resume(pid_t tid, int sig)
{
    ptrace(PTRACE_SYSCALL, tid, 0, sig);
}

bool Tracer::next(Event& event)
{
    if (stopped_ != -1) {
        resume(stopped_, pending_);
        stopped_ = -1;
        pending_ = 0;
    }
    for (;;) {
        int status = 0;
        const pid_t tid = wait_any(status);
        if (tid == -1)
            return false;
        auto known = threads_.find(tid);
        const pid_t pid = known != threads_.end() && known->second.pid ? known->second.pid : process_of(tid);

        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            threads_.erase(tid);
            if (tid == command_)
                ended_ = status;
            if (tid != pid)
                continue; // a thread; its process goes on
            event = Event{};
            event.kind = Event::ended;
            event.tid = event.pid = tid;
            event.status = status;
            return true;
        }
        if (!WIFSTOPPED(status))
            continue;
        Thread& thread = threads_[tid];
        thread.pid = pid;
        const int sig = WSTOPSIG(status);
        const int what = status >> 16;

        // Until the command is executed, only fdstep's own child runs: let
        // it go on, and swallow the SIGCONT that woke it.
        if (!exec_seen_) {
            if (what == PTRACE_EVENT_EXEC) {
                exec_seen_ = true;
                // One code path for every architecture needs this request.
                __ptrace_syscall_info probe{};
                if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof probe, &probe) <= 0) {
                    say(std::string("this kernel cannot tell a tracer which call is made "
                                    "(PTRACE_GET_SYSCALL_INFO, Linux 5.3 and later): ") +
                        std::strerror(errno));
                    kill(tid, SIGKILL);
                    waitpid(tid, nullptr, __WALL);
                    threads_.clear();
                    fatal_ = 125;
                    return false;
                }
                event = Event{};
                event.kind = Event::started;
                event.tid = event.pid = tid;
                stopped_ = tid;
                return true;
            }
            ptrace(PTRACE_CONT, tid, 0, 0);
            continue;
        }

        if (sig == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) {
                resume(tid);
                continue;
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                thread.call = Call{};
                thread.call.nr = static_cast<long>(info.entry.nr);
                thread.call.arch = info.arch;
                for (int i = 0; i < 6; ++i)
                    thread.call.args[i] = info.entry.args[i];
                read_at_entry(tid, thread.call);
                thread.in_call = true;
                resume(tid);
                continue;
            }
            if (info.op == PTRACE_SYSCALL_INFO_EXIT && thread.in_call) {
                thread.in_call = false;
                thread.call.result = info.exit.rval;
                thread.call.failed = info.exit.is_error != 0;
                read_at_exit(tid, thread.call);
                event = Event{};
                event.kind = Event::returned;
                event.tid = tid;
                event.pid = pid;
                event.call = thread.call;
                stopped_ = tid;
                return true;
            }
            resume(tid);
            continue;
        }
        if (what == PTRACE_EVENT_FORK || what == PTRACE_EVENT_VFORK || what == PTRACE_EVENT_CLONE) {
            unsigned long child = 0;
            ptrace(PTRACE_GETEVENTMSG, tid, 0, &child);
            const pid_t child_tid = static_cast<pid_t>(child);
            const pid_t child_pid = process_of(child_tid);
            threads_[child_tid].pid = child_pid;
            if (child_pid != pid) {
                event = Event{};
                event.kind = Event::forked;
                event.tid = tid;
                event.pid = pid;
                event.child = child_pid;
                // The call as it will return in the parent: the frame is
                // shown now, before either process runs on (after a vfork
                // the parent returns only once the child has executed).
                event.call = thread.call;
                event.call.result = child_pid;
                stopped_ = tid;
                return true;
            }
            resume(tid); // a thread: one table with its process
            continue;
        }
        if (what == PTRACE_EVENT_STOP) {
            if (is_stop_signal(sig)) {
                // Stopped as it would be untraced, until a SIGCONT.
                ptrace(PTRACE_LISTEN, tid, 0, 0);
                if (tid == command_) {
                    event = Event{};
                    event.kind = Event::stopped;
                    event.tid = event.pid = tid;
                    event.status = sig;
                    return true;
                }
                continue;
            }
            resume(tid); // a new process's first stop, or woken by SIGCONT
            continue;
        }
        if (what) {
            resume(tid);
            continue;
        }
        // The signal goes to the command as it would untraced.
        event = Event{};
        event.kind = Event::signal;
        event.tid = tid;
        event.pid = pid;
        event.status = sig;
        stopped_ = tid;
        pending_ = sig;
        return true;
    }
}

int Tracer::release()
{
    if (stopped_ != -1) {
        ptrace(PTRACE_DETACH, stopped_, 0, pending_);
        threads_.erase(stopped_);
        stopped_ = -1;
    }
    for (const auto& [tid, thread] : threads_)
        ptrace(PTRACE_INTERRUPT, tid, 0, 0);
    // Each stops once more and is let go; the command, fdstep's own child,
    // is then waited for as any child is.
    for (;;) {
        int status = 0;
        const pid_t tid = wait_any(status);
        if (tid == -1)
            return ended_;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            threads_.erase(tid);
            if (tid == command_)
                return status;
            continue;
        }
        if (WIFSTOPPED(status)) {
            const int what = status >> 16;
            const int sig = WSTOPSIG(status);
            // A signal on its way is delivered; a stop's signal is not sent
            // again.
            ptrace(PTRACE_DETACH, tid, 0, what == 0 && sig != (SIGTRAP | 0x80) ? sig : 0);
            threads_.erase(tid);
        }
    }
}

} // namespace fdstep
