// The problem's program, run for real. A child of fdquiz makes the calls
// in a fresh directory made by mkdtemp (mode 0700), its descriptors 0, 1
// and 2 on /dev/null and nothing else open below the run's own pipes, so
// that the numbers the calls return are the same on every machine. After
// each step the process that made it reads its own table and writes one
// line to fdquiz on a pipe. From a fork on, the two processes take turns
// in the program's order by passing a byte on two pipes of their own, so
// that no answer depends on which of them the scheduler runs first. The
// directory is removed whatever happens: the signals that end a program
// at a terminal are held while it exists.
#include "runner.h"

#include "frames.h"
#include "i18n.h"

#include "fdcore/fd.h"
#include "fdcore/row.h"
#include "fdcore/sharing.h"
#include "fdcore/write.h"

#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fdquiz {
namespace {

// The run's own descriptors, far above the program's, which never has
// more than a dozen open: from 100 up, or just below the limit of open
// files where that is lower. Set once for each process of the run, before
// its first step, and given to the program after an execve.
constexpr int highest_base = 100;
constexpr int lowest_base = 32;
constexpr int own_fds = 4;
int report_fd = highest_base;
int from_other_fd = highest_base + 1; // the turn comes in here
int to_other_fd = highest_base + 2;   // and goes out here
int proc_fd = highest_base + 3;       // this process's /proc/self/fd
// The first argument after the program's name when the child starts fdquiz again;
// is_run_after_exec looks for it.
const char exec_flag[] = "--run-after-exec";

void place_own_fds(int base)
{
    report_fd = base;
    from_other_fd = base + 1;
    to_other_fd = base + 2;
    proc_fd = base + 3;
}

// Two ways to ask the kernel whether two descriptors share a description. run_problem picks one,
// and the choice is passed on through an execve.
enum class Sharing { Kcmp, Query };

// What a process needs to play its steps. A fork copies it, and from then on each process keeps
// its own variables; an execve loses it, and run_after_exec builds it anew from the arguments. p
// is borrowed and must outlive the run.
struct State {
    const Problem* p = nullptr;
    Proc role = Parent;
    Sharing sharing = Sharing::Kcmp;
    std::map<char, int> vars; // variable -> descriptor
    std::string self;         // this program's path, for the execve
};

// Report lines are split at spaces, commas and newlines, so bytes and paths go over the pipe as
// hexadecimal digits, which contain none of these. An empty string becomes "-", so that its field
// is never blank.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

// Undoes hex: two digits make one byte, and "-" stands for no bytes at all.
std::string unhex(const std::string& text)
{
    std::string out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

using fdcore::write_all;

// The run cannot go on: fdquiz is told why, and the process ends.
[[noreturn]] void give_up(const std::string& what)
{
    // errno is read here, so nothing may change it between the failed call and give_up.
    // run_problem takes a line starting with E as the reason for its error message.
    write_all(report_fd, "E " + hex(what + ": " + std::strerror(errno)) + "\n");
    _exit(1);
}

// kcmp_file gives 0 for the same description, while same_description gives 1 for it. In both, -1
// means that the question could not be answered, and the run ends rather than record a guess.
bool shares(const State& st, int fd1, int fd2)
{
    if (st.sharing == Sharing::Kcmp) {
        const long r = fdcore::kcmp_file(getpid(), getpid(), fd1, fd2);
        if (r == -1)
            give_up("kcmp");
        return r == 0;
    }
    const int r = fdcore::same_description(fd1, fd2);
    if (r == -1)
        give_up("fcntl F_DUPFD_QUERY");
    return r == 1;
}

// The process's /proc/self/fd, opened once (by the process itself: the
// parent's would list the parent's table) and read again from its start
// for each table. Opened before the process's first step, so that the
// lowest free number it takes for a moment is no program's.
void open_proc_fd()
{
    const fdcore::Fd fd(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || dup3(fd.get(), proc_fd, O_CLOEXEC) == -1)
        give_up("/proc/self/fd");
}

// The program's descriptors, from 3 up to the run's own, in order.
std::vector<int> open_fds()
{
    std::vector<int> fds;
    if (lseek(proc_fd, 0, SEEK_SET) == -1)
        give_up("lseek /proc/self/fd");
    char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, proc_fd, buffer, sizeof buffer);
        if (n == -1)
            give_up("getdents64 /proc/self/fd");
        if (n == 0)
            break;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer + at);
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && fd >= 3 && fd < report_fd)
                fds.push_back(static_cast<int>(fd));
            at += e->d_reclen;
        }
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::vector<Seen> table(const State& st)
{
    std::vector<Seen> out;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        give_up("getcwd");
    for (int fd : open_fds()) {
        const int fdflags = fcntl(fd, F_GETFD);
        if (fdflags == -1)
            give_up("fcntl F_GETFD");
        Seen s;
        s.fd = fd;
        s.cloexec = (fdflags & FD_CLOEXEC) != 0;
        const int fl = fcntl(fd, F_GETFL);
        if (fl == -1)
            give_up("fcntl F_GETFL");
        s.flags = static_cast<unsigned>(fl) & (O_ACCMODE | O_APPEND);
        // A pipe has no position: 0, as the kernel's fdinfo shows it.
        s.pos = lseek(fd, 0, SEEK_CUR);
        if (s.pos == -1 && errno == ESPIPE)
            s.pos = 0;
        else if (s.pos == -1)
            give_up("lseek");
        char link[PATH_MAX];
        const std::string name = std::to_string(fd);
        const ssize_t n = readlinkat(proc_fd, name.c_str(), link, sizeof link);
        if (n <= 0)
            give_up("readlink /proc/self/fd/" + name);
        s.path = fdcore::shown_path(std::string(link, static_cast<size_t>(n)), cwd);
        // Without its inode's number, which differs from run to run.
        if (s.path.rfind("pipe:", 0) == 0)
            s.path = "pipe";
        const auto first = std::find_if(out.begin(), out.end(), [&](const Seen& before) {
            return before.group == before.fd && shares(st, fd, before.fd);
        });
        s.group = first == out.end() ? fd : first->fd;
        out.push_back(s);
    }
    return out;
}

// One line for one step: S, the step, the process, the result, the error, the bytes and the
// variables, then an entry for each descriptor. For "b = dup(a)" as step 1 it starts "S 1 0 4 0 -
// a=3:b=4", and the entries for 3 and 4 both carry group 3. parse_line reads the fields in this
// order, so the two must change together.
void report(const State& st, size_t step, long long result, int error, const std::string& bytes)
{
    std::string vars;
    for (const auto& [v, fd] : st.vars)
        vars += std::string(vars.empty() ? "" : ":") + v + "=" + std::to_string(fd);
    std::string line = "S " + std::to_string(step) + " " + std::to_string(st.role) + " " +
                       std::to_string(result) + " " + std::to_string(error) + " " + hex(bytes) +
                       " " + (vars.empty() ? "-" : vars);
    for (const Seen& s : table(st))
        line += " " + std::to_string(s.fd) + "," + std::to_string(s.pos) + "," +
                std::to_string(s.flags) + "," + (s.cloexec ? "1" : "0") + "," +
                std::to_string(s.group) + "," + hex(s.path);
    // If the report cannot be written, give_up could not get through on the same descriptor
    // either, so the exit status alone tells of the failure.
    if (!write_all(report_fd, line + "\n"))
        _exit(1);
}

int fd_of(State& st, char var)
{
    auto it = st.vars.find(var);
    // A variable without a number gives -1, and a call on it fails with EBADF like any other call
    // on a bad descriptor.
    return it == st.vars.end() ? -1 : it->second;
}

void wait_turn()
{
    char c;
    ssize_t n;
    while ((n = ::read(from_other_fd, &c, 1)) == -1 && errno == EINTR) {
    }
    if (n != 1) {
        errno = n == 0 ? EPIPE : errno;
        give_up(_("the other process ended before its turn was over"));
    }
}

void pass_turn()
{
    if (!write_all(to_other_fd, "t"))
        give_up(_("passing the turn"));
}

[[noreturn]] void exec_again(State& st, size_t step);

// One turn: a step made by its process, or, where a question asks what
// the other process sees after it, that process reading its own table.
struct Turn {
    size_t step;
    Proc proc;
    bool looks;
};

std::vector<Turn> turns(const Problem& p)
{
    std::vector<Turn> out;
    bool forked = false;
    for (size_t i = 0; i < p.steps.size(); ++i) {
        const Step& s = p.steps[i];
        out.push_back({i, s.proc, false});
        const bool looked = std::any_of(p.questions.begin(), p.questions.end(), [&](const Question& q) {
            return q.step == static_cast<int>(i) && q.proc != s.proc && q.kind == Question::Position;
        });
        if (forked && looked)
            out.push_back({i, s.proc == Parent ? Child : Parent, true});
        forked = forked || s.op == Op::Fork;
    }
    return out;
}

// Steps from, in role; the turns from the fork on.
[[noreturn]] void play(State& st, size_t from)
{
    const auto& steps = st.p->steps;
    const std::vector<Turn> all = turns(*st.p);
    for (size_t k = 0; k < all.size(); ++k) {
        const size_t i = all[k].step;
        if (i < from)
            continue;
        const Step& s = steps[i];
        // Who had the turn before, after the fork: the parent holds the
        // turn first.
        const Proc before = k == 0 || steps[all[k - 1].step].op == Op::Fork ? Parent : all[k - 1].proc;
        const bool forked = std::any_of(steps.begin(), steps.begin() + static_cast<long>(i),
                                        [](const Step& x) { return x.op == Op::Fork; });
        if (all[k].proc != st.role) {
            if (forked && before == st.role)
                pass_turn();
            continue;
        }
        if (forked && before != st.role)
            wait_turn();
        if (all[k].looks) {
            report(st, i, 0, 0, "");
            continue;
        }
        long long result = 0;
        std::string bytes;
        errno = 0;
        switch (s.op) {
        case Op::Open: {
            const std::string& name = st.p->files[static_cast<size_t>(s.file)].name;
            result = ::open(name.c_str(), s.flags, created_mode);
            if (result >= 0)
                st.vars[s.var] = static_cast<int>(result);
            break;
        }
        case Op::Dup:
            result = ::dup(fd_of(st, s.fd));
            if (result >= 0)
                st.vars[s.var] = static_cast<int>(result);
            break;
        case Op::Dup2:
            result = ::dup2(fd_of(st, s.fd), fd_of(st, s.target));
            break;
        case Op::Lseek:
            result = ::lseek(fd_of(st, s.fd), static_cast<off_t>(s.offset), s.whence);
            break;
        case Op::Read: {
            char buffer[64];
            result = ::read(fd_of(st, s.fd), buffer, static_cast<size_t>(s.count));
            if (result > 0)
                bytes.assign(buffer, static_cast<size_t>(result));
            break;
        }
        case Op::Write:
            result = ::write(fd_of(st, s.fd), s.data.data(), s.data.size());
            break;
        case Op::Close:
            result = ::close(fd_of(st, s.fd));
            if (result == 0)
                st.vars.erase(s.fd);
            break;
        case Op::Cloexec:
            result = ::fcntl(fd_of(st, s.fd), F_SETFD, FD_CLOEXEC);
            break;
        case Op::Pipe: {
            int ends[2];
            result = ::pipe(ends);
            if (result == 0) {
                st.vars[s.var] = ends[0];
                st.vars[s.target] = ends[1];
            }
            break;
        }
        case Op::Fork: {
            int to_child[2], to_parent[2];
            if (pipe(to_child) == -1 || pipe(to_parent) == -1)
                give_up("pipe");
            const pid_t pid = ::fork();
            if (pid == -1)
                give_up("fork");
            const bool child = pid == 0;
            // Each keeps the end it reads of one pipe and the end it
            // writes of the other, above the program's numbers.
            const int in = child ? to_child[0] : to_parent[0];
            const int out = child ? to_parent[1] : to_child[1];
            if (dup2(in, from_other_fd) == -1 || dup2(out, to_other_fd) == -1)
                give_up("dup2");
            for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]})
                ::close(fd);
            if (child) {
                st.role = Child;
                open_proc_fd();
                report(st, i, 0, 0, "");
                // The parent goes on once the child has read its table.
                pass_turn();
            } else {
                report(st, i, 0, 0, "");
                wait_turn();
            }
            continue;
        }
        case Op::Execve:
            exec_again(st, i);
        }
        const int error = result == -1 ? errno : 0;
        report(st, i, result, error, bytes);
    }
    if (st.role == Parent) {
        int status;
        // The child, if any, ends too before the run is over.
        while (::wait(&status) > 0 || errno == EINTR) {
        }
    }
    _exit(0);
}

[[noreturn]] void exec_again(State& st, size_t step)
{
    // The names of the descriptors that the execve closes go with them.
    std::string vars;
    for (const auto& [v, fd] : st.vars) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            vars += std::string(vars.empty() ? "" : ",") + v + "=" + std::to_string(fd);
    }
    const std::string seed = std::to_string(st.p->seed);
    const std::string level = std::to_string(st.p->level);
    const std::string at = std::to_string(step);
    const std::string sharing = st.sharing == Sharing::Kcmp ? "kcmp" : "query";
    const std::string base = std::to_string(report_fd);
    if (vars.empty())
        vars = "-";
    std::vector<char*> argv = {const_cast<char*>(st.self.c_str()), const_cast<char*>(exec_flag),
                               const_cast<char*>(seed.c_str()), const_cast<char*>(level.c_str()),
                               const_cast<char*>(at.c_str()), const_cast<char*>(sharing.c_str()),
                               const_cast<char*>(vars.c_str()), const_cast<char*>(base.c_str()), nullptr};
    ::execv(st.self.c_str(), argv.data());
    give_up("execve " + st.self);
}

// readlink writes no terminating zero, so the length it returns sets the end of the string.
std::string self_path()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

// Parses one "S ..." line into the run.
bool parse_line(const std::string& line, Run& out)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    // The variables are the seventh word and the descriptors follow from the eighth; a line with
    // exactly seven words is an empty table.
    if (words.size() < 7 || words[0] != "S")
        return false;
    Outcome o;
    const int step = std::stoi(words[1]);
    const int proc = std::stoi(words[2]);
    o.result = std::stoll(words[3]);
    o.error = std::stoi(words[4]);
    o.bytes = unhex(words[5]);
    // A variable is one letter, so its number starts two places on: in "a=3:b=4" the second round
    // starts at index 4 and reads 4 from index 6.
    for (size_t from = 0; words[6] != "-" && from + 2 < words[6].size();) {
        size_t end = words[6].find(':', from);
        if (end == std::string::npos)
            end = words[6].size();
        o.vars[words[6][from]] = std::stoi(words[6].substr(from + 2, end - from - 2));
        from = end + 1;
    }
    for (size_t i = 7; i < words.size(); ++i) {
        std::vector<std::string> fields;
        for (size_t from = 0; from <= words[i].size();) {
            size_t end = words[i].find(',', from);
            if (end == std::string::npos)
                end = words[i].size();
            fields.push_back(words[i].substr(from, end - from));
            from = end + 1;
        }
        if (fields.size() != 6)
            return false;
        Seen s;
        s.fd = std::stoi(fields[0]);
        s.pos = std::stoll(fields[1]);
        s.flags = static_cast<unsigned>(std::stoul(fields[2]));
        s.cloexec = fields[3] == "1";
        s.group = std::stoi(fields[4]);
        s.path = unhex(fields[5]);
        o.table.push_back(s);
    }
    // Keyed by step and process, because a fork is reported by both processes under the same step.
    out.steps[{step, proc}] = o;
    return true;
}

} // namespace

// Null when that process made no such step; callers have to test for it.
const Outcome* Run::at(int step, int proc) const
{
    auto it = steps.find({step, proc});
    return it == steps.end() ? nullptr : &it->second;
}

const fdcore::Frame* Run::frame(int step, int proc) const
{
    auto it = frames.find({step, proc});
    return it == frames.end() ? nullptr : &it->second;
}

bool is_run_after_exec(int argc, char** argv)
{
    return argc == 8 && std::strcmp(argv[1], exec_flag) == 0;
}

void run_after_exec(int, char** argv)
{
    State st;
    st.self = argv[0];
    const Problem p = generate(std::strtoull(argv[2], nullptr, 10),
                               static_cast<int>(std::strtol(argv[3], nullptr, 10)));
    st.p = &p;
    st.role = Child;
    st.sharing = std::strcmp(argv[5], "kcmp") == 0 ? Sharing::Kcmp : Sharing::Query;
    const std::string vars = argv[6];
    for (size_t at = 0; vars != "-" && at < vars.size();) {
        size_t end = vars.find(',', at);
        if (end == std::string::npos)
            end = vars.size();
        st.vars[vars[at]] = static_cast<int>(std::strtol(vars.c_str() + at + 2, nullptr, 10));
        at = end + 1;
    }
    const size_t step = std::strtoul(argv[4], nullptr, 10);
    place_own_fds(static_cast<int>(std::strtol(argv[7], nullptr, 10)));
    open_proc_fd();
    report(st, step, 0, 0, "");
    play(st, step + 1);
}

bool run_problem(const Problem& p, Run& out, std::string& error)
{
    State st;
    st.p = &p;
    st.self = self_path();
    if (const int refused = fdcore::kcmp_refused()) {
        // Within one process the kernel can still tell, from Linux 6.10.
        if (fdcore::same_description(0, 0) != 1 && fdcore::same_description(1, 1) != 1) {
            error = format(_("cannot tell which descriptors share an open file description: kcmp is "
                             "refused (%1) and fcntl F_DUPFD_QUERY is unknown to this kernel"),
                           {std::strerror(refused)});
            return false;
        }
        st.sharing = Sharing::Query;
    }
    // The run's own descriptors below the limit of open files, which a
    // descriptor at or above it cannot be dup2'd to.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == -1) {
        error = std::string("getrlimit RLIMIT_NOFILE: ") + std::strerror(errno);
        return false;
    }
    int base = highest_base;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(highest_base) + own_fds)
        base = static_cast<int>(limit.rlim_cur) - own_fds;
    if (base < lowest_base) {
        error = format(_("the limit of open files is %1, and a run needs %2: raise it (ulimit -n %2 or more)"),
                       {std::to_string(limit.rlim_cur), std::to_string(lowest_base + own_fds)});
        return false;
    }
    place_own_fds(base);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fdquiz.XXXXXX";

    // Held from before the directory is made to after it is gone, then
    // delivered.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    class Restore {
    public:
        explicit Restore(const sigset_t& mask) : mask_(mask) {}
        ~Restore() { sigprocmask(SIG_SETMASK, &mask_, nullptr); }
        Restore(const Restore&) = delete;
        Restore& operator=(const Restore&) = delete;

    private:
        sigset_t mask_;
    } restore(before);

    if (!mkdtemp(dir.data())) {
        error = format(_("cannot make a directory for the run in %1: %2"), {dir, std::strerror(errno)});
        return false;
    }
    class Remove {
    public:
        explicit Remove(std::string dir) : dir_(std::move(dir)) {}
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
        Remove(const Remove&) = delete;
        Remove& operator=(const Remove&) = delete;

    private:
        std::string dir_;
    } remove(dir);

    // A limit of file size is told as EFBIG, not by a SIGXFSZ that would
    // leave the directory behind.
    struct sigaction ignore {}, old_xfsz {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_xfsz);
    for (const File& f : p.files) {
        if (f.made)
            continue;
        const std::string path = dir + "/" + f.name;
        fdcore::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd || !write_all(fd.get(), f.bytes) || !fd.close()) {
            error = format(_("cannot write %1: %2"), {path, std::strerror(errno)});
            sigaction(SIGXFSZ, &old_xfsz, nullptr);
            return false;
        }
    }
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) == -1) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // fdquiz's ends of the report's pipe. The child, which never returns,
    // moves its end into place by hand, as the program's own calls are.
    fdcore::Fd from_run(pipe_ends[0]);
    fdcore::Fd to_parent(pipe_ends[1]);
    const pid_t pid = ::fork();
    if (pid == -1) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Its own process group, so that a run that never ends can be
        // ended whole.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        // SIGXFSZ too: a write that a limit refuses ends the run, rather
        // than giving a key with EFBIG in it.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ})
            signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(pipe_ends[1], report_fd) == -1) {
            write_all(pipe_ends[1], "E " + hex(format(_("dup2 of the report's pipe to %1: %2"),
                                                      {std::to_string(report_fd), std::strerror(errno)})) +
                                        "\n");
            _exit(1);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null == -1 || chdir(dir.c_str()) == -1)
            give_up(_("the run's directory"));
        for (int fd = 0; fd < 3; ++fd)
            if (null != fd && dup2(null, fd) == -1)
                give_up("dup2");
        // Nothing else open: the descriptors fdquiz was given, its own
        // and the pipe's other ends.
        if (close_range(3, report_fd - 1, 0) == -1 || close_range(report_fd + 1, ~0U, 0) == -1) {
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != report_fd)
                    ::close(fd);
        }
        open_proc_fd();
        play(st, 0);
    }
    to_parent.reset();
    std::string text;
    bool timed_out = false;
    for (;;) {
        pollfd pfd = {from_run.get(), POLLIN, 0};
        // A program of a dozen calls takes milliseconds; ten seconds is a
        // run that hangs.
        const int ready = poll(&pfd, 1, 10000);
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready <= 0) {
            timed_out = true;
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(from_run.get(), buffer, sizeof buffer);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    from_run.reset();
    int status = 0;
    while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
    }
    std::string why;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("E ", 0) == 0)
            why = unhex(line.substr(2));
        else if (!parse_line(line, out))
            why = format(_("the run's report cannot be read: %1"), {line});
    }
    if (timed_out || !why.empty() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string what = _("it failed");
        if (timed_out)
            what = _("it did not end");
        else if (!why.empty())
            what = why;
        else if (WIFSIGNALED(status))
            what = format(_("it was ended by %1 (%2)"),
                          {std::string("SIG") + sigabbrev_np(WTERMSIG(status)), strsignal(WTERMSIG(status))});
        else if (WIFEXITED(status))
            what = format(_("it ended with exit status %1"), {std::to_string(WEXITSTATUS(status))});
        error = format(_("the problem's program could not be run: %1"), {what});
        return false;
    }
    for (const File& f : p.files) {
        std::string bytes;
        const std::string path = dir + "/" + f.name;
        const fdcore::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd && errno == ENOENT && f.made) {
            // The program never made it.
            out.files.emplace_back();
            continue;
        }
        if (!fd) {
            error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
            return false;
        }
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(n));
        // A file cut short by a failed read is no key.
        if (n == -1) {
            error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
            return false;
        }
        out.files.push_back(bytes);
    }
    out.frames = frames_of(p, out);
    return true;
}

} // namespace fdquiz
