// What fdstep knows about system calls: one row for each call that matters
// to a descriptor table (its name, what it does to the table, which of its
// arguments are descriptors, and how each argument is shown, the way
// strace shows it), and the names of all the others.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fdstep {

// What a call can change in the table, and so what must be read again
// after it.
enum class Effect {
    none,        // nothing a frame shows
    opens,       // its result is a new descriptor (open, dup, socket, ...)
    replaces,    // dup2, dup3: its result takes the place of whatever it was
    opens_two,   // pipe, pipe2, socketpair: two new descriptors, in memory
    closes,      // close: the descriptor in its first argument goes
    touches,     // may move the position or change the flags of its
                 // descriptor (read, write, lseek, fcntl, ...)
    touches_two, // sendfile, splice, copy_file_range: of two descriptors
    chdir,       // the working directory, against which paths are shown
    names,       // rename, unlink, rmdir: the name the kernel gives a file
                 // that a descriptor refers to may be another now
    sends,       // sendmsg: descriptors passed in a message, to a process
                 // fdstep may not see move their positions
    rescan,      // execve (close-on-exec), close_range, recvmsg (descriptors
                 // passed in a message), a call fdstep cannot name: the
                 // whole table is read again
    spawns,      // fork, clone: a new process, told by the tracer; with
                 // CLONE_PIDFD, a descriptor in memory too
};

// How one argument is shown, and what of the caller's memory it needs.
enum class Arg : uint8_t {
    end,      // no more arguments
    fd,       // a descriptor
    dirfd,    // AT_FDCWD or a descriptor
    path,     // a path name, read at entry
    topath,   // a second one, the name a call gives (rename's new name)
    oflags,   // open's access mode and status flags
    mode,     // a file mode, shown only when the flags before it create
    cmode,    // a file mode, always shown (creat)
    fdflags,  // O_CLOEXEC, O_NONBLOCK, ... or 0 (dup3, pipe2)
    sint,     // an int
    slong,    // a signed long (an offset)
    count,    // a size
    in,       // bytes the call takes (write), read at entry; the count is
              // the next argument
    out,      // bytes the call gave (read), read at exit; the count is the
              // result
    pair,     // int[2] that the call fills (pipe, socketpair), read at exit
    whence,   // SEEK_SET, ...
    fcntl,    // fcntl's command and, as the command has one, its argument
    argv,     // execve's command line, read at entry
    envp,     // execve's environment, shown as "envp"
    domain,   // AF_UNIX, AF_INET, ...
    socktype, // SOCK_STREAM|SOCK_CLOEXEC, ...
    protocol, // IPPROTO_TCP, ... for the address family before it
    range,    // close_range's flags: CLOSE_RANGE_CLOEXEC, ... or 0
    rest,     // "...": the arguments not decoded
};

// One call that matters.
struct CallRow {
    const char* name;
    Effect effect;
    Arg args[6];
    // The arguments that are descriptors: the one it touches, closes or
    // duplicates (first), and a second one it touches (-1 when none).
    int8_t first = 0;
    int8_t second = -1;
    // A result that is not the table's to expect may be a descriptor all
    // the same (ioctl(TIOCGPTPEER), bpf, seccomp's listener): /proc is
    // asked.
    bool may_open = false;
};

// The rows, for a test or a filter to go through.
const std::vector<CallRow>& call_rows();

// One call, as the tracer saw it at its entry and its exit.
struct Call {
    long nr = -1;
    // The AUDIT_ARCH_ value that PTRACE_GET_SYSCALL_INFO gives: a 32-bit
    // call (int $0x80, a -m32 program) has numbers and arguments of its
    // own. 0 is the native one.
    uint32_t arch = 0;
    uint64_t args[6] = {};
    int64_t result = 0;
    bool failed = false; // then result is the negated errno
    // Read from the caller's memory at entry, when the call still has it
    // (execve replaces it): path names, and the bytes a write takes.
    std::string path;
    std::string topath;
    std::string data;
    std::string argv;
    bool data_read = false; // the bytes could be read (else the pointer is shown)
    // Read at exit: the bytes a read gave, the two descriptors of a pipe,
    // the pidfd that a clone made.
    std::string got;
    bool got_read = false; // the bytes could be read (else the pointer is shown)
    int pair[2] = {-1, -1};
    int pidfd = -1;
    uint64_t pidfd_at = 0; // where clone3 writes it, read at entry
    uint64_t clone_flags = 0; // a clone's or clone3's flags, read at entry
};

// The call's name from the target's own headers; "syscall_N" where they
// have none (and for a 32-bit call where fdstep was built without the
// 32-bit headers: never a name that could be another call's).
std::string call_name(long nr);
std::string call_name(const Call& call);
long call_number(const std::string& name);
// Whether the call is of another ABI than fdstep's own (a 32-bit call).
bool compat(const Call& call);
// Whether fdstep has a name, and so a row or none, for the call.
bool has_name(const Call& call);

// The native numbers of the calls that can change a table, a position, a
// flag or a process, and of those fdstep prints without -a: a tracer may
// stop at these alone. A call of another ABI (compat(call)) always matters.
std::vector<long> calls_that_matter();
// The AUDIT_ARCH_ value of fdstep's own calls.
uint32_t native_arch();

Effect effect_of(const Call& call);
// The descriptor that a dup, dup2, dup3 or fcntl(F_DUPFD) copies; -1 for
// any other call.
int duplicated(const Call& call);
// The descriptors that a call touches (-1 where none).
void touched(const Call& call, int& first, int& second);
// Whether the call's new descriptor is of a description of its own, which
// no other descriptor shares yet: an open, a socket, a pipe; not a dup, nor
// pidfd_getfd (another process's description), nor a signalfd given one.
bool makes_description(const Call& call);
// The close-on-exec of the descriptor that a dup, dup2, dup3 or fcntl(F_DUPFD)
// made: the call says it.
bool dup_cloexec(const Call& call);
// Whether a names call (chroot, mount, ...) may change the name of every
// file, not only of those it names.
bool renames_all(const Call& call);
// What an open, openat or creat tells of the description it made: its
// status flags as the kernel keeps them, the close-on-exec, and the
// directory (AT_FDCWD or a descriptor) its path is relative to. false
// where the call does not tell it for certain (O_PATH, O_TMPFILE, a flag
// this build does not know, a 32-bit call).
bool open_tells(const Call& call, unsigned& flags, bool& cloexec, int& dirfd);
// lseek's result is the position it moved its descriptor to: true, and pos,
// for an lseek that succeeded.
bool position_told(const Call& call, long long& pos);
// read, write, readv, writev that succeeded: they move the position by the
// bytes they return, where the file is a regular one and not opened to
// append (writes tells which).
bool moves_by_result(const Call& call, bool& writes);
// A result that may be a descriptor the table does not know yet: the call
// is not one whose result fdstep understands, and it returned a number
// that a descriptor can have.
bool may_have_opened(const Call& call);

// What the call's entry needs from the caller's memory, read while the
// caller is stopped there; and what its exit needs.
void read_at_entry(pid_t pid, Call& call);
void read_at_exit(pid_t pid, Call& call);

// "openat(AT_FDCWD, \"log\", O_RDONLY) = 3", "read(3, \"klmnopq\", 7) = 7",
// "close(9) = -1 EBADF (Bad file descriptor)".
std::string describe(const Call& call);
// The name of the error a failed call returned, as describe() shows it
// ("ENOENT", "ERESTARTSYS"); empty for a call that did not fail.
std::string error_name(const Call& call);

} // namespace fdstep
