// What fdstep knows about system calls: their names, what each one can do
// to a descriptor table, and how a call is shown, the way strace shows it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace fdstep {

// What a call can change in the table, and so what must be read again
// after it.
enum class Effect {
    none,        // nothing a frame shows
    opens,       // its result is a new descriptor (open, dup, socket, ...)
    replaces,    // dup2, dup3: its result takes the place of whatever it was
    opens_two,   // pipe, pipe2, socketpair: two new descriptors, in memory
    closes,      // close: the descriptor in its first argument goes
    touches,     // may move the position or change the flags of its first
                 // argument (read, write, lseek, fcntl, ...)
    touches_two, // sendfile, splice, copy_file_range: of two descriptors
    chdir,       // the working directory, against which paths are shown
    rescan,      // execve (close-on-exec), close_range, recvmsg (descriptors
                 // passed in a message): the whole table is read again
};

// One call, as the tracer saw it at its entry and its exit.
struct Call {
    long nr = -1;
    uint64_t args[6] = {};
    int64_t result = 0;
    bool failed = false; // then result is the negated errno
    // Read from the caller's memory at entry, when the call still has it
    // (execve replaces it): path names, and the bytes a write takes.
    std::string path;
    std::string data;
    std::string argv;
    // Read at exit: the bytes a read gave, the two descriptors of a pipe.
    std::string got;
    int pair[2] = {-1, -1};
};

// The call's name from the target's own headers; "syscall_N" where they
// have none.
std::string call_name(long nr);
long call_number(const std::string& name);

Effect effect_of(const Call& call);
// The descriptor that a dup, dup2, dup3 or fcntl(F_DUPFD) copies; -1 for
// any other call.
int duplicated(const Call& call);
// The descriptors in a touches_two call's arguments (-1 where none).
void touched(const Call& call, int& first, int& second);

// What the call's entry needs from the caller's memory, read while the
// caller is stopped there; and what its exit needs.
void read_at_entry(pid_t pid, Call& call);
void read_at_exit(pid_t pid, Call& call);

// "openat(AT_FDCWD, \"log\", O_RDONLY) = 3", "read(3, \"klmnopq\", 7) = 7",
// "close(9) = -1 EBADF (Bad file descriptor)".
std::string describe(const Call& call);

// A byte string as strace quotes it, cut after max bytes.
std::string quote(const std::string& bytes, size_t max, bool cut);

} // namespace fdstep
