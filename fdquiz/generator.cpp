// Problems made from a seed. The generator keeps the program's own
// bookkeeping (which variables it has set and not closed, how each was
// opened) only to write programs that make sense; what the calls return
// it never works out: that is the kernel's, in runner.cpp.
#include "problem.h"
#include "prng.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

namespace fdquiz {
namespace {

const std::array<const char*, 6> names = {"notes", "log", "data", "words", "story", "list"};

// What the program knows of a variable in one process.
struct Var {
    int access = O_RDONLY; // as opened, or as the descriptor it duplicates
    int file = 0;
    bool cloexec = false;
};

class Maker {
public:
    Maker(std::uint64_t seed, int level)
        // The level is mixed in, so that seed 1 of level 2 is no copy of
        // seed 1 of level 1.
        : r_(seed ^ (0x5851f42d4c957f2dULL * static_cast<std::uint64_t>(level))), level_(level)
    {
        p_.seed = seed;
        p_.level = level;
    }

    Problem make()
    {
        make_files();
        if (level_ < 3) {
            const int n = level_ == 1 ? r_.between(4, 8) : r_.between(5, 10);
            open(Parent);
            while (static_cast<int>(p_.steps.size()) < n)
                any(Parent);
        } else {
            make_fork_program();
        }
        make_questions();
        return p_;
    }

private:
    void make_files()
    {
        const int count = r_.chance(2, 5) ? 2 : 1;
        std::vector<int> picked;
        while (static_cast<int>(picked.size()) < count) {
            const int at = static_cast<int>(r_.below(names.size()));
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
    }

    Step& add(Op op, Proc proc)
    {
        p_.steps.emplace_back();
        Step& s = p_.steps.back();
        s.op = op;
        s.proc = proc;
        return s;
    }

    char fresh() { return static_cast<char>('a' + next_var_++); }

    std::vector<char> live(Proc proc, bool (*fits)(const Var&) = nullptr) const
    {
        std::vector<char> out;
        for (const auto& [name, v] : vars_[proc])
            if (!fits || fits(v))
                out.push_back(name);
        return out;
    }

    char pick(const std::vector<char>& from) { return from[r_.below(from.size())]; }

    int size_of(int file) const { return static_cast<int>(p_.files[static_cast<size_t>(file)].bytes.size()); }

    void open(Proc proc, int file = -1, int flags = -1)
    {
        Step& s = add(Op::Open, proc);
        s.var = fresh();
        s.file = file >= 0 ? file : static_cast<int>(r_.below(p_.files.size()));
        if (flags >= 0) {
            s.flags = flags;
        } else if (level_ == 1) {
            s.flags = O_RDONLY;
        } else {
            static const std::array<int, 7> choices = {O_RDONLY, O_RDONLY, O_RDWR,
                O_WRONLY | O_APPEND, O_WRONLY | O_TRUNC, O_RDWR | O_APPEND, O_WRONLY};
            s.flags = choices[r_.below(choices.size())];
        }
        Var v;
        v.access = s.flags & O_ACCMODE;
        v.file = s.file;
        v.cloexec = (s.flags & O_CLOEXEC) != 0;
        vars_[proc][s.var] = v;
    }

    void dup(Proc proc)
    {
        const char from = pick(live(proc));
        Step& s = add(Op::Dup, proc);
        s.fd = from;
        s.var = fresh();
        Var v = vars_[proc][from];
        v.cloexec = false;
        vars_[proc][s.var] = v;
    }

    void dup2(Proc proc)
    {
        const std::vector<char> all = live(proc);
        const char from = pick(all);
        char onto = pick(all);
        while (onto == from)
            onto = pick(all);
        Step& s = add(Op::Dup2, proc);
        s.fd = from;
        s.target = onto;
        Var v = vars_[proc][from];
        v.cloexec = false;
        vars_[proc][onto] = v;
    }

    void lseek(Proc proc)
    {
        Step& s = add(Op::Lseek, proc);
        s.fd = pick(live(proc));
        const int size = size_of(vars_[proc][s.fd].file);
        switch (r_.below(3)) {
        case 0:
            s.whence = SEEK_SET;
            s.offset = r_.between(0, size + 2);
            break;
        case 1:
            s.whence = SEEK_CUR;
            s.offset = r_.between(0, 5);
            break;
        default:
            s.whence = SEEK_END;
            s.offset = -r_.between(0, std::min(size, 6));
            break;
        }
    }

    static bool readable(const Var& v) { return v.access != O_WRONLY; }
    static bool writable(const Var& v) { return v.access != O_RDONLY; }
    static bool read_only(const Var& v) { return v.access == O_RDONLY; }

    void read(Proc proc)
    {
        Step& s = add(Op::Read, proc);
        s.fd = pick(live(proc, readable));
        s.count = r_.between(1, 8);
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
    }

    void close(Proc proc)
    {
        Step& s = add(Op::Close, proc);
        s.fd = pick(live(proc));
        vars_[proc].erase(s.fd);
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
                if (n >= 2)
                    return dup2(proc);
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
            // mark.
            const char v = pick(live(Parent));
            Step& s = add(Op::Cloexec, Parent);
            s.fd = v;
            vars_[Parent][v].cloexec = true;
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
            open(appends == Parent ? Child : Parent, pair_file, O_WRONLY);
            pair_vars[appends == Parent ? Child : Parent] = p_.steps.back().var;
            open(appends, pair_file, O_WRONLY | O_APPEND);
            pair_vars[appends] = p_.steps.back().var;
        }
        const int after = r_.between(3, 5);
        for (int i = 0; i < after && static_cast<int>(p_.steps.size()) < limit_; ++i) {
            if (i == exec_at) {
                add(Op::Execve, Child);
                execed = true;
                for (auto it = vars_[Child].begin(); it != vars_[Child].end();)
                    it = it->second.cloexec ? vars_[Child].erase(it) : std::next(it);
                continue;
            }
            const Proc proc = r_.chance(1, 2) ? Parent : Child;
            if (pair && pair_vars[proc] && vars_[proc].count(pair_vars[proc]) && r_.chance(2, 3))
                write(proc, pair_vars[proc]);
            else if (!vars_[proc].empty())
                any_after_fork(proc);
            else
                open(proc);
        }
        if (execs && !execed)
            add(Op::Execve, Child);
    }

    // After the fork: the calls whose answers show what the two processes
    // share.
    void any_after_fork(Proc proc)
    {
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

    // Which variables each process holds after each step, for questions
    // that name one; replayed from the program, as the program knows it.
    std::vector<std::array<std::vector<char>, 2>> holdings() const
    {
        std::vector<std::array<std::vector<char>, 2>> out;
        std::map<char, bool> held[2]; // variable -> close-on-exec
        bool forked = false;
        for (const Step& s : p_.steps) {
            auto& mine = held[s.proc];
            switch (s.op) {
            case Op::Open: mine[s.var] = (s.flags & O_CLOEXEC) != 0; break;
            case Op::Dup: mine[s.var] = false; break;
            case Op::Dup2: mine[s.target] = false; break;
            case Op::Close: mine.erase(s.fd); break;
            case Op::Cloexec: mine[s.fd] = true; break;
            case Op::Fork:
                held[Child] = held[Parent];
                forked = true;
                break;
            case Op::Execve:
                for (auto it = mine.begin(); it != mine.end();)
                    it = it->second ? mine.erase(it) : std::next(it);
                break;
            default: break;
            }
            std::array<std::vector<char>, 2> now;
            for (int proc = 0; proc < (forked ? 2 : 1); ++proc)
                for (const auto& [v, cloexec] : held[proc])
                    now[static_cast<size_t>(proc)].push_back(v);
            out.push_back(now);
        }
        return out;
    }

    void make_questions()
    {
        std::vector<Question> by_kind[5];
        const auto held = holdings();
        std::vector<bool> written(p_.files.size(), false);
        for (size_t i = 0; i < p_.steps.size(); ++i) {
            const Step& s = p_.steps[i];
            Question q;
            q.step = static_cast<int>(i);
            q.proc = s.proc;
            if (s.op == Op::Read) {
                q.kind = Question::Bytes;
                by_kind[Question::Bytes].push_back(q);
            } else if (s.op != Op::Fork && s.op != Op::Execve && s.op != Op::Cloexec) {
                q.kind = Question::Result;
                by_kind[Question::Result].push_back(q);
            }
            if (s.op == Op::Write)
                written[static_cast<size_t>(vars_file(i))] = true;
            if (s.op == Op::Open && (s.flags & O_TRUNC))
                written[static_cast<size_t>(s.file)] = true;
            for (int proc = 0; proc < 2; ++proc) {
                // The process that made the step, or either after a fork.
                if (proc != s.proc && s.op != Op::Fork)
                    continue;
                const auto& vars = held[i][static_cast<size_t>(proc)];
                Question at = q;
                at.proc = static_cast<Proc>(proc);
                // A position after an open is 0: asked after the calls
                // that move one.
                if (!vars.empty() && s.op != Op::Open && s.op != Op::Close && s.op != Op::Cloexec) {
                    at.kind = Question::Position;
                    at.var = vars[r_.below(vars.size())];
                    by_kind[Question::Position].push_back(at);
                }
                // After an execve, what is left open is the point.
                if (vars.size() >= 2 || s.op == Op::Execve) {
                    at.kind = Question::Sharing;
                    at.var = 0;
                    by_kind[Question::Sharing].push_back(at);
                }
            }
        }
        for (int f = 0; f < static_cast<int>(p_.files.size()); ++f) {
            if (written[static_cast<size_t>(f)]) {
                Question q;
                q.kind = Question::FileEnd;
                q.file = f;
                q.step = static_cast<int>(p_.steps.size());
                by_kind[Question::FileEnd].push_back(q);
            }
        }
        // One of each kind there is, then more at random; an execve's
        // sharing first.
        std::vector<Question> chosen;
        auto& sharing = by_kind[Question::Sharing];
        const auto execve = std::find_if(sharing.begin(), sharing.end(), [this](const Question& q) {
            return p_.steps[static_cast<size_t>(q.step)].op == Op::Execve;
        });
        if (execve != sharing.end()) {
            chosen.push_back(*execve);
            sharing.erase(execve);
        }
        std::vector<Question> rest;
        for (auto& kind : by_kind) {
            if (kind.empty())
                continue;
            const size_t at = r_.below(kind.size());
            chosen.push_back(kind[at]);
            kind.erase(kind.begin() + static_cast<long>(at));
            rest.insert(rest.end(), kind.begin(), kind.end());
        }
        const size_t want = static_cast<size_t>(r_.between(4, 6));
        while (chosen.size() < want && !rest.empty()) {
            const size_t at = r_.below(rest.size());
            const Question q = rest[at];
            rest.erase(rest.begin() + static_cast<long>(at));
            const bool same = std::any_of(chosen.begin(), chosen.end(), [&](const Question& c) {
                return c.step == q.step && c.proc == q.proc &&
                       (c.kind == q.kind || (c.kind <= Question::Result && q.kind <= Question::Result));
            });
            if (!same)
                chosen.push_back(q);
        }
        std::stable_sort(chosen.begin(), chosen.end(), [](const Question& a, const Question& b) {
            return a.step != b.step ? a.step < b.step : a.kind < b.kind;
        });
        p_.questions = chosen;
    }

    // The file a write's descriptor was opened on, as the program knows it.
    int vars_file(size_t step) const
    {
        std::map<char, int> file[2];
        for (size_t i = 0; i <= step; ++i) {
            const Step& s = p_.steps[i];
            if (s.op == Op::Open)
                file[s.proc][s.var] = s.file;
            else if (s.op == Op::Dup)
                file[s.proc][s.var] = file[s.proc][s.fd];
            else if (s.op == Op::Dup2)
                file[s.proc][s.target] = file[s.proc][s.fd];
            else if (s.op == Op::Fork)
                file[Child] = file[Parent];
        }
        return file[p_.steps[step].proc][p_.steps[step].fd];
    }

    Random r_;
    int level_;
    int limit_ = 10;
    int next_var_ = 0;
    Problem p_;
    std::map<char, Var> vars_[2];
};

} // namespace

bool Problem::forks() const
{
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.op == Op::Fork; });
}

Problem generate(std::uint64_t seed, int level)
{
    return Maker(seed, level).make();
}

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
    if (flags & O_TRUNC)
        text += " | O_TRUNC";
    if (flags & O_CLOEXEC)
        text += " | O_CLOEXEC";
    return text;
}

std::string whence_text(int whence)
{
    return whence == SEEK_SET ? "SEEK_SET" : whence == SEEK_CUR ? "SEEK_CUR" : "SEEK_END";
}

std::string quoted(const std::string& bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                // Three octal digits, which C ends there: a \x escape
                // would take a letter a to f after it as one more digit.
                out += '\\';
                out += static_cast<char>('0' + (c >> 6));
                out += static_cast<char>('0' + ((c >> 3) & 7));
                out += static_cast<char>('0' + (c & 7));
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string call_text(const Problem& p, const Step& s)
{
    const std::string fd(1, s.fd);
    switch (s.op) {
    case Op::Open:
        return std::string(1, s.var) + " = open(" + quoted(p.files[static_cast<size_t>(s.file)].name) +
               ", " + flags_text(s.flags) + ")";
    case Op::Dup: return std::string(1, s.var) + " = dup(" + fd + ")";
    case Op::Dup2: return "dup2(" + fd + ", " + std::string(1, s.target) + ")";
    case Op::Lseek:
        return "lseek(" + fd + ", " + std::to_string(s.offset) + ", " + whence_text(s.whence) + ")";
    case Op::Read: return "read(" + fd + ", " + std::to_string(s.count) + ")";
    case Op::Write:
        return "write(" + fd + ", " + quoted(s.data) + ", " + std::to_string(s.data.size()) + ")";
    case Op::Close: return "close(" + fd + ")";
    case Op::Cloexec: return "fcntl(" + fd + ", F_SETFD, FD_CLOEXEC)";
    case Op::Fork: return "fork()";
    case Op::Execve: return "execve(\"/proc/self/exe\", argv, envp)";
    }
    return {};
}

} // namespace fdquiz
