#include "run.h"

#include "apply.h"
#include "calls.h"
#include "model.h"
#include "say.h"

#include "fdcore/call.h"
#include "fdcore/explain.h"
#include "fdcore/fd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace fdstep {
namespace {

std::string signal_name(int sig)
{
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

fdcore::Event how_it_ended(pid_t pid, int status)
{
    fdcore::Event e;
    e.pid = pid;
    if (WIFSIGNALED(status)) {
        e.kind = fdcore::Event::killed;
        e.signal_name = signal_name(WTERMSIG(status));
        e.core = WCOREDUMP(status);
        e.line = "+++ killed by " + e.signal_name + (e.core ? " (core dumped)" : "") + " +++";
    } else {
        e.status = WEXITSTATUS(status);
        e.line = "+++ exited with " + std::to_string(e.status) + " +++";
    }
    return e;
}

fdcore::Event signal_sent(pid_t pid, int sig)
{
    fdcore::Event e;
    e.kind = fdcore::Event::signal;
    e.pid = pid;
    e.signal_name = signal_name(sig);
    e.line = "--- " + e.signal_name + " ---";
    return e;
}

fdcore::Call command_line(pid_t pid, const std::vector<std::string>& argv)
{
    std::string words;
    for (const std::string& word : argv)
        words += (words.empty() ? "" : ", ") + fdcore::quoted(word, 32);
    fdcore::Call call;
    call.pid = pid;
    call.line = "execve(" + fdcore::quoted(argv[0], 4096) + ", [" + words + "], envp) = 0";
    call.name = "execve";
    return call;
}

class Loop {
public:
    Loop(const Options& options, Tracer& tracer, Tables& tables, View& view, Job& job,
         std::vector<std::unique_ptr<Output>> outputs)
        : options_(options), tracer_(tracer), tables_(tables), view_(view), job_(job),
          model_(view), outputs_(std::move(outputs))
    {
    }
    int serve();

private:
    void take(const Event& e);
    void show(const fdcore::Call& call);
    void line(const fdcore::Event& event);
    void lost(const Output& to);
    int finish();
    void let_go_of_errors();

    const Options& options_;
    Tracer& tracer_;
    Tables& tables_;
    View& view_;
    Job& job_;
    Model model_;
    std::vector<std::unique_ptr<Output>> outputs_;
    // Frames that cannot be written are dropped, and the command is still
    // traced: under the filter it cannot run untraced.
    bool written_ = true;
    // The frame last shown, which the next one's sentence is said against.
    fdcore::Frame shown_;
    bool shown_any_ = false;
    // With -o, the serial of the description of the command's standard
    // error, which fdstep's is too; -1 once let go, or never held.
    long errors_serial_ = -1;
    int finished_ = -1;        // finish()'s result, once it has run
    bool handed_over_ = false; // the stand-in has ended with the command
    int status_ = 0;           // the command's, once it has ended
    bool began_ = false;       // a command that could not be run has no frames
};

void Loop::lost(const Output& to)
{
    const int error = errno;
    written_ = false;
    say("cannot write the frames" + to.where() + ": " + std::strerror(error) +
        "; the command runs on, its frames dropped");
}

void Loop::show(const fdcore::Call& call)
{
    if (!written_)
        return;
    if (options_.explain && shown_any_)
        shown_ = model_.last();
    fdcore::Frame& frame = model_.frame(call, tables_);
    if (options_.explain)
        frame.explanation = fdcore::explain(shown_any_ ? &shown_ : nullptr, frame);
    shown_any_ = true;
    for (const auto& to : outputs_)
        if (written_ && !to->frame(frame))
            lost(*to);
}

void Loop::line(const fdcore::Event& event)
{
    for (const auto& to : outputs_)
        if (written_ && !to->line(event))
            lost(*to);
}

// What is written once every frame is known (the page), the files closed,
// an earlier run's graphs past this run's removed: at the end, or when
// fdstep ends with the command, once. Every output is finished, also
// after another has failed, so that none loses what it could keep and
// none holds a descriptor past it. 0, or fdstep's failure.
int Loop::finish()
{
    if (finished_ != -1)
        return finished_;
    finished_ = 0;
    for (auto to = outputs_.rbegin(); to != outputs_.rend(); ++to) {
        const std::string failure = (*to)->finish();
        if (!failure.empty()) {
            say(failure);
            finished_ = 125;
        }
    }
    return finished_;
}

// With -o, fdstep's standard error is the command's, held only for
// fdstep's messages: once no process shown holds its description, it is
// let go (messages after that are lost), so that a reader sees its end
// when the command's is, as without fdstep.
void Loop::let_go_of_errors()
{
    if (errors_serial_ == -1)
        return;
    const auto processes = tables_.processes();
    if (std::any_of(processes.begin(), processes.end(),
                    [&](const Process* p) { return p->rows.count(errors_serial_) > 0; }))
        return;
    fdcore::Fd none(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (none.get() == 2)
        none.release(); // it is standard error now
    else if (none)
        dup2(none.get(), 2);
    errors_serial_ = -1;
}

void Loop::take(const Event& e)
{
    // Once the stand-in has ended, every descriptor of fdstep's is closed,
    // the /proc directories its tables read through too: what the command
    // left running is resumed by the tracer, and no table follows it.
    if (handed_over_)
        return;
    switch (e.kind) {
    case Event::started:
        began_ = true;
        tables_.scan(e.pid);
        tables_.settle();
        view_.executed(e.pid);
        show(command_line(e.pid, options_.command));
        if (options_.output)
            for (const Process* p : tables_.processes()) {
                const auto two = p->slots.find(2);
                if (p->pid == e.pid && two != p->slots.end())
                    errors_serial_ = two->second->desc->serial;
            }
        break;
    case Event::returned:
        apply(tables_, e.pid, e.call);
        if (!e.call.failed && call_name(e.call).rfind("execve", 0) == 0)
            view_.executed(e.pid);
        else
            view_.called(tables_, e.pid);
        if (options_.all || view_.changed(tables_))
            show(call_of(e.pid, e.call));
        break;
    case Event::forked:
        tables_.fork(e.pid, e.child);
        if (!view_.filters() || view_.changed(tables_))
            show(call_of(e.pid, e.call));
        break;
    case Event::signal:
        line(signal_sent(e.pid, e.status));
        break;
    case Event::stopped:
        job_.stopped(e.status);
        break;
    case Event::continued:
        job_.continued();
        break;
    case Event::ended:
        if (e.thread && e.child)
            tables_.read_through(e.pid, e.child);
        else
            tables_.exit(e.pid);
        if (e.pid == tracer_.command()) {
            status_ = e.status;
            job_.command_ended();
        }
        // A thread with a table of its own leaves its table, and ends no
        // process.
        if (began_ && !e.thread && (e.pid == tracer_.command() || options_.follow))
            line(how_it_ended(e.pid, e.status));
        // Not following, fdstep ends with the command; what the command
        // left running is still served, unseen.
        if (e.pid == tracer_.command() && !options_.follow) {
            const int failed = written_ ? finish() : 125;
            // The job closes every descriptor the tracer has: an output
            // that will write nothing more lets go of its own first.
            if (!written_)
                outputs_.clear();
            if (job_.ended(failed && began_ ? failed << 8 : status_)) {
                written_ = false;
                handed_over_ = true;
            }
        }
        break;
    }
}

int Loop::serve()
{
    Event e;
    while (tracer_.next(e)) {
        take(e);
        // What was shown, or left out under -P, is no longer new.
        if (tables_.changed()) {
            tables_.settle();
            let_go_of_errors();
        }
    }
    if (tracer_.fatal())
        return tracer_.fatal();
    if (handed_over_)
        return 0;
    if (!written_)
        return 125;
    if (int failed = finish())
        return failed;
    if (job_.end_with(status_))
        return 0;
    return end_like(status_);
}

} // namespace

int run(const Options& options, Tracer& tracer, Tables& tables, View& view, Job& job,
        std::vector<std::unique_ptr<Output>> outputs)
{
    return Loop(options, tracer, tables, view, job, std::move(outputs)).serve();
}

} // namespace fdstep
