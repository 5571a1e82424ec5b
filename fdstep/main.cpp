// fdstep: runs a command and shows, after each system call that changed
// its descriptor table, a position or a flag, which descriptors refer to
// which open file description. That is what strace, lsof and
// /proc/PID/fdinfo cannot show: a dup() and a second open() of one file
// look the same there, and only the kernel's kcmp(KCMP_FILE) tells them
// apart.
//
//   fdstep [-f] [-a] [-o FILE] [--] COMMAND [ARG...]
//
// The parts: tracer.cpp runs the command under ptrace and reports its
// calls; calls.cpp names and decodes them; table.cpp keeps the tables as
// /proc and kcmp tell them; frame.cpp prints them.
//
// Exit status: the command's (killed by a signal, fdstep ends by the same
// signal, so a shell shows 128+N); 125 when fdstep itself fails, 126 when
// the command cannot be executed, 127 when it is not found.

#include "frame.h"
#include "table.h"
#include "tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char usage[] = "usage: fdstep [-f] [-a] [-o FILE] [--] COMMAND [ARG...]\n";

void say(const std::string& text)
{
    const std::string line = "fdstep: " + text + "\n";
    [[maybe_unused]] ssize_t n = write(2, line.data(), line.size());
}

int usage_error(const std::string& text)
{
    say(text);
    [[maybe_unused]] ssize_t n = write(2, usage, sizeof usage - 1);
    return 125;
}

std::string signal_name(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string how_it_ended(int status)
{
    if (WIFSIGNALED(status))
        return "+++ killed by " + signal_name(WTERMSIG(status)) +
               (WCOREDUMP(status) ? " (core dumped)" : "") + " +++";
    return "+++ exited with " + std::to_string(WEXITSTATUS(status)) + " +++";
}

std::string command_line(const std::vector<std::string>& argv)
{
    std::string words;
    for (const std::string& word : argv)
        words += (words.empty() ? "" : ", ") + fdstep::quote(word, 32, false);
    return "execve(" + fdstep::quote(argv[0], 4096, false) + ", [" + words + "], envp) = 0";
}

// What the call did to the table, read again from the kernel where it may
// have changed something.
void apply(fdstep::Tables& tables, pid_t pid, const fdstep::Call& call)
{
    using fdstep::Effect;
    const int first = static_cast<int>(call.args[0]);
    const int result = static_cast<int>(call.result);
    switch (fdstep::effect_of(call)) {
    case Effect::opens:
    case Effect::replaces:
        if (!call.failed)
            tables.add(pid, result, pid, fdstep::duplicated(call));
        break;
    case Effect::opens_two:
        if (!call.failed) {
            tables.add(pid, call.pair[0]);
            tables.add(pid, call.pair[1]);
        }
        break;
    case Effect::closes:
        // A close that fails for any reason but EBADF has still released
        // the descriptor.
        if (!call.failed)
            tables.remove(pid, first);
        else if (-call.result != EBADF)
            tables.touch(pid, first);
        break;
    case Effect::touches:
        if (!call.failed)
            tables.touch(pid, first);
        break;
    case Effect::touches_two:
        if (!call.failed) {
            int one = -1, two = -1;
            fdstep::touched(call, one, two);
            for (int fd : {one, two})
                if (fd >= 0)
                    tables.touch(pid, fd);
        }
        break;
    case Effect::chdir:
        if (!call.failed)
            tables.chdir(pid);
        break;
    case Effect::rescan:
        if (!call.failed)
            tables.scan(pid);
        break;
    case Effect::none:
        break;
    }
}

// The command is stopped (Ctrl-Z, SIGSTOP): fdstep stops the same way, so
// that the shell sees the job stopped and can continue it.
void stop_like(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig); // returns once the job is continued
    // cppcheck-suppress unreachableCode
    if (sig != SIGSTOP)
        signal(sig, SIG_IGN);
}

// The command's end, as fdstep's own: killed by a signal, fdstep is too,
// without a core of its own.
int end_like(int status)
{
    if (!WIFSIGNALED(status))
        return WEXITSTATUS(status);
    const int sig = WTERMSIG(status);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    return 128 + sig;
}

} // namespace

int main(int argc, char* argv[])
{
    bool follow = false;
    bool all = false;
    const char* output = nullptr;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            [[maybe_unused]] ssize_t n = write(1, usage, sizeof usage - 1);
            return 0;
        }
        for (size_t j = 1; j < arg.size(); ++j) {
            if (arg[j] == 'f') {
                follow = true;
            } else if (arg[j] == 'a') {
                all = true;
            } else if (arg[j] == 'o') {
                // -oFILE or -o FILE
                if (j + 1 < arg.size())
                    output = argv[i] + j + 1;
                else if (i + 1 < argc)
                    output = argv[++i];
                else
                    return usage_error("-o needs a file");
                break;
            } else {
                return usage_error(std::string("unknown option -") + arg[j]);
            }
        }
    }
    if (i >= argc)
        return usage_error("no command given");
    const std::vector<std::string> command(argv + i, argv + argc);

    int out = 2;
    if (output) {
        // Close-on-exec: the command's table is its own.
        out = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out == -1) {
            say(std::string("cannot open ") + output + ": " + std::strerror(errno));
            return 125;
        }
    }

    fdstep::Tables tables([](const std::string& text) { say(text); });
    fdstep::Tracer tracer(follow);
    if (int failed = tracer.start(command))
        return failed;

    // From here on the command has its own copies. fdstep's would only keep
    // a pipe open after the command has closed it, and take descriptors
    // that a limit on them leaves too few of.
    for (int fd : {0, 1})
        if (fd != out)
            close(fd);
    // Ctrl-C and Ctrl-\ at the terminal are the command's to take; fdstep
    // tells how it ended. A reader of the frames that has gone, or a size
    // limit, is a failed write, not the end of fdstep (and, through
    // EXITKILL, of the command).
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(sig, SIG_IGN);

    fdstep::Printer printer(out, follow);
    int status = 0;
    bool began = false; // a command that could not be run has no frames
    bool written = true;
    fdstep::Event e;
    while (written && tracer.next(e)) {
        switch (e.kind) {
        case fdstep::Event::started:
            began = true;
            tables.scan(e.pid);
            tables.settle();
            written = printer.frame(e.pid, command_line(command), tables);
            break;
        case fdstep::Event::returned:
            apply(tables, e.pid, e.call);
            if (all || tables.changed())
                written = printer.frame(e.pid, fdstep::describe(e.call), tables);
            break;
        case fdstep::Event::forked:
            tables.fork(e.pid, e.child);
            written = printer.frame(e.pid, fdstep::describe(e.call), tables);
            break;
        case fdstep::Event::signal:
            written = printer.line(e.pid, "--- " + signal_name(e.status) + " ---");
            break;
        case fdstep::Event::stopped:
            stop_like(e.status);
            break;
        case fdstep::Event::ended:
            tables.exit(e.pid);
            if (e.pid == tracer.command())
                status = e.status;
            if (began && (e.pid == tracer.command() || follow))
                written = printer.line(e.pid, how_it_ended(e.status));
            break;
        }
    }
    if (tracer.fatal())
        return tracer.fatal();
    if (!written) {
        const int error = errno;
        say(std::string("cannot write the frames") + (output ? std::string(" to ") + output : "") +
            ": " + std::strerror(error) + "; the command runs on untraced");
        tracer.release();
        return 125;
    }
    return end_like(status);
}
