// Problems made from a seed. The generator keeps the program's own
// bookkeeping (which variables it has set and not closed, how each was
// opened, which of them the program made from one another and so refer to
// one open file description) only to write programs that make sense and
// to ask what needs thought; what the calls return it never works out:
// that is the kernel's, in runner.cpp.
#include "problem.h"
#include "prng.h"

#include "fdcore/call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>

namespace fdquiz {
namespace {

// Open's flags as C writes them: "O_WRONLY | O_APPEND".
std::string flags_text(int flags)
{
    std::string text;
    switch (flags & O_ACCMODE) {
    case O_RDONLY: text = "O_RDONLY"; break;
    case O_WRONLY: text = "O_WRONLY"; break;
    default: text = "O_RDWR"; break;
    }
    if (flags & O_APPEND)
        text += " | O_APPEND";
    if (flags & O_CREAT)
        text += " | O_CREAT";
    if (flags & O_TRUNC)
        text += " | O_TRUNC";
    if (flags & O_CLOEXEC)
        text += " | O_CLOEXEC";
    return text;
}

const std::array<const char*, 7> names = {"notes", "log", "data", "words", "story", "list", "new"};

// What the program knows of a variable in one process.
struct Var {
    int access = O_RDONLY; // as opened, or as the descriptor it duplicates
    int file = 0;
    bool cloexec = false;
    int desc = 0;          // the open file description, as the program made it
    bool pipe = false;     // an end of a pipe, which has no position
};

// The same count for every problem of a level, so that a class's scores
// compare.
int questions_at(int level)
{
    return level == 1 ? 5 : 6;
}

class Maker {
public:
    Maker(std::uint64_t seed, int level)
        // The level is mixed in, so that seed 1 of level 2 is no copy of
        // seed 1 of level 1.
        : r_(seed ^ (0x5851f42d4c957f2dULL * static_cast<std::uint64_t>(level))), level_(level)
    {
    }

    Problem make(std::uint64_t seed)
    {
        // A program with too few steps worth asking about is made again,
        // from where the seed's numbers have got to.
        for (;;) {
            p_ = Problem();
            p_.seed = seed;
            p_.level = level_;
            vars_[Parent].clear();
            vars_[Child].clear();
            must_.clear();
            crossed_ = false;
            created_.clear();
            next_var_ = 0;
            next_desc_ = 0;
            make_files();
            if (level_ < 3) {
                limit_ = 10;
                const int n = level_ == 1 ? r_.between(5, 8) : r_.between(6, 10);
                open(Parent);
                while (static_cast<int>(p_.steps.size()) < n)
                    any(Parent);
            } else {
                make_fork_program();
            }
            if (make_questions())
                return p_;
        }
    }

private:
    void make_files()
    {
        const int count = r_.chance(2, 5) ? 2 : 1;
        std::vector<int> picked;
        while (static_cast<int>(picked.size()) < count) {
            const int at = static_cast<int>(r_.below(names.size() - 1));
            if (std::find(picked.begin(), picked.end(), at) == picked.end())
                picked.push_back(at);
        }
        for (int at : picked) {
            File f;
            f.name = names[static_cast<size_t>(at)];
            const int length = r_.between(6, 14);
            for (int i = 0; i < length; ++i)
                f.bytes += static_cast<char>('a' + r_.below(26));
            p_.files.push_back(f);
        }
        // Now and then, from level 2, a file that the program makes.
        if (level_ >= 2 && r_.chance(1, 4)) {
            File f;
            f.name = names.back();
            f.made = true;
            p_.files.push_back(f);
        }
        created_.assign(p_.files.size(), false);
    }

    // The reference points into p_.steps and is good only until the next add, which may move the
    // vector's elements; fill the step before adding another.
    Step& add(Op op, Proc proc)
    {
        p_.steps.emplace_back();
        Step& s = p_.steps.back();
        s.op = op;
        s.proc = proc;
        return s;
    }

    int last() const { return static_cast<int>(p_.steps.size()) - 1; }

    int pipe_step() const
    {
        for (size_t i = 0; i < p_.steps.size(); ++i)
            if (p_.steps[i].op == Op::Pipe)
                return static_cast<int>(i);
        return -1;
    }

    // The last step is asked about, whatever else is.
    void must_ask(Question::Kind kind)
    {
        Question q;
        q.kind = kind;
        q.step = last();
        q.proc = p_.steps.back().proc;
        must_.push_back(q);
    }

    // Both processes draw from one counter, so a letter is given out once in a program and is
    // never reused after a close. It has room for 26 variables.
    char fresh() { return static_cast<char>('a' + next_var_++); }

    // Without fits, every variable the process holds. The map gives them in letter order, so the
    // same draw picks the same variable each time.
    std::vector<char> live(Proc proc, bool (*fits)(const Var&) = nullptr) const
    {
        std::vector<char> out;
        for (const auto& [name, v] : vars_[proc])
            if (!fits || fits(v))
                out.push_back(name);
        return out;
    }

    // from must not be empty; callers make sure of a fitting variable first.
    char pick(const std::vector<char>& from) { return from[r_.below(from.size())]; }

    int size_of(int file) const { return static_cast<int>(p_.files[static_cast<size_t>(file)].bytes.size()); }

    void open(Proc proc, int file = -1, int flags = -1)
    {
        Step& s = add(Op::Open, proc);
        s.var = fresh();
        s.file = file >= 0 ? file : static_cast<int>(r_.below(p_.files.size()));
        // The first open is of a file that is there: the program needs a
        // descriptor to work on.
        if (last() == 0 && p_.files[static_cast<size_t>(s.file)].made)
            s.file = 0;
        const size_t f = static_cast<size_t>(s.file);
        if (flags >= 0) {
            s.flags = flags;
        } else if (level_ == 1) {
            s.flags = O_RDONLY;
        } else {
            static const std::array<int, 7> choices = {O_RDONLY, O_RDONLY, O_RDWR,
                O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC, O_RDWR | O_APPEND, O_WRONLY};
            s.flags = choices[r_.below(choices.size())];
        }
        if (p_.files[f].made && !created_[f]) {
            // A file that is not there yet: without O_CREAT the open
            // fails, and its variable holds no descriptor.
            if (r_.chance(1, 3)) {
                s.flags &= ~O_TRUNC;
                must_ask(Question::Result);
                return;
            }
            if ((s.flags & O_ACCMODE) == O_RDONLY)
                s.flags = O_WRONLY;
            s.flags |= O_CREAT;
            created_[f] = true;
        }
        Var v;
        v.access = s.flags & O_ACCMODE;
        v.file = s.file;
        v.cloexec = (s.flags & O_CLOEXEC) != 0;
        v.desc = next_desc_++;
        vars_[proc][s.var] = v;
        if ((s.flags & O_CREAT) && last() > 0)
            must_ask(Question::Result);
    }

    void dup(Proc proc)
    {
        const char from = pick(live(proc));
        Step& s = add(Op::Dup, proc);
        s.fd = from;
        s.var = fresh();
        Var v = vars_[proc][from];
        // The kernel clears close-on-exec on the new descriptor, whatever the old one has; access
        // and file carry over.
        v.cloexec = false;
        vars_[proc][s.var] = v;
    }

    // A dup2 that changes something: the two descriptors refer to two
    // descriptions. Now and then, from level 2, dup2(a, a), which is asked
    // about.
    bool dup2(Proc proc)
    {
        const std::vector<char> all = live(proc);
        const bool again = !p_.steps.empty() && p_.steps.back().op == Op::Dup2 &&
                           p_.steps.back().fd == p_.steps.back().target;
        if (r_.chance(1, 8) && !again) {
            Step& s = add(Op::Dup2, proc);
            s.fd = s.target = pick(all);
            must_ask(Question::Result);
            return true;
        }
        std::vector<std::pair<char, char>> pairs;
        for (char from : all)
            for (char onto : all)
                if (vars_[proc][from].desc != vars_[proc][onto].desc)
                    pairs.emplace_back(from, onto);
        if (pairs.empty())
            return false;
        const auto [from, onto] = pairs[r_.below(pairs.size())];
        Step& s = add(Op::Dup2, proc);
        s.fd = from;
        s.target = onto;
        Var v = vars_[proc][from];
        v.cloexec = false;
        vars_[proc][onto] = v;
        return true;
    }

    void lseek(Proc proc, char fd = 0)
    {
        Step& s = add(Op::Lseek, proc);
        s.fd = fd ? fd : pick(live(proc, on_file));
        const int size = size_of(vars_[proc][s.fd].file);
        if (fd) {
            s.whence = SEEK_CUR;
            s.offset = r_.between(1, 3);
            return;
        }
        switch (r_.below(3)) {
        case 0:
            s.whence = SEEK_SET;
            s.offset = r_.between(1, size + 2);
            break;
        case 1:
            // Back as well as on: back past the start fails.
            s.whence = SEEK_CUR;
            s.offset = r_.between(-4, 5);
            break;
        default:
            s.whence = SEEK_END;
            s.offset = -r_.between(0, std::min(size, 6));
            break;
        }
    }

    // Only the pipe's own steps use its ends: a read of an empty pipe
    // would wait for ever.
    static bool readable(const Var& v) { return !v.pipe && v.access != O_WRONLY; }
    static bool writable(const Var& v) { return !v.pipe && v.access != O_RDONLY; }
    static bool read_only(const Var& v) { return !v.pipe && v.access == O_RDONLY; }
    static bool write_only(const Var& v) { return !v.pipe && v.access == O_WRONLY; }
    static bool on_file(const Var& v) { return !v.pipe; }

    void read(Proc proc, char fd = 0)
    {
        // Now and then, from level 2, on a write-only descriptor, which
        // read refuses.
        const std::vector<char> wo = live(proc, write_only);
        const bool refused = !fd && level_ >= 2 && !wo.empty() && r_.chance(1, 6);
        Step& s = add(Op::Read, proc);
        s.fd = fd ? fd : refused ? pick(wo) : pick(live(proc, readable));
        s.count = r_.between(1, 8);
        if (refused)
            must_ask(Question::Result);
    }

    void write(Proc proc, char fd = 0)
    {
        Step& s = add(Op::Write, proc);
        if (fd) {
            s.fd = fd;
        } else {
            // Now and then on a read-only descriptor, which write refuses.
            const std::vector<char> ro = live(proc, read_only);
            const std::vector<char> rw = live(proc, writable);
            s.fd = rw.empty() || (!ro.empty() && r_.chance(1, 4)) ? pick(ro) : pick(rw);
        }
        const int length = r_.between(1, 4);
        for (int i = 0; i < length; ++i)
            s.data += static_cast<char>('A' + r_.below(26));
        if (vars_[proc][s.fd].access == O_RDONLY)
            must_ask(Question::Result);
    }

    void close(Proc proc)
    {
        Step& s = add(Op::Close, proc);
        const char fd = pick(live(proc));
        s.fd = fd;
        vars_[proc].erase(fd);
        // Now and then, from level 2, the closed descriptor used again at
        // once, before another call can take its number: EBADF.
        if (level_ >= 2 && r_.chance(1, 4) && static_cast<int>(p_.steps.size()) < limit_) {
            Step& again = add(r_.chance(1, 2) ? Op::Close : Op::Dup, proc);
            again.fd = fd;
            if (again.op == Op::Dup)
                again.var = fresh();
            must_ask(Question::Result);
        }
    }

    // One step of the level's calls that the program can make now.
    void any(Proc proc)
    {
        const size_t n = vars_[proc].size();
        const bool can_read = !live(proc, readable).empty();
        // A second descriptor early, so that there is something to share.
        if (n == 1 && r_.chance(1, 2))
            return r_.chance(1, 2) ? open(proc) : dup(proc);
        for (;;) {
            switch (r_.below(level_ == 1 ? 4 : 8)) {
            case 0:
                if (n < 4)
                    return open(proc);
                break;
            case 1:
                if (n > 0 && n < 4)
                    return dup(proc);
                break;
            case 2:
                if (n > 0)
                    return lseek(proc);
                break;
            case 3:
                if (can_read)
                    return read(proc);
                break;
            case 4:
            case 5:
                if (n > 0)
                    return write(proc);
                break;
            case 6:
                if (n >= 2 && dup2(proc))
                    return;
                break;
            default:
                // A close only where a later call can take its number.
                if (n >= 2 && static_cast<int>(p_.steps.size()) < limit_ - 1)
                    return close(proc);
                break;
            }
            if (n == 0)
                return open(proc);
        }
    }

    // The variables of proc whose description the other process holds too.
    std::vector<char> inherited(Proc proc) const
    {
        std::vector<char> out;
        const Proc other = proc == Parent ? Child : Parent;
        for (const auto& [name, v] : vars_[proc])
            for (const auto& [theirs, w] : vars_[other])
                if (w.desc == v.desc && std::find(out.begin(), out.end(), name) == out.end())
                    out.push_back(name);
        return out;
    }

    // A step of proc on a description that the other process holds too,
    // which moves its position there: asked about in the other process.
    bool cross(Proc proc)
    {
        std::vector<char> shared = inherited(proc);
        shared.erase(std::remove_if(shared.begin(), shared.end(), [&](char v) { return vars_[proc][v].pipe; }),
                     shared.end());
        if (shared.empty())
            return false;
        const char v = pick(shared);
        const Var& var = vars_[proc][v];
        const int how = static_cast<int>(r_.below(3));
        if (how == 1 && readable(var))
            read(proc, v);
        else if (how == 2 && writable(var))
            write(proc, v);
        else
            lseek(proc, v);
        const Proc other = proc == Parent ? Child : Parent;
        for (const auto& [name, w] : vars_[other]) {
            if (w.desc != var.desc)
                continue;
            Question q;
            q.kind = Question::Position;
            q.step = last();
            q.proc = other;
            q.var = name;
            must_.push_back(q);
            break;
        }
        return true;
    }

    void make_fork_program()
    {
        limit_ = 12;
        const bool execs = r_.chance(1, 2);
        const bool pair = r_.chance(1, 2);
        open(Parent);
        const int before = r_.between(1, 3);
        for (int i = 0; i < before; ++i)
            any(Parent);
        if (execs) {
            // One descriptor marked to close on exec; the fork copies the
            // mark. Another is left for the two processes to share.
            const std::vector<char> all = live(Parent);
            if (all.size() < 2)
                dup(Parent);
            const char v = pick(live(Parent));
            Step& s = add(Op::Cloexec, Parent);
            s.fd = v;
            vars_[Parent][v].cloexec = true;
        }
        // Now and then a pipe, made last before the fork, which one
        // process writes and the other reads.
        const bool piped = r_.chance(1, 3);
        if (piped) {
            Step& s = add(Op::Pipe, Parent);
            s.var = fresh();
            s.target = fresh();
            Var end;
            end.pipe = true;
            end.file = -1;
            end.desc = next_desc_++;
            vars_[Parent][s.var] = end;
            end.access = O_WRONLY;
            end.desc = next_desc_++;
            vars_[Parent][s.target] = end;
            must_ask(Question::Sharing);
        }
        add(Op::Fork, Parent);
        vars_[Child] = vars_[Parent];
        const int exec_at = execs ? r_.between(0, 2) : -1;
        bool execed = false;
        int pair_file = static_cast<int>(r_.below(p_.files.size()));
        char pair_vars[2] = {0, 0};
        if (pair) {
            // The two processes open one file, one with O_APPEND, and write
            // in turn.
            const Proc appends = r_.chance(1, 2) ? Parent : Child;
            const Proc plain = appends == Parent ? Child : Parent;
            open(plain, pair_file, O_WRONLY);
            pair_vars[plain] = p_.steps.back().var;
            open(appends, pair_file, O_WRONLY | O_APPEND);
            pair_vars[appends] = p_.steps.back().var;
        }
        const int after = r_.between(3, 5);
        const int cross_at = r_.between(0, after - 1);
        bool acted[2] = {false, false};
        for (int i = 0; i < after && static_cast<int>(p_.steps.size()) < limit_; ++i) {
            if (i == exec_at) {
                add(Op::Execve, Child);
                execed = true;
                for (auto it = vars_[Child].begin(); it != vars_[Child].end();)
                    it = it->second.cloexec ? vars_[Child].erase(it) : std::next(it);
                if (!vars_[Child].empty())
                    must_ask(Question::Sharing);
                continue;
            }
            // Both processes act: the last step is the one that has not.
            Proc proc = r_.chance(1, 2) ? Parent : Child;
            if (i == after - 1 && (!acted[Parent] || !acted[Child]))
                proc = acted[Parent] ? Child : Parent;
            acted[proc] = true;
            if (i >= cross_at && !crossed_ && cross(proc))
                crossed_ = true;
            else if (pair && pair_vars[proc] && vars_[proc].count(pair_vars[proc]) && r_.chance(2, 3))
                write(proc, pair_vars[proc]);
            else if (!vars_[proc].empty())
                any_after_fork(proc);
            else
                open(proc);
        }
        // Each process acts, and one on a description the other holds.
        for (const Proc proc : {Parent, Child}) {
            if (acted[proc])
                continue;
            acted[proc] = true;
            if (!crossed_ && cross(proc))
                crossed_ = true;
            else if (!vars_[proc].empty())
                any_after_fork(proc);
            else
                open(proc);
        }
        if (!crossed_)
            crossed_ = cross(r_.chance(1, 2) ? Parent : Child) || cross(Parent) || cross(Child);
        if (piped) {
            // The bytes one writes are the bytes the other reads, whoever
            // of the two is scheduled first.
            const char out = p_.steps[static_cast<size_t>(pipe_step())].target;
            const char in = p_.steps[static_cast<size_t>(pipe_step())].var;
            const Proc writer = r_.chance(1, 2) ? Parent : Child;
            const Proc reader = writer == Parent ? Child : Parent;
            write(writer, out);
            Step& s = add(Op::Read, reader);
            s.fd = in;
            s.count = r_.between(1, static_cast<int>(p_.steps[static_cast<size_t>(last() - 1)].data.size()) + 2);
            must_ask(Question::Bytes);
        }
        if (execs && !execed)
            add(Op::Execve, Child);
    }

    // After the fork: the calls whose answers show what the two processes
    // share.
    void any_after_fork(Proc proc)
    {
        // The process must hold a variable. lseek is what each case that does not fit falls back
        // on, as it works with any variable, so one step is added without drawing again.
        switch (r_.below(5)) {
        case 0: return lseek(proc);
        case 1:
            if (!live(proc, readable).empty())
                return read(proc);
            return lseek(proc);
        case 2: return write(proc);
        case 3:
            if (vars_[proc].size() < 4)
                return dup(proc);
            return lseek(proc);
        default:
            if (vars_[proc].size() < 4)
                return open(proc);
            return lseek(proc);
        }
    }

    // The program's bookkeeping after each step, replayed: each process's
    // variables, their access and their descriptions, as the program
    // knows them.
    using Held = std::array<std::map<char, Var>, 2>;
    std::vector<Held> holdings() const
    {
        std::vector<Held> out;
        Held h;
        std::vector<bool> there(p_.files.size());
        for (size_t f = 0; f < p_.files.size(); ++f)
            there[f] = !p_.files[f].made;
        int next = 0;
        for (const Step& s : p_.steps) {
            auto& mine = h[static_cast<size_t>(s.proc)];
            switch (s.op) {
            case Op::Open: {
                const size_t f = static_cast<size_t>(s.file);
                there[f] = there[f] || (s.flags & O_CREAT);
                if (there[f])
                    mine[s.var] = Var{s.flags & O_ACCMODE, s.file, (s.flags & O_CLOEXEC) != 0, next++};
                break;
            }
            case Op::Dup:
                if (mine.count(s.fd)) {
                    mine[s.var] = mine[s.fd];
                    mine[s.var].cloexec = false;
                }
                break;
            case Op::Dup2:
                // Onto itself, it changes nothing, close-on-exec neither.
                if (s.target != s.fd) {
                    mine[s.target] = mine[s.fd];
                    mine[s.target].cloexec = false;
                }
                break;
            case Op::Close: mine.erase(s.fd); break;
            case Op::Cloexec: mine[s.fd].cloexec = true; break;
            case Op::Pipe:
                mine[s.var] = Var{O_RDONLY, -1, false, next++, true};
                mine[s.target] = Var{O_WRONLY, -1, false, next++, true};
                break;
            case Op::Fork: h[Child] = h[Parent]; break;
            case Op::Execve:
                for (auto it = mine.begin(); it != mine.end();)
                    it = it->second.cloexec ? mine.erase(it) : std::next(it);
                break;
            default: break;
            }
            out.push_back(h);
        }
        return out;
    }

    // Whether the step is one the program expects to fail: an open of a
    // file not there, a dup or close of a closed descriptor.
    static bool fails(const Step& s, const std::map<char, Var>& before, const std::map<char, Var>& after)
    {
        switch (s.op) {
        case Op::Open: return !after.count(s.var);
        case Op::Dup:
        case Op::Close: return !before.count(s.fd);
        default: return false;
        }
    }

    // What the program holds at the end without step i: another table
    // than with it, when the step is one a reversed question can ask
    // for.
    bool matters(size_t i)
    {
        const auto with = holdings().back()[Parent];
        const std::vector<Step> steps = p_.steps;
        p_.steps.erase(p_.steps.begin() + static_cast<long>(i));
        const auto without = holdings().back()[Parent];
        p_.steps = steps;
        auto same = [](const std::pair<const char, Var>& x, const std::pair<const char, Var>& y) {
            return x.first == y.first && x.second.desc == y.second.desc && x.second.access == y.second.access &&
                   x.second.cloexec == y.second.cloexec;
        };
        return !std::equal(with.begin(), with.end(), without.begin(), without.end(), same);
    }

    // At level 2, now and then, one step is hidden and the table at the
    // end given: which call is it? A dup, a dup2 or a close that leaves
    // its mark on that table, past the first half of the program, so
    // that the other questions, all about the steps before it, are many
    // enough.
    int hidden_step(const std::vector<std::map<char, Var>>& before)
    {
        if (level_ != 2 || !r_.chance(1, 3))
            return -1;
        std::vector<int> steps;
        for (size_t i = p_.steps.size() / 2; i < p_.steps.size(); ++i) {
            const Step& s = p_.steps[i];
            const bool changes = (s.op == Op::Dup && before[i].count(s.fd)) ||
                                 (s.op == Op::Dup2 && s.fd != s.target) ||
                                 (s.op == Op::Close && before[i].count(s.fd));
            if (changes && matters(i))
                steps.push_back(static_cast<int>(i));
        }
        return steps.empty() ? -1 : steps[r_.below(steps.size())];
    }

    bool make_questions()
    {
        const auto held = holdings();
        std::vector<Question> cands;
        std::set<int> files;
        const Held none;
        for (size_t i = 0; i < p_.steps.size(); ++i) {
            const Step& s = p_.steps[i];
            Question q;
            q.step = static_cast<int>(i);
            q.proc = s.proc;
            const auto& before = (i == 0 ? none : held[i - 1])[static_cast<size_t>(s.proc)];
            const auto& after = held[i][static_cast<size_t>(s.proc)];
            const bool failing = fails(s, before, after);
            const auto it = before.find(s.fd);
            const Var* var = s.fd && it != before.end() ? &it->second : nullptr;
            // What the step returns, where that takes thought: not the
            // first open's 3, an lseek's SEEK_SET, a write's count or a
            // close's 0.
            bool result = false;
            switch (s.op) {
            case Op::Open: result = i > 0; break;
            case Op::Dup:
            case Op::Dup2: result = true; break;
            case Op::Lseek: result = s.whence != SEEK_SET; break;
            case Op::Close: result = failing; break;
            default: break;
            }
            if (s.op == Op::Read) {
                q.kind = var && var->access == O_WRONLY ? Question::Result : Question::Bytes;
                cands.push_back(q);
            } else if (result) {
                q.kind = Question::Result;
                cands.push_back(q);
            }
            if (s.op == Op::Write && var && var->access != O_RDONLY && !var->pipe)
                files.insert(var->file);
            if (s.op == Op::Open && !failing && (s.flags & (O_TRUNC | O_CREAT)))
                files.insert(s.file);
            // A position where the step moved it: another descriptor of
            // the same description, or the step's own after a read or a
            // write.
            if ((s.op == Op::Lseek || s.op == Op::Read || s.op == Op::Write) && var && !var->pipe) {
                const int d = var->desc;
                for (const auto& [name, v] : after) {
                    if (v.desc != d || (name == s.fd && s.op == Op::Lseek))
                        continue;
                    Question at = q;
                    at.kind = Question::Position;
                    at.var = name;
                    cands.push_back(at);
                }
            }
            // Which descriptors share, after a step that changed the table
            // and with two or more to share.
            bool changes = false;
            switch (s.op) {
            case Op::Open:
            case Op::Dup:
            case Op::Close: changes = !failing; break;
            case Op::Dup2: changes = s.fd != s.target; break;
            case Op::Execve:
            case Op::Pipe: changes = true; break;
            default: break;
            }
            const Proc whose = s.op == Op::Fork ? Child : s.proc;
            if ((changes || s.op == Op::Fork) && held[i][static_cast<size_t>(whose)].size() >= 2) {
                Question at = q;
                at.kind = Question::Sharing;
                at.proc = whose;
                cands.push_back(at);
            }
        }
        for (int f : files) {
            Question q;
            q.kind = Question::FileEnd;
            q.file = f;
            q.step = static_cast<int>(p_.steps.size());
            cands.push_back(q);
        }
        // The table at the end, in a problem of one process.
        if (!p_.forks() && !held.back()[Parent].empty()) {
            Question q;
            q.kind = Question::Table;
            q.step = static_cast<int>(p_.steps.size());
            cands.push_back(q);
        }
        const size_t want = static_cast<size_t>(questions_at(level_));
        std::vector<Question> chosen;
        std::vector<std::map<char, Var>> before;
        for (size_t i = 0; i < p_.steps.size(); ++i)
            before.push_back(i == 0 ? std::map<char, Var>() : held[i - 1][Parent]);
        if (const int hidden = p_.forks() ? -1 : hidden_step(before); hidden >= 0) {
            // The other questions are of the steps before it, which the
            // student sees whole; the end's depend on it.
            const auto after = [hidden](const Question& q) { return q.step >= hidden || q.kind >= Question::FileEnd; };
            cands.erase(std::remove_if(cands.begin(), cands.end(), after), cands.end());
            must_.erase(std::remove_if(must_.begin(), must_.end(), after), must_.end());
            Question q;
            q.kind = Question::Missing;
            q.step = hidden;
            chosen.push_back(q);
        }
        // One question a step and process: the others' answers would
        // give it away. The end's questions are one a file, and the table.
        auto same = [&chosen](const Question& q) {
            return std::any_of(chosen.begin(), chosen.end(), [&](const Question& c) {
                if (c.kind >= Question::FileEnd || q.kind >= Question::FileEnd)
                    return c.kind == q.kind && c.file == q.file;
                return c.step == q.step && (c.kind == q.kind || c.proc == q.proc);
            });
        };
        auto take = [&](const Question& q) {
            if (chosen.size() < want && !same(q))
                chosen.push_back(q);
        };
        // What the program was made to show first, then one of each kind
        // there is, then more at random.
        for (const Question& q : must_)
            take(q);
        std::vector<Question> rest;
        for (int kind = Question::Bytes; kind <= Question::Table; ++kind) {
            std::vector<Question> of;
            std::copy_if(cands.begin(), cands.end(), std::back_inserter(of),
                         [kind](const Question& q) { return q.kind == kind; });
            if (of.empty())
                continue;
            const size_t at = r_.below(of.size());
            // The table at the end in a third of the problems only: it is
            // the longest to answer.
            if (kind != Question::Table || r_.chance(1, 3))
                take(of[at]);
            of.erase(of.begin() + static_cast<long>(at));
            if (kind != Question::Table)
                rest.insert(rest.end(), of.begin(), of.end());
        }
        while (chosen.size() < want && !rest.empty()) {
            const size_t at = r_.below(rest.size());
            take(rest[at]);
            rest.erase(rest.begin() + static_cast<long>(at));
        }
        if (chosen.size() < want)
            return false;
        std::stable_sort(chosen.begin(), chosen.end(), [](const Question& a, const Question& b) {
            return a.step != b.step ? a.step < b.step : a.kind < b.kind;
        });
        p_.questions = chosen;
        return true;
    }

    Random r_;
    int level_;
    int limit_ = 10;
    int next_var_ = 0;
    int next_desc_ = 0;
    bool crossed_ = false;
    Problem p_;
    std::map<char, Var> vars_[2];
    std::vector<Question> must_;
    std::vector<bool> created_;
};

} // namespace

bool Problem::forks() const
{
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.op == Op::Fork; });
}

int Problem::missing() const
{
    const auto q = std::find_if(questions.begin(), questions.end(),
                                [](const Question& x) { return x.kind == Question::Missing; });
    return q == questions.end() ? -1 : q->step;
}

Problem generate(std::uint64_t seed, int level)
{
    return Maker(seed, level).make(seed);
}

std::string call_text(const Problem& p, const Step& s)
{
    const std::string fd(1, s.fd);
    switch (s.op) {
    case Op::Open:
        return std::string(1, s.var) + " = open(" + fdcore::quoted(p.files[static_cast<size_t>(s.file)].name) +
               ", " + flags_text(s.flags) + ((s.flags & O_CREAT) ? ", " + fdcore::file_mode(created_mode) : "") +
               ")";
    case Op::Dup: return std::string(1, s.var) + " = dup(" + fd + ")";
    case Op::Dup2: return "dup2(" + fd + ", " + std::string(1, s.target) + ")";
    case Op::Lseek:
        return "lseek(" + fd + ", " + std::to_string(s.offset) + ", " + fdcore::whence_name(s.whence) + ")";
    case Op::Read: return "read(" + fd + ", " + std::to_string(s.count) + ")";
    case Op::Write:
        return "write(" + fd + ", " + fdcore::quoted(s.data) + ", " + std::to_string(s.data.size()) + ")";
    case Op::Close: return "close(" + fd + ")";
    case Op::Cloexec: return "fcntl(" + fd + ", F_SETFD, FD_CLOEXEC)";
    case Op::Fork: return "fork()";
    case Op::Execve: return "execve(\"/proc/self/exe\", argv, envp)";
    case Op::Pipe: return "pipe(" + std::string(1, s.var) + ", " + std::string(1, s.target) + ")";
    }
    return {};
}

} // namespace fdquiz
