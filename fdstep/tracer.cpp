#include "tracer.h"

#include "say.h"

#include <sched.h>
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

// A request about a thread that has failed. ESRCH: the thread has gone (a
// SIGKILL, or its process's exec), and its end is still to be waited for;
// anything else is fdstep's fault, and is told.
void failed(const char* request, pid_t tid)
{
    if (errno != ESRCH)
        say("thread " + std::to_string(tid) + ": cannot " + request + ": " + std::strerror(errno));
}

// What /proc/PID/status counts of a thread's seccomp filters; 0 when it
// cannot be read.
int seccomp_filters(pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Seccomp_filters:", 0) == 0)
            return static_cast<int>(std::strtol(line.c_str() + 16, nullptr, 10));
    return 0;
}

// A fault that the instruction a thread was given to run raised itself,
// as the kernel reports it: not a signal that a process sent.
bool own_fault(pid_t tid, int sig)
{
    siginfo_t info{};
    if (ptrace(PTRACE_GETSIGINFO, tid, 0, &info) == -1)
        return false;
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGSYS ||
                       sig == SIGFPE || sig == SIGTRAP;
    return fault && info.si_code > 0 && info.si_code != SI_KERNEL;
}

} // namespace

bool Tracer::added_a_filter(pid_t tid) const
{
    return seccomp_filters(tid) > filters_at_start_;
}

pid_t Tracer::unshared(pid_t tid)
{
    // A thread that unshares its table (unshare(CLONE_FILES)) has a copy
    // of its own from now on, and the other threads keep the one they
    // had. A table is known by the id of a thread that holds it: the
    // thread that leaves a table under another's id takes its copy under
    // its own; the one whose id the table it leaves is known by (the
    // leader, say) keeps its id, and the others go on under the id of one
    // of theirs. Either id is new: shown (with -f) as a process's made by
    // the call, whose end is a thread's.
    Thread& thread = threads_[tid];
    const pid_t left = thread.pid;
    if (tid != left) {
        thread.pid = tid;
        thread_tables_.insert(tid);
        return tid;
    }
    pid_t made = 0;
    for (auto& [other, t] : threads_) {
        if (other == tid || t.pid != left)
            continue;
        if (!made)
            made = other;
        t.pid = made;
    }
    if (made)
        thread_tables_.insert(made);
    return made;
}

pid_t Tracer::stopped_at_call(pid_t pid, bool& at_exec) const
{
    const auto thread = threads_.find(stopped_);
    if (stopped_ == -1 || at_ == At::other || thread == threads_.end() || thread->second.pid != pid)
        return -1;
    at_exec = at_ == At::exec;
    return stopped_;
}

bool Tracer::step(pid_t tid, __ptrace_syscall_info& info)
{
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, tid, 0, 0) == -1)
            return false; // gone: next() waits for its end
        int status = 0;
        pid_t got = -1;
        do
            got = waitpid(tid, &status, __WALL);
        while (got == -1 && errno == EINTR);
        if (got != tid)
            return false;
        if (WIFSTOPPED(status) && WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            info = {};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0)
                return false;
            if (info.op == PTRACE_SYSCALL_INFO_EXIT && tid == stopped_)
                at_ = At::call_exit;
            return true;
        }
        // Under fdstep's filter the call stops at its seccomp event first.
        if (WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_SECCOMP)
            continue;
        if (WIFSTOPPED(status) && (status >> 16) == 0 && own_fault(tid, WSTOPSIG(status))) {
            // Stays stopped; resumed as the last event left it, the fault
            // is not delivered.
            at_ = At::other;
            return false;
        }
        // A signal, a stop or the end: the loop's to see, and the thread no
        // longer stopped where the last event left it.
        kept_.emplace_back(tid, status);
        if (tid == stopped_) {
            stopped_ = -1;
            pending_ = 0;
        }
        at_ = At::other;
        return false;
    }
}

Tracer::Tracer(bool follow, bool every) : follow_(follow), every_(every) {}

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
    if (!every_)
        filter_ = Filter::for_calls();

    pid_t pid = fork();
    if (pid == -1) {
        say(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
        return 125;
    }
    if (pid == 0) {
        // Waits, stopped, until it is traced: no pipe, so that no descriptor
        // of the command's table is taken even for a moment.
        raise(SIGSTOP); // returns once fdstep has seized it
        // Refused, the command is traced at every call, as with -a; the
        // tracer tells which from the stops it sees.
        // cppcheck-suppress unreachableCode
        filter_.install();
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
    // trace that nobody serves. New processes are traced whether followed
    // or not: under the filter a process must be, and threads always are.
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL |
                         PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACECLONE;
    if (ptrace(PTRACE_SEIZE, pid, 0, options) == -1) {
        const int error = errno;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        say(std::string("cannot trace ") + argv[0] + ": " + std::strerror(error) +
            " (is ptrace allowed here? kernel.yama.ptrace_scope, a seccomp profile, or a "
            "container without CAP_SYS_PTRACE can forbid it)");
        return 125;
    }
    // Started with SIGCHLD ignored, fdstep would have its command's end
    // reaped by the kernel, and its status lost; the command itself has
    // been made with the disposition it was given.
    signal(SIGCHLD, SIG_DFL);
    Thread& leader = threads_[pid];
    leader.pid = pid;
    leader.fresh = false;
    leader.announced = true;
    if (kill(pid, SIGCONT) == -1) {
        say(std::string("cannot start ") + argv[0] + ": " + std::strerror(errno));
        return 125;
    }
    return 0;
}

bool Tracer::resume(pid_t tid, int sig)
{
    // Under the filter a thread runs to its next call that matters, unless
    // the exit of the one it is in is still to be seen.
    const auto thread = threads_.find(tid);
    const bool to_exit = thread != threads_.end() && thread->second.in_call;
    const auto request = filtered_ && !to_exit ? PTRACE_CONT : PTRACE_SYSCALL;
    if (ptrace(request, tid, 0, sig) == 0)
        return true;
    failed("resume it", tid);
    return false;
}

// A new thread or process, stopped at its start, once its parent's event
// has been seen: one that is not shown runs on traced in silence under the
// filter, and untraced where there is none.
void Tracer::begin(pid_t tid)
{
    const auto thread = threads_.find(tid);
    if (thread == threads_.end())
        return;
    if (filtered_ || shown(thread->second.pid)) {
        resume(tid);
        return;
    }
    if (ptrace(PTRACE_DETACH, tid, 0, 0) == -1)
        failed("let it go", tid);
    threads_.erase(thread);
}

bool Tracer::next(Event& event)
{
    if (stopped_ != -1) {
        resume(stopped_, pending_);
        stopped_ = -1;
        pending_ = 0;
    }
    at_ = At::other;
    for (pid_t tid : waking_)
        begin(tid);
    waking_.clear();
    for (;;) {
        int status = 0;
        pid_t tid = -1;
        if (!kept_.empty()) {
            tid = kept_.front().first;
            status = kept_.front().second;
            kept_.pop_front();
        } else {
            tid = wait_any(status);
        }
        if (tid == -1) {
            if (errno != ECHILD) {
                say(std::string("cannot wait for the command: ") + std::strerror(errno));
                fatal_ = 125;
            }
            return false;
        }
        auto known = threads_.find(tid);
        const pid_t pid = known != threads_.end() && known->second.pid ? known->second.pid : process_of(tid);

        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            threads_.erase(tid);
            if (thread_tables_.count(pid)) {
                // A thread's table: it goes on, read through another of its
                // threads, until the last has ended.
                const auto holder = std::find_if(threads_.begin(), threads_.end(),
                                               [pid](const auto& t) { return t.second.pid == pid; });
                if (holder != threads_.end() && tid != pid)
                    continue;
                if (holder == threads_.end())
                    thread_tables_.erase(pid);
                if (!shown(pid))
                    continue;
                event = Event{};
                event.kind = Event::ended;
                event.tid = tid;
                event.pid = pid;
                event.status = status;
                event.thread = true;
                event.child = holder != threads_.end() ? holder->first : 0;
                return true;
            }
            if (tid != pid || !shown(pid))
                continue; // a thread, whose process goes on; or a process not shown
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
        // it go on, and swallow the SIGCONT that woke it, but no other
        // signal: one sent to fdstep in its first moments is passed on, and
        // must arrive. A stop at its execve from the filter tells that the
        // filter is in place.
        if (!exec_seen_) {
            if (what == PTRACE_EVENT_SECCOMP)
                filtered_ = true;
            if (what == PTRACE_EVENT_EXEC) {
                exec_seen_ = true;
                filters_at_start_ = seccomp_filters(tid);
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
                at_ = At::exec;
                return true;
            }
            const int deliver = what == 0 && sig != SIGCONT ? sig : 0;
            if (ptrace(PTRACE_CONT, tid, 0, deliver) == -1)
                failed("resume it", tid);
            continue;
        }

        // A new thread or process at its first stop runs only once its
        // parent's fork or clone has been reported, so that nothing it does
        // comes before it.
        if (thread.fresh) {
            thread.fresh = false;
            if (what == PTRACE_EVENT_STOP) {
                if (thread.announced)
                    begin(tid);
                else
                    thread.held = true;
                continue;
            }
        }

        if (sig == (SIGTRAP | 0x80) || what == PTRACE_EVENT_SECCOMP) {
            if (!shown(pid)) {
                resume(tid);
                continue;
            }
            __ptrace_syscall_info info{};
            if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0) {
                failed("read its call", tid);
                if (errno != ESRCH)
                    resume(tid);
                continue;
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY || info.op == PTRACE_SYSCALL_INFO_SECCOMP) {
                const bool seccomp = info.op == PTRACE_SYSCALL_INFO_SECCOMP;
                thread.call = Call{};
                thread.call.nr = static_cast<long>(seccomp ? info.seccomp.nr : info.entry.nr);
                thread.call.arch = info.arch;
                for (int i = 0; i < 6; ++i)
                    thread.call.args[i] = seccomp ? info.seccomp.args[i] : info.entry.args[i];
                read_at_entry(tid, thread.call);
                thread.in_call = true;
                resume(tid);
                continue;
            }
            // An exit is shown only with its entry: the first execve's, and
            // a fork's whose line was its event, have none.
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
                at_ = At::call_exit;
                if (!thread.call.failed && (thread.call.args[0] & CLONE_FILES) &&
                    call_name(thread.call) == "unshare") {
                    const pid_t made = unshared(tid);
                    if (made && follow_) {
                        event.kind = Event::forked;
                        event.child = made;
                    }
                }
                return true;
            }
            resume(tid);
            continue;
        }
        if (what == PTRACE_EVENT_FORK || what == PTRACE_EVENT_VFORK || what == PTRACE_EVENT_CLONE) {
            unsigned long message = 0;
            if (ptrace(PTRACE_GETEVENTMSG, tid, 0, &message) == -1) {
                // Gone: the new one, if it was made, starts when it stops.
                failed("ask for the thread it made", tid);
                if (errno != ESRCH)
                    resume(tid);
                continue;
            }
            const pid_t child_tid = static_cast<pid_t>(message);
            Thread& child = threads_[child_tid];
            if (!child.pid)
                child.pid = process_of(child_tid);
            // A thread made by one with a table of its own shares that.
            const uint64_t flags = thread.call.clone_flags;
            if ((flags & CLONE_THREAD) && (flags & CLONE_FILES) && thread_tables_.count(pid))
                child.pid = pid;
            // A process made with CLONE_FILES shares its parent's table: not
            // followed, its calls are still that table's, and it is shown
            // as a thread of the process it shares it with, until it
            // executes a program and has a table of its own.
            if (!follow_ && (thread.call.clone_flags & CLONE_FILES) &&
                child.pid != pid) {
                child.pid = pid;
                child.borrowed = true;
            }
            child.announced = true;
            const bool waiting = child.held;
            child.held = false;
            if (child.pid != pid && follow_) {
                event = Event{};
                event.kind = Event::forked;
                event.tid = tid;
                event.pid = pid;
                event.child = child.pid;
                // The call as it will return in the parent: the frame is
                // shown now, before either process runs on (after a vfork
                // the parent returns only once the child has executed). Its
                // exit is not shown again.
                event.call = thread.call;
                event.call.result = child.pid;
                thread.in_call = false;
                stopped_ = tid;
                if (waiting)
                    waking_.push_back(child_tid);
                return true;
            }
            if (waiting)
                begin(child_tid);
            resume(tid);
            continue;
        }
        if (what == PTRACE_EVENT_EXEC) {
            if (thread.borrowed) {
                thread.borrowed = false;
                thread.pid = tid;
                thread.in_call = false;
            }
            // execve from a thread other than the leader: the thread takes
            // the leader's id, and the call it is in with it; the others,
            // the leader's old self too, are gone.
            unsigned long former = 0;
            if (ptrace(PTRACE_GETEVENTMSG, tid, 0, &former) == -1) {
                failed("ask which thread executed", tid);
                if (errno == ESRCH)
                    continue;
            } else if (static_cast<pid_t>(former) != tid) {
                const auto from = threads_.find(static_cast<pid_t>(former));
                if (from != threads_.end()) {
                    Thread moved = from->second;
                    threads_.erase(from);
                    moved.pid = tid;
                    threads_[tid] = moved;
                }
            }
            resume(tid);
            continue;
        }
        if (what == PTRACE_EVENT_STOP) {
            if (is_stop_signal(sig)) {
                // Stopped as it would be untraced, until a SIGCONT.
                if (ptrace(PTRACE_LISTEN, tid, 0, 0) == -1)
                    failed("leave it stopped", tid);
                if (tid == command_ && !command_stopped_) {
                    command_stopped_ = true;
                    event = Event{};
                    event.kind = Event::stopped;
                    event.tid = event.pid = tid;
                    event.status = sig;
                    return true;
                }
                continue;
            }
            // Woken by SIGCONT, whoever sent it.
            if (tid == command_ && command_stopped_) {
                command_stopped_ = false;
                event = Event{};
                event.kind = Event::continued;
                event.tid = event.pid = tid;
                stopped_ = tid;
                return true;
            }
            resume(tid);
            continue;
        }
        if (what) {
            resume(tid);
            continue;
        }
        // The stand-in's copy of a signal is given as the sender sent it,
        // or not at all when the process's group has had it already.
        siginfo_t info{};
        if (judge_ && ptrace(PTRACE_GETSIGINFO, tid, 0, &info) == 0) {
            const int code = info.si_code;
            if (!judge_(info)) {
                resume(tid);
                continue;
            }
            if (info.si_code != code && ptrace(PTRACE_SETSIGINFO, tid, 0, &info) == -1)
                failed("give it its signal", tid);
        }
        if (!shown(pid)) {
            resume(tid, sig);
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

} // namespace fdstep
