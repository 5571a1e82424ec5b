#include "frames.h"

#include "fdcore/call.h"
#include "fdcore/explain.h"
#include "fdcore/row.h"

#include <string>
#include <vector>

namespace fdquiz {
namespace {

// The program's number for a variable after a step, as the run knew it.
int fd_of(const Outcome& o, char var)
{
    auto it = o.vars.find(var);
    return it == o.vars.end() ? -1 : it->second;
}

// Labels for the descriptions of every step, as fdstep gives them: a new
// description takes the next letter, and keeps it while a descriptor that
// the step did not touch still refers to it.
std::map<std::pair<int, int>, std::map<int, std::string>> labels(const Problem& p, const Run& run)
{
    std::map<std::pair<int, int>, std::map<int, std::string>> out;
    std::map<int, std::string> last[2];
    long next = 0;
    for (const auto& [key, o] : run.steps) {
        const Step& s = p.steps[static_cast<size_t>(key.first)];
        std::map<int, std::string>& before = last[key.second];
        if (s.op == Op::Fork && key.second == Child)
            before = last[Parent];
        int touched = -1;
        if ((s.op == Op::Open || s.op == Op::Dup || s.op == Op::Dup2) && o.result >= 0)
            touched = static_cast<int>(o.result);
        std::map<int, std::string> now;
        std::map<int, std::string> of_group;
        for (const Seen& seen : o.table) {
            if (seen.fd != touched && before.count(seen.fd) && !of_group.count(seen.group))
                of_group[seen.group] = before[seen.fd];
        }
        for (const Seen& seen : o.table) {
            auto [at, made] = of_group.try_emplace(seen.group);
            if (made)
                at->second = fdcore::label_for(next++);
            now[seen.fd] = at->second;
        }
        out[key] = now;
        before = now;
    }
    return out;
}

// The number a variable of the program held before a step, in the step's
// process, as the program knows it: a C variable keeps its number after a
// close, so a call on a closed descriptor still names it. -1 for none.
int number_before(const Run& run, int step, int proc, char var)
{
    for (int i = step - 1; i >= 0; --i) {
        const Outcome* o = run.at(i, proc);
        if (!o && proc == Child)
            o = run.at(i, Parent);
        if (o && fd_of(*o, var) >= 0)
            return fd_of(*o, var);
    }
    return -1;
}

// The call as fdstep shows it: numbers where the program has names, the
// flags and mode of open, and the error's name and meaning.
std::string call_line(const Problem& p, const Run& run, int step, const Outcome& o)
{
    const Step& s = p.steps[static_cast<size_t>(step)];
    auto num = [&](char var) {
        const int fd = number_before(run, step, s.proc, var);
        return fd >= 0 ? std::to_string(fd) : std::string(1, var);
    };
    std::string call;
    switch (s.op) {
    case Op::Open:
        call = "open(" + fdcore::quoted(p.files[static_cast<size_t>(s.file)].name) + ", " +
               fdcore::open_flags(static_cast<unsigned>(s.flags)) +
               (fdcore::creates(static_cast<unsigned>(s.flags)) ? ", " + fdcore::file_mode(created_mode) : "") +
               ")";
        break;
    case Op::Dup: call = "dup(" + num(s.fd) + ")"; break;
    case Op::Dup2: call = "dup2(" + num(s.fd) + ", " + num(s.target) + ")"; break;
    case Op::Lseek:
        call = "lseek(" + num(s.fd) + ", " + std::to_string(s.offset) + ", " + fdcore::whence_name(s.whence) + ")";
        break;
    case Op::Read:
        // A failed read gave no bytes, and fdquiz has no address to show.
        call = "read(" + num(s.fd) + ", " + (o.result >= 0 ? fdcore::quoted(o.bytes, 32) : std::string("...")) +
               ", " + std::to_string(s.count) + ")";
        break;
    case Op::Write:
        call = "write(" + num(s.fd) + ", " + fdcore::quoted(s.data, 32) + ", " + std::to_string(s.data.size()) + ")";
        break;
    case Op::Close: call = "close(" + num(s.fd) + ")"; break;
    case Op::Cloexec: call = "fcntl(" + num(s.fd) + ", F_SETFD, FD_CLOEXEC)"; break;
    case Op::Fork: call = "fork()"; break;
    case Op::Execve: call = "execve(" + fdcore::quoted("/proc/self/exe") + ", argv, envp)"; break;
    case Op::Pipe:
        call = "pipe([" + std::to_string(fd_of(o, s.var)) + ", " + std::to_string(fd_of(o, s.target)) + "])";
        break;
    }
    if (s.op == Op::Fork || s.op == Op::Execve)
        return call;
    return call + fdcore::result_part(o.result, o.result == -1 ? o.error : 0);
}

// The call's name, which the sentences use as their verb.
const char* call_name(Op op)
{
    switch (op) {
    case Op::Open: return "open";
    case Op::Dup: return "dup";
    case Op::Dup2: return "dup2";
    case Op::Lseek: return "lseek";
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::Close: return "close";
    case Op::Cloexec: return "fcntl";
    case Op::Fork: return "fork";
    case Op::Execve: return "execve";
    case Op::Pipe: return "pipe";
    }
    return "";
}

// A process's table after a step: a row for each description, in the
// order of its lowest descriptor, unmarked.
fdcore::Table table_of(const Outcome& o, const std::map<int, std::string>& label, Proc proc)
{
    fdcore::Table table;
    table.pids.push_back(pid_of(proc));
    std::map<int, fdcore::Row> rows; // by the description's lowest descriptor
    for (const Seen& seen : o.table) {
        auto [at, made] = rows.try_emplace(seen.group);
        fdcore::Row& row = at->second;
        if (made) {
            row.label = label.at(seen.fd);
            row.flags = seen.flags;
            row.pos = seen.pos;
            row.path = seen.path;
        }
        row.fds[seen.fd] = seen.cloexec;
    }
    for (auto& [first, row] : rows)
        table.rows.push_back(std::move(row));
    return table;
}

// What the step did to each row, against the table the process read
// before it (none for a new process, whose whole table is new): a row of
// a description that no descriptor refers to any more is added, gone.
void mark(fdcore::Table& now, const fdcore::Table* was)
{
    std::map<std::string, const fdcore::Row*> before;
    if (was)
        for (const fdcore::Row& row : was->rows)
            before.emplace(row.label, &row);
    for (fdcore::Row& row : now.rows) {
        auto at = before.find(row.label);
        const bool same = at != before.end() && at->second->fds == row.fds &&
                          at->second->flags == row.flags && at->second->pos == row.pos &&
                          at->second->path == row.path;
        row.mark = was && same ? fdcore::Mark::none : fdcore::Mark::changed;
        if (at != before.end())
            before.erase(at);
    }
    if (!was)
        return;
    for (const fdcore::Row& row : was->rows) {
        if (!before.count(row.label))
            continue;
        fdcore::Row gone = row;
        gone.fds.clear();
        gone.mark = fdcore::Mark::gone;
        now.rows.push_back(std::move(gone));
    }
}

// The table as the next step compares with it: the rows with descriptors.
fdcore::Table kept(const fdcore::Table& table)
{
    fdcore::Table live = table;
    live.rows.clear();
    for (const fdcore::Row& row : table.rows)
        if (row.mark != fdcore::Mark::gone)
            live.rows.push_back(row);
    return live;
}

} // namespace

std::map<std::pair<int, int>, fdcore::Frame> frames_of(const Problem& p, const Run& run)
{
    const auto label = labels(p, run);
    std::map<std::pair<int, int>, fdcore::Frame> frames;
    // Each process's table as it last read it; the parent starts with no
    // descriptor from 3 up.
    std::map<int, fdcore::Table> last;
    last[Parent].pids.push_back(pid_of(Parent));
    for (int step = 0; step < static_cast<int>(p.steps.size()); ++step) {
        const Step& s = p.steps[static_cast<size_t>(step)];
        const Outcome* made = run.at(step, s.proc);
        if (!made)
            continue;
        fdcore::Frame before;
        for (const auto& [proc, table] : last)
            before.tables.push_back(table);
        // The step's process first, then the other, whose table a fork
        // makes or a look reads.
        const Proc other = s.proc == Parent ? Child : Parent;
        std::map<int, fdcore::Table> now;
        for (Proc proc : {s.proc, other}) {
            const Outcome* o = run.at(step, proc);
            if (!o)
                continue;
            fdcore::Table table = table_of(*o, label.at({step, proc}), proc);
            auto was = last.find(proc);
            mark(table, was == last.end() ? nullptr : &was->second);
            last[proc] = kept(table);
            now[proc] = std::move(table);
        }
        fdcore::Call call;
        call.pid = pid_of(s.proc);
        call.line = call_line(p, run, step, *made);
        call.name = call_name(s.op);
        call.result = made->result;
        if (made->result == -1)
            call.error = fdcore::error_name(made->error);
        fdcore::Frame frame;
        frame.call = call;
        for (Proc proc : {s.proc, other})
            if (now.count(proc))
                frame.tables.push_back(now[proc]);
        frame.explanation = fdcore::explain(&before, frame);
        for (const auto& [proc, table] : now)
            frames[{step, proc}] = frame;
    }
    return frames;
}

} // namespace fdquiz
