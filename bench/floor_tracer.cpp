// The floor for fdstep: a tracer that stops its command at the very calls
// fdstep stops it at (fdstep's own seccomp filter), at their entry and
// their exit, and does nothing else: no register, memory or /proc is read,
// nothing is written. What fdstep costs beyond this is its own work; this
// much any tracer of its design pays.
//
//   floor_tracer [-i] COMMAND [ARG...]
//
// With -i it also asks, at each stop, which call it is and, at its exit,
// what it returned (PTRACE_GET_SYSCALL_INFO), as any tracer that shows the
// calls must: the floor of a tracer that shows them.
//
// It ends with the command's status. New processes and threads are traced
// too, as under the filter they must be.
#include "filter.h"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

int main(int argc, char** argv)
{
    const bool ask = argc > 1 && std::strcmp(argv[1], "-i") == 0;
    if (ask) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor_tracer [-i] COMMAND [ARG...]\n");
        return 2;
    }
    const fdstep::Filter filter = fdstep::Filter::for_calls();
    const pid_t command = fork();
    if (command == -1) {
        std::perror("floor_tracer: fork");
        return 125;
    }
    if (command == 0) {
        raise(SIGSTOP);
        if (!filter.install())
            _exit(125);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL |
                         PTRACE_O_TRACESECCOMP | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                         PTRACE_O_TRACECLONE;
    if (waitpid(command, &status, WUNTRACED) != command ||
        ptrace(PTRACE_SEIZE, command, 0, options) == -1 || kill(command, SIGCONT) == -1) {
        std::perror("floor_tracer: trace");
        kill(command, SIGKILL);
        return 125;
    }
    int result = 125;
    std::set<pid_t> started = {command}; // past their first stop
    std::set<pid_t> in_call;             // stopped at a call's entry, its exit to come
    for (;;) {
        const pid_t tid = waitpid(-1, &status, __WALL);
        if (tid == -1) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            in_call.erase(tid);
            started.erase(tid);
            if (tid == command)
                result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            continue;
        }
        if (!WIFSTOPPED(status))
            continue;
        const int sig = WSTOPSIG(status);
        const int what = status >> 16;
        long request = PTRACE_CONT;
        int pass = 0;
        if (ask && (what == PTRACE_EVENT_SECCOMP || sig == (SIGTRAP | 0x80))) {
            __ptrace_syscall_info info{};
            ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info);
        }
        if (what == PTRACE_EVENT_SECCOMP) {
            in_call.insert(tid);
            request = PTRACE_SYSCALL; // to its exit
        } else if (sig == (SIGTRAP | 0x80)) {
            in_call.erase(tid);
        } else if (what == PTRACE_EVENT_STOP) {
            // A new process or thread stops once at its start: it runs on.
            if (started.insert(tid).second)
                ;
            else if (sig == SIGSTOP || sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU)
                request = PTRACE_LISTEN;
        } else if (!what && sig != SIGSTOP) {
            pass = sig; // a signal, delivered as it would be untraced
        }
        // A fork's or an exec's event comes in the middle of a call: its
        // exit is still to be stopped at.
        if (request == PTRACE_CONT && in_call.count(tid))
            request = PTRACE_SYSCALL;
        ptrace(static_cast<__ptrace_request>(request), tid, 0, pass);
    }
    return result;
}
