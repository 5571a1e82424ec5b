#include "fdcore/sharing.h"

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

// Older C library headers lack the request; its number is the kernel's ABI.
#ifndef F_DUPFD_QUERY
#define F_DUPFD_QUERY (1024 + 3)
#endif

namespace fdcore {

long kcmp_file(pid_t pid1, pid_t pid2, int fd1, int fd2)
{
    return syscall(SYS_kcmp, pid1, pid2, KCMP_FILE, fd1, fd2);
}

long kcmp_files(pid_t pid1, pid_t pid2)
{
    return syscall(SYS_kcmp, pid1, pid2, KCMP_FILES, 0, 0);
}

int kcmp_refused()
{
    // A descriptor that does not exist makes a kcmp that is allowed fail
    // with EBADF; a kcmp that is refused (a seccomp profile, a kernel built
    // without it) fails before it looks.
    if (kcmp_file(getpid(), getpid(), -1, -1) == -1 && errno != EBADF)
        return errno;
    return 0;
}

int same_description(int fd1, int fd2)
{
    return fcntl(fd1, F_DUPFD_QUERY, fd2);
}

} // namespace fdcore
