// Runs writelog and readlog the way a user or a script does: as real
// processes, each in a fresh directory, with a descriptor table the test
// chooses (only 0, 1 and 2 open unless it says otherwise), a umask and
// resource limits, and standard input from a pipe, a file, a terminal or
// nowhere.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace fdshare {

// The build under test, as FDSHARE_VARIANT names it; empty for the
// project's own programs (see harness.cpp).
std::string variant();

// Path of a built program ("writelog", "readlog", "fdstep" or "fdquiz"), of the build that
// FDSHARE_VARIANT names.
std::string program(const std::string& name);

// The launcher that every run of a program goes through (valgrind for the
// memcheck variant, qemu-aarch64 for arm64, fdstep for fdstep); empty for a
// plain run.
std::vector<std::string> wrapper();

// Resource limits leave no room for a memory checker, which needs
// descriptors and file space of its own: tests that set them skip there.
#define SKIP_UNDER_MEMORY_CHECKER()                                                            \
    do {                                                                                       \
        if (fdshare::variant() == "memcheck")                                                  \
            GTEST_SKIP() << "a memory checker needs the descriptors and file space that this " \
                            "test takes away";                                                 \
    } while (false)

// A descriptor that a test holds: closed when it goes out of scope, so that
// an ASSERT that ends the test early leaks nothing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ != -1; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (fd_ != -1)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// A fresh directory, removed with what it holds when the test ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    // The file's bytes, or nothing when it does not exist.
    std::optional<std::string> read(const std::string& name) const;
    struct stat stat(const std::string& name) const;

private:
    std::string path_;
};

// How a run ended and what it printed.
struct Result {
    int status = 0;        // as waitpid() reports it
    bool timed_out = false;
    std::string out;       // standard output; the screen when it is a terminal
    std::string err;       // standard error

    // "exit 0", "exit 1", "signal 9", ... for readable failures.
    std::string how() const;
};

// One process to run. By default its standard input is an empty pipe, its
// standard output and standard error are collected, and nothing else is open.
class Child {
public:
    Child(const std::string& program, const std::string& dir);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Standard input: these bytes in a pipe, then end of input.
    Child& input(const std::string& bytes);
    // Standard input: a pipe that stays open for send() and end_input().
    Child& input_open();
    // Standard input and output (and standard error, if errors_too) on a
    // new pseudo-terminal, the child's controlling terminal; send() types
    // on it, and the output is what the screen shows.
    Child& terminal(bool errors_too = false);
    // Descriptor fd in the child is a copy of the test's own descriptor
    // source (which the test keeps), or the file at path opened with flags.
    Child& give(int fd, int source);
    Child& open(int fd, const std::string& path, int flags);
    // Descriptor fd is closed in the child.
    Child& close(int fd);
    // Descriptor fd is the write end of a pipe whose reader has gone.
    Child& broken_pipe(int fd);
    // The program leads a process group of its own, as a shell's job does,
    // in the test's session: a stop signal from the keyboard's kind
    // (SIGTSTP) stops it, as it would not in an orphaned group.
    Child& group();
    Child& umask(mode_t mask);
    // The program starts with this signal ignored, or blocked, as some
    // launchers start their children.
    Child& ignore(int signal);
    Child& block(int signal);
    Child& limit(int resource, rlim_t value);
    // Runs the program under this command line (strace, say) in place of
    // the variant's launcher.
    Child& wrap(std::vector<std::string> launcher);
    // Command-line arguments after the program's name.
    Child& arguments(const std::vector<std::string>& args);

    void start();
    // Collects standard output until it holds at least n bytes.
    const std::string& output_at_least(size_t n);
    // Waits until the process is blocked in a read of its descriptor 0.
    bool waits_for_input();
    // The process started, and the program's own: the same but under a
    // launcher that runs the program as its child (fdstep).
    pid_t pid() const;
    pid_t program_pid() const;
    void send(const std::string& bytes);
    void end_input();
    // Waits for the end (at most a minute) and collects everything.
    Result finish();
    Result run()
    {
        start();
        return finish();
    }

private:
    void collect(int timeout_ms, size_t want_out);

    struct Slot {
        int fd;
        int source; // -1: closed
    };
    std::vector<std::string> argv_;
    std::string dir_;
    std::vector<Slot> slots_;
    std::vector<int> owned_; // parent's descriptors to close after the fork
    std::vector<std::pair<int, rlim_t>> limits_;
    std::vector<int> ignored_;
    std::vector<int> blocked_;
    mode_t umask_ = 022;
    bool terminal_ = false;
    bool group_ = false;
    int input_ = -1;  // the write end of standard input, or the terminal
    int out_ = -1;
    int err_ = -1;
    pid_t pid_ = -1;
    Result result_;
};

// The command that fdstep (this pid) runs, once it runs; 0 when there is
// none after a minute.
pid_t command_of(pid_t fdstep);

// The seven lines that readlog prints for these handles and texts.
std::string report(int h1, int h2, int h3, const std::string& t1, const std::string& t2,
                   const std::string& t3);

// The lines of an strace log from the first one that begins with first,
// the calls that the program's main makes.
std::vector<std::string> calls_from(const std::string& trace, const std::string& first);

// Bytes as a C string literal, to name an input in a failure message.
std::string quoted(const std::string& bytes);

} // namespace fdshare
