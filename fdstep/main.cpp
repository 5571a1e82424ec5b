// fdstep: runs a command and shows, after each system call that changed
// its descriptor table, a position or a flag, which descriptors refer to
// which open file description. That is what strace, lsof and
// /proc/PID/fdinfo cannot show: a dup() and a second open() of one file
// look the same there, and only the kernel's kcmp(KCMP_FILE) tells them
// apart.
//
//   fdstep [-f] [-a] [-c] [-s] [-o FILE] [-P PATH]... [--dot DIR] [--html FILE] [--json FILE]
//          [--explain] [--lang LANG] [--] COMMAND [ARG...]
//
// The parts: options.cpp reads the command line into one value, from
// which main builds the run, and say.cpp is how fdstep tells what went
// wrong; run.cpp serves the run once it is built, taking each of the
// tracer's events to the tables and each frame to the outputs, and ends
// fdstep as the command ended; job.cpp splits fdstep into the job a shell
// sees and the tracer; tracer.cpp runs the command under ptrace and
// reports its calls, stopped only at those that matter by filter.cpp;
// calls.cpp names and decodes them, reading their arguments through
// memory.cpp, into lines of fdcore's pieces (call.h, which fdquiz's lines
// share), and apply.cpp tells the tables what each did; table.cpp keeps
// the tables and marks what changed, reading /proc through proc.cpp, and
// processes.cpp which processes hold which table (a fork's copy, one
// table shared by CLONE_FILES, the thread it is read through); place.cpp
// finds the description a descriptor refers to, asking identity.cpp
// which descriptors share one (kcmp, or where that is refused the
// command's own fcntl(F_DUPFD_QUERY), which inject.cpp makes it make);
// frame.cpp says which rows a frame shows, and model.cpp keeps them as
// fdcore's frame value, from which fdcore makes each output (the text
// rows, the DOT graph, the page's data, the JSON line, the sentence that
// explains a change); output.cpp writes each of them where it goes,
// graph.cpp a file for each graph and html.cpp the page of the whole run.
//
// Exit status: the command's (killed by a signal, fdstep ends by the same
// signal, so a shell shows 128+N); 125 when fdstep itself fails, 126 when
// the command cannot be executed, 127 when it is not found.

#include "check.h"
#include "frame.h"
#include "inject.h"
#include "job.h"
#include "options.h"
#include "output.h"
#include "run.h"
#include "say.h"
#include "table.h"
#include "tracer.h"

#include "fdcore/explain.h"
#include "fdcore/fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using fdstep::say;

// The page's language: as asked, or the locale's, as the figures' words
// are; English where neither is Russian.
std::string page_language(const char* asked)
{
    if (asked)
        return asked;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "ru", 2) == 0 ? "ru" : "en";
    }
    return "en";
}

// The command as a shell would take it back: a word with anything but
// letters, digits and a few marks in it quoted, as in 'a b', so that the
// page's title keeps the quotes of a -c command's script.
std::string shell_words(const std::vector<std::string>& command)
{
    std::string words;
    for (const std::string& word : command) {
        const bool plain = !word.empty() && word.find_first_not_of(
                                                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_-./=:,+@%") == std::string::npos;
        std::string quoted = "'";
        for (const char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        words += (words.empty() ? "" : " ") + (plain ? word : quoted + "'");
    }
    return words;
}

// A file that the frames go to, made anew. Close-on-exec: the command's
// table is its own.
fdcore::Fd open_output(const char* file)
{
    return fdcore::Fd(open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// The directory the graphs go to, made if it is not there.
fdcore::Fd open_graphs(const char* dir)
{
    if (mkdir(dir, 0777) == -1 && errno != EEXIST)
        return fdcore::Fd();
    return fdcore::Fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

int main(int argc, char* argv[])
{
    fdstep::Options options;
    if (const std::optional<int> status = fdstep::parse(argc, argv, options))
        return *status;
    if (options.check)
        return fdstep::check(options.lang);
    // The sentences are read in their language before the command starts.
    if (options.explain)
        fdcore::choose_explanations(options.lang ? options.lang : "");

    // A standard descriptor that fdstep was started without is held on
    // /dev/null, so that no file fdstep opens takes its number and gets
    // what is meant for it (the frames, a message in a page). Read-only, it
    // fails a write as a closed one does; close-on-exec, the command is
    // started without it, as fdstep was. Held for fdstep's whole life (0
    // and 1 until the command has started): no owner closes it.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (held != fd) {
                say("cannot hold descriptor " + std::to_string(fd) + " on /dev/null");
                return 125;
            }
        }

    // From here on, the process that was started stands in for the
    // command, and this one is its child, the tracer.
    fdstep::Job job;
    job.split(!options.output);

    // Each file asked for, opened before the command starts; without -o,
    // the text frames go to standard error, held as it is.
    auto opened = [](const char* path, fdcore::Fd (*open_it)(const char*), const char* what,
                     fdcore::Fd& fd) {
        if (path && !(fd = open_it(path))) {
            say(std::string("cannot open ") + what + path + ": " + std::strerror(errno));
            return false;
        }
        return true;
    };
    fdcore::Fd out, dir, json_out, page_out;
    if (!opened(options.output, open_output, "", out) ||
        !opened(options.graphs, open_graphs, "the directory ", dir) ||
        !opened(options.json, open_output, "", json_out) ||
        !opened(options.page, open_output, "", page_out))
        return 125;

    // Without kcmp, a process's own descriptors are compared by the
    // process itself, stopped where a call can be run in it.
    fdstep::Tracer tracer(options.follow, options.all);
    fdstep::Injector injector(tracer, say);
    std::function<int(pid_t, int, int)> same;
    if (injector.works())
        same = [&injector](pid_t pid, int a, int b) { return injector.same(pid, a, b); };
    fdstep::Tables tables(say, same);
    if (int failed = tracer.start(options.command))
        return failed;
    job.command(tracer.command());

    // From here on the command has its own copies. fdstep's would only keep
    // a pipe open after the command has closed it, and take descriptors
    // that a limit on them leaves too few of. No file of fdstep's is 0 or
    // 1: both were held when the files were opened.
    close(0);
    close(1);
    // Ctrl-C and Ctrl-\ at the terminal, and a hangup, are the command's to
    // take; fdstep tells how it ended. The signals another process sends to
    // fdstep reach the command through the stand-in, and none ends the
    // tracer (nor, through EXITKILL, the command): a SIGSEGV sent to it is
    // not a crash. A reader of the frames that has gone, or a size limit,
    // is a failed write, not the end of fdstep.
    job.hold_signals();
    tracer.judge_signals([&job](siginfo_t& info) { return job.arriving(info); });

    fdstep::View view(std::move(options.paths), options.startup);
    // In the order a frame is written to them, the text first. They are
    // finished in the reverse order, so that the text's file is closed
    // last: a reader who has seen its end finds the other files whole.
    std::vector<std::unique_ptr<fdstep::Output>> outputs;
    outputs.push_back(fdstep::text_output(std::move(out), options.output, options.follow,
                                          options.changes_only, view.filters()));
    if (options.page)
        outputs.push_back(fdstep::page_output(std::move(page_out), options.page, options.follow,
                                              options.changes_only, view.filters(),
                                              page_language(options.lang),
                                              shell_words(options.command)));
    if (options.json)
        outputs.push_back(fdstep::json_output(std::move(json_out), options.json, view.filters()));
    if (dir)
        outputs.push_back(fdstep::graph_output(std::move(dir), options.graphs, options.follow));
    return fdstep::run(options, tracer, tables, view, job, std::move(outputs));
}
