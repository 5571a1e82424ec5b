// A test fixture for fdstep -a: a program without a C library, whose every
// call is its own and the same at each run, so that fdstep's whole output
// can be compared. It opens log, duplicates it, moves the shared position
// to 10 and forks; the child reads seven bytes through the duplicate, and
// the parent, once the child has ended, seven more through the original,
// which it writes to standard output. SIGCHLD is blocked, so that no
// signal comes before or after the wait4 as the two processes happen to
// run. x86-64 only.
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

long call(long nr, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
                 : "rcx", "r11", "memory");
    return result;
}

[[noreturn]] void leave(int status)
{
    for (;;)
        call(SYS_exit_group, status);
}

} // namespace

extern "C" [[noreturn]] __attribute__((force_align_arg_pointer)) void _start()
{
    char text[7];
    const unsigned long child_signal = 1UL << (SIGCHLD - 1);
    if (call(SYS_rt_sigprocmask, SIG_BLOCK, reinterpret_cast<long>(&child_signal), 0, 8) != 0)
        leave(2);
    const long fd = call(SYS_openat, AT_FDCWD, reinterpret_cast<long>("log"), O_RDONLY);
    const long copy = call(SYS_dup, fd);
    if (fd != 3 || copy != 4 || call(SYS_lseek, fd, 10, SEEK_SET) != 10)
        leave(2);
    const long child = call(SYS_fork);
    if (child == 0)
        leave(call(SYS_read, copy, reinterpret_cast<long>(text), sizeof text) == 7 ? 0 : 2);
    int status = -1;
    if (child < 0 || call(SYS_wait4, child, reinterpret_cast<long>(&status), 0, 0) != child ||
        status != 0)
        leave(2);
    if (call(SYS_read, fd, reinterpret_cast<long>(text), sizeof text) != 7 ||
        call(SYS_write, 1, reinterpret_cast<long>(text), sizeof text) != 7)
        leave(2);
    leave(call(SYS_close, copy) == 0 && call(SYS_close, fd) == 0 ? 0 : 2);
}
