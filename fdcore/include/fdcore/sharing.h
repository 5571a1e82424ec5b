// Whether two descriptors refer to one open file description, as the kernel
// alone can tell: kcmp(KCMP_FILE) across processes, or fcntl(F_DUPFD_QUERY)
// within one process (Linux 6.10 and later), which still works where a
// seccomp profile refuses kcmp, as a default container does.
#pragma once

#include <sys/types.h>

namespace fdcore {

// kcmp(pid1, pid2, KCMP_FILE, fd1, fd2): 0 when the two descriptors refer
// to one description; 1 or 2 orders two different ones as the kernel
// orders them; -1 with errno set on failure.
long kcmp_file(pid_t pid1, pid_t pid2, int fd1, int fd2);

// kcmp(pid1, pid2, KCMP_FILES): 0 when the two share one descriptor table
// (clone(CLONE_FILES), or two threads); -1 with errno set on failure.
long kcmp_files(pid_t pid1, pid_t pid2);

// 0 when kcmp can be used, or the errno with which it is refused.
int kcmp_refused();

// 1 when descriptors fd1 and fd2 of this process refer to one description,
// 0 when they do not, -1 with errno set when fcntl cannot tell (EINVAL
// before Linux 6.10, EBADF for a descriptor that is not open).
int same_description(int fd1, int fd2);

} // namespace fdcore
