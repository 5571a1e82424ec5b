// Runs a command under ptrace and reports, one at a time, what its
// processes do: each system call at its exit (with the arguments of its
// entry), each new process, each end. The process an event is about stays
// stopped until the next call of next(), so that its table can be read as
// the call left it.
//
// Threads are always traced: they share their process's table. Other
// processes are shown only when following; otherwise they are traced
// without a word where a filter is in place (a process under it cannot run
// untraced) and let go where none is.
#pragma once

#include "calls.h"
#include "filter.h"

#include <sys/types.h>

#include <signal.h>
#include <sys/ptrace.h>

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fdstep {

struct Event {
    enum Kind {
        started,   // the command has been executed; its table is as it starts
        returned,  // a call has returned
        forked,    // a new process (not a thread), already stopped; call is
                   // the fork, clone or vfork that made it; or a thread that
                   // has unshared its table, which is child's from now on
        signal,    // a signal is delivered
        ended,     // a process has ended; status as waitpid gives it
        stopped,   // the command is stopped by signal status (Ctrl-Z, SIGSTOP)
        continued, // and has been continued (SIGCONT)
    } kind = returned;
    pid_t tid = 0; // the thread
    pid_t pid = 0; // its process
    Call call;
    pid_t child = 0;
    int status = 0;
    // ended: a thread with a table of its own, not a process; the table
    // goes on, read through child, unless child is 0.
    bool thread = false;
};

class Tracer {
public:
    // follow: other processes too; every: a stop at every call, not only
    // at those that can change what a frame shows.
    Tracer(bool follow, bool every);

    // Starts the command traced. 0 when it runs; otherwise fdstep's exit
    // status (125, tracing refused; 126 or 127, the command cannot be
    // run), with the reason told on standard error.
    int start(const std::vector<std::string>& argv);
    // The next event; false when no traced process is left.
    bool next(Event& event);
    pid_t command() const { return command_; }
    // fdstep's exit status when next() gave up for a reason of its own.
    int fatal() const { return fatal_; }
    // Whether the kernel stops the command only at the calls that matter.
    bool filtered() const { return filtered_; }

    // The thread of process pid that the last event left stopped where a
    // call can be run in it: at the exit of a call, or (at_exec) at the
    // event of its first execve, inside that call. -1 when none is.
    pid_t stopped_at_call(pid_t pid, bool& at_exec) const;
    // Runs that thread to its next call stop, entry or exit, and says what
    // the kernel tells of it. False when anything else comes first: a
    // signal, which the thread stays stopped at (one the process is sent
    // goes back to next(), which delivers it; a fault of the instruction it
    // was given is dropped), or its end, which next() reports. No wait
    // status is lost.
    bool step(pid_t tid, __ptrace_syscall_info& info);
    // Whether the thread has added a seccomp filter of its own since its
    // command was executed under fdstep (the filters of fdstep and of
    // whatever ran fdstep, a container's, do not count): a question asked
    // in it could be refused, trapped or killed by it.
    bool added_a_filter(pid_t tid) const;
    // Asked at each signal about to be delivered: false drops it, and info
    // may be changed to what is delivered.
    void judge_signals(std::function<bool(siginfo_t&)> judge) { judge_ = std::move(judge); }

private:
    struct Thread {
        pid_t pid = 0;        // the process it belongs to
        Call call;            // the call it is in, from its entry
        bool in_call = false;
        bool fresh = true;      // its first stop is yet to come
        bool announced = false; // its parent's fork event has been seen
        bool held = false;      // stopped at its start, waiting for that
        bool borrowed = false;  // another process's, shown as pid's: it shares pid's table
    };
    bool resume(pid_t tid, int sig = 0);
    void begin(pid_t tid);
    pid_t process_of(pid_t tid);
    bool shown(pid_t pid) const { return follow_ || pid == command_; }
    // tid has unshared its table: the id of the table made (0 when no
    // other thread had it), whose threads are given it.
    pid_t unshared(pid_t tid);

    bool follow_;
    bool every_;
    bool filtered_ = false;
    Filter filter_;
    pid_t command_ = -1;
    bool exec_seen_ = false;
    bool command_stopped_ = false;
    pid_t stopped_ = -1; // the thread an event left stopped
    int pending_ = 0;    // the signal to deliver when it resumes
    enum class At { other, call_exit, exec } at_ = At::other; // where it is stopped
    std::deque<std::pair<pid_t, int>> kept_; // wait statuses that step() saw first
    int filters_at_start_ = 0;
    std::function<bool(siginfo_t&)> judge_;
    std::vector<pid_t> waking_; // new processes to start with it
    int fatal_ = 0;
    std::map<pid_t, Thread> threads_;
    // The tables that a thread's unshare made, by the id they go by: not a
    // process's, and read through whichever of their threads is alive.
    std::set<pid_t> thread_tables_;
};

} // namespace fdstep
