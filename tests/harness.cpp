#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fdshare {
namespace {

[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n == -1 && errno != EINTR)
            fail("write to the child");
        if (n > 0)
            done += static_cast<size_t>(n);
    }
}

// A pipe whose two ends do not leak into the child.
std::pair<int, int> make_pipe()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == -1)
        fail("pipe");
    return {ends[0], ends[1]};
}

} // namespace

namespace {

// What FDSHARE_VARIANT can name: the programs of a build of their own (in
// the directory of that name beside the tests) or the project's own, and
// the launcher that every run of them goes through. Unset, the tests run
// the project's programs directly.
struct Variant {
    const char* name;
    bool own_build;
    std::vector<std::string> launcher;
};

const Variant& current_variant()
{
    static const std::vector<Variant> variants = {
        {"", false, {}},
        // AddressSanitizer and UndefinedBehaviorSanitizer.
        {"sanitized", true, {}},
        // A plain dynamic build, every run under valgrind.
        {"memcheck", true, {VALGRIND, "--quiet", "--error-exitcode=99", "--leak-check=full"}},
        // A cross build, every run under the emulator.
        {"arm64", true, {QEMU_AARCH64}},
        // The project's programs, every run traced by fdstep.
        {"fdstep", false, {FDSTEP, "-o", "/dev/null", "--"}},
    };
    static const Variant& chosen = []() -> const Variant& {
        const char* name = std::getenv("FDSHARE_VARIANT");
        for (const Variant& v : variants)
            if (v.name == std::string(name ? name : ""))
                return v;
        throw std::runtime_error(std::string("FDSHARE_VARIANT names no variant: ") + name);
    }();
    return chosen;
}

} // namespace

std::string variant()
{
    return current_variant().name;
}

std::string program(const std::string& name)
{
    // fdstep's own build: sanitized, dynamic for memcheck, or cross-built.
    if (name == "fdstep") {
        if (variant() == "sanitized" || variant() == "memcheck" || variant() == "arm64")
            return FDSHARE_VARIANTS_DIR "/" + variant() + "/fdstep";
        return FDSTEP;
    }
    const Variant& v = current_variant();
    return (v.own_build ? FDSHARE_VARIANTS_DIR "/" + variant() : std::string(FDSHARE_BIN_DIR)) +
           "/" + name;
}

std::vector<std::string> wrapper()
{
    return current_variant().launcher;
}

TempDir::TempDir()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fdshare.XXXXXX";
    if (!mkdtemp(pattern.data()))
        fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        fail("write " + file(name));
}

std::optional<std::string> TempDir::read(const std::string& name) const
{
    std::ifstream in(file(name), std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct stat TempDir::stat(const std::string& name) const
{
    struct stat st {};
    if (::stat(file(name).c_str(), &st) == -1)
        fail("stat " + file(name));
    return st;
}

std::string Result::how() const
{
    if (timed_out)
        return "timed out";
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

Child::Child(const std::string& program, const std::string& dir) : argv_(wrapper()), dir_(dir)
{
    argv_.push_back(program);
}

Child::~Child()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : owned_)
        ::close(fd);
    for (int fd : {input_, out_, err_})
        if (fd != -1)
            ::close(fd);
}

Child& Child::give(int fd, int source)
{
    slots_.erase(std::remove_if(slots_.begin(), slots_.end(),
                                [fd](const Slot& s) { return s.fd == fd; }),
                 slots_.end());
    slots_.push_back({fd, source});
    return *this;
}

Child& Child::open(int fd, const std::string& path, int flags)
{
    int source = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (source == -1)
        fail("open " + path);
    owned_.push_back(source);
    return give(fd, source);
}

Child& Child::close(int fd)
{
    return give(fd, -1);
}

Child& Child::broken_pipe(int fd)
{
    auto [in, out] = make_pipe();
    ::close(in);
    owned_.push_back(out);
    return give(fd, out);
}

Child& Child::input(const std::string& bytes)
{
    auto [in, out] = make_pipe();
    // Everything is waiting in the pipe before the program starts.
    if (fcntl(out, F_SETPIPE_SZ, 1 << 20) == -1)
        fail("F_SETPIPE_SZ");
    write_all(out, bytes);
    ::close(out);
    owned_.push_back(in);
    return give(0, in);
}

Child& Child::input_open()
{
    auto [in, out] = make_pipe();
    owned_.push_back(in);
    input_ = out;
    return give(0, in);
}

Child& Child::terminal(bool errors_too)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master == -1 || grantpt(master) == -1 || unlockpt(master) == -1)
        fail("pseudo-terminal");
    int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave == -1)
        fail("open the terminal");
    owned_.push_back(slave);
    input_ = master;
    out_ = fcntl(master, F_DUPFD_CLOEXEC, 0);
    terminal_ = true;
    if (errors_too)
        give(2, slave);
    give(0, slave);
    return give(1, slave);
}

Child& Child::group()
{
    group_ = true;
    return *this;
}

Child& Child::umask(mode_t mask)
{
    umask_ = mask;
    return *this;
}

Child& Child::ignore(int signal)
{
    ignored_.push_back(signal);
    return *this;
}

Child& Child::block(int signal)
{
    blocked_.push_back(signal);
    return *this;
}

Child& Child::limit(int resource, rlim_t value)
{
    limits_.emplace_back(resource, value);
    return *this;
}

Child& Child::wrap(std::vector<std::string> launcher)
{
    launcher.insert(launcher.end(), argv_.begin() + static_cast<long>(wrapper().size()),
                    argv_.end());
    argv_ = std::move(launcher);
    return *this;
}

Child& Child::arguments(const std::vector<std::string>& args)
{
    argv_.insert(argv_.end(), args.begin(), args.end());
    return *this;
}

void Child::start()
{
    auto has = [this](int fd) {
        return std::any_of(slots_.begin(), slots_.end(), [fd](const Slot& s) { return s.fd == fd; });
    };
    if (!has(0))
        input("");
    if (!has(1)) {
        auto [in, out] = make_pipe();
        out_ = in;
        owned_.push_back(out);
        give(1, out);
    }
    if (!has(2)) {
        auto [in, out] = make_pipe();
        err_ = in;
        owned_.push_back(out);
        give(2, out);
    }

    // Everything that the child needs is worked out before the fork: after
    // it, the child only makes system calls and allocates nothing.
    std::vector<char*> argv;
    for (auto& word : argv_)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<Slot> placed;
    for (const Slot& s : slots_)
        if (s.source != -1)
            placed.push_back(s);
    std::vector<int> high(placed.size(), -1);
    std::vector<unsigned> targets;
    for (const Slot& s : placed)
        targets.push_back(static_cast<unsigned>(s.fd));
    std::sort(targets.begin(), targets.end());
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : blocked_)
        sigaddset(&mask, signal);
    const char* dir = dir_.c_str();

    pid_ = fork();
    if (pid_ == -1)
        fail("fork");
    if (pid_ == 0) {
        if (terminal_)
            setsid();
        else if (group_ && setpgid(0, 0) == -1)
            _exit(126);
        // Move every source out of the way first, so that placing one
        // descriptor cannot overwrite the source of another.
        for (size_t i = 0; i < placed.size(); ++i)
            high[i] = fcntl(placed[i].source, F_DUPFD, 512);
        for (size_t i = 0; i < placed.size(); ++i)
            if (high[i] == -1 || dup2(high[i], placed[i].fd) == -1)
                _exit(126);
        unsigned next = 0;
        for (unsigned fd : targets) {
            if (fd > next)
                close_range(next, fd - 1, 0);
            next = fd + 1;
        }
        close_range(next, ~0U, 0);
        if (terminal_)
            ioctl(0, TIOCSCTTY, 0);
        ::umask(umask_);
        if (chdir(dir) == -1)
            _exit(126);
        for (auto [resource, value] : limits_) {
            rlimit lim{value, value};
            if (setrlimit(resource, &lim) == -1)
                _exit(126);
        }
        // A signal mask and ignored signals survive exec: the program starts
        // with the test runner's unless they are reset here (a runner started
        // with SIGPIPE ignored would fail a correct readlog). Each signal that
        // the programs or the tests depend on is at its default and
        // unblocked, unless the test asks for it ignored or blocked.
        for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT})
            if (::signal(signal, SIG_DFL) == SIG_ERR)
                _exit(126);
        if (sigprocmask(SIG_SETMASK, &mask, nullptr) == -1)
            _exit(126);
        for (int signal : ignored_)
            if (::signal(signal, SIG_IGN) == SIG_ERR)
                _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (int fd : owned_)
        ::close(fd);
    owned_.clear();
}

void Child::collect(int timeout_ms, size_t want_out)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_ != -1 || err_ != -1) {
        if (want_out && result_.out.size() >= want_out)
            return;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result_.timed_out = true;
            return;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready == -1 && errno != EINTR)
            fail("poll");
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd == -1 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            std::string& to = i == 0 ? result_.out : result_.err;
            if (n > 0) {
                to.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file; a terminal whose last user is gone says EIO.
                ::close(fds[i].fd);
                (i == 0 ? out_ : err_) = -1;
            }
        }
    }
}

const std::string& Child::output_at_least(size_t n)
{
    collect(60000, n);
    return result_.out;
}

pid_t Child::pid() const
{
    return pid_;
}

pid_t command_of(pid_t fdstep)
{
    // fdstep stands in for the command, and its one child, the tracer,
    // runs it: the command is the child's child.
    pid_t pid = fdstep;
    for (int generation = 0; generation < 2; ++generation) {
        const std::string children =
            "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
        pid_t child = 0;
        for (int tries = 0; tries < 60000 && !child; ++tries) {
            std::ifstream in(children);
            if (!(in >> child)) {
                child = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!child)
            return 0;
        pid = child;
    }
    return pid;
}

pid_t Child::program_pid() const
{
    // fdstep runs the program as its grandchild; every other launcher
    // (valgrind, qemu) becomes the program in the same process.
    if (variant() != "fdstep")
        return pid_;
    const pid_t command = command_of(pid_);
    return command ? command : pid_;
}

bool Child::waits_for_input()
{
    std::string path = "/proc/" + std::to_string(program_pid()) + "/syscall";
    for (int tries = 0; tries < 60000; ++tries) {
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line))
            return false; // gone
        // The call's number, then its first argument, the descriptor. Under
        // an emulator this is the host's call, made on the guest's behalf.
        if (line.rfind(std::to_string(SYS_read) + " 0x0 ", 0) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void Child::send(const std::string& bytes)
{
    write_all(input_, bytes);
}

void Child::end_input()
{
    if (input_ != -1 && !terminal_) {
        ::close(input_);
        input_ = -1;
    }
}

Result Child::finish()
{
    end_input();
    collect(60000, 0);
    if (result_.timed_out)
        kill(pid_, SIGKILL);
    if (waitpid(pid_, &result_.status, 0) == -1)
        fail("waitpid");
    pid_ = -1;
    return result_;
}

std::string report(int h1, int h2, int h3, const std::string& t1, const std::string& t2,
                   const std::string& t3)
{
    return "1 хэндл " + std::to_string(h1) + "\n" +
           "2 ( дублированный от 1 ) хэндл " + std::to_string(h2) + "\n" +
           "3 хэндл " + std::to_string(h3) + "\n" +
           "\n" +
           "текст 1 хэндла: " + t1 + "\n" +
           "текст 2 хэндла: " + t2 + "\n" +
           "текст 3 хэндла: " + t3 + "\n";
}

std::vector<std::string> calls_from(const std::string& trace, const std::string& first)
{
    static const std::regex padding(" +=");
    std::vector<std::string> calls;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        if (calls.empty() && line.rfind(first, 0) != 0)
            continue;
        calls.push_back(std::regex_replace(line, padding, " ="));
    }
    return calls;
}

std::string quoted(const std::string& bytes)
{
    std::string q = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            q += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            q += esc;
        }
    }
    return q + "\"";
}

} // namespace fdshare
