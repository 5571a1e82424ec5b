// What /proc tells of a traced process's descriptors, and nothing else:
// which descriptors it has (/proc/PID/fd), what each refers to (the link,
// and stat of the file), its position and flags and the file it is of
// (/proc/PID/fdinfo), the working directory, and whether a thread is still
// there to be read through. It knows no descriptions and no tables.
//
// The directories of a process are opened once, and the fdinfo files of
// the descriptors read most are kept open: a descriptor touched at every
// call costs one read, not a walk of /proc and an open and a close each
// time. Every failure is an empty answer or false with errno set, as the
// kernel gave it: EACCES or EPERM where a process that is not dumpable
// hides its table, ENOENT where a descriptor or a process has gone.
#pragma once

#include "fdcore/fd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace fdstep {

// What /proc/PID/fdinfo/FD says of one descriptor.
struct Fdinfo {
    long long pos = 0;
    unsigned flags = 0; // access mode and status flags
    bool cloexec = false;
    // The file it is of: the mount and the inode, which never change for
    // an open file description. -1 and 0 where the kernel does not say
    // (before Linux 5.14).
    long mnt = -1;
    unsigned long long ino = 0;
};

class ProcFiles {
public:
    ProcFiles() = default;
    ProcFiles(const ProcFiles&) = delete;
    ProcFiles& operator=(const ProcFiles&) = delete;

    bool fdinfo(pid_t pid, int fd, Fdinfo& info);
    // readlink of /proc/PID/fd/FD: empty, errno set, when it cannot be read.
    std::string link(pid_t pid, int fd);
    // stat of what the descriptor refers to.
    bool stat(pid_t pid, int fd, struct stat& st);
    // The descriptors of the process, from /proc/PID/fd; false, errno set,
    // when that cannot be listed.
    static bool descriptors(pid_t pid, std::set<int>& fds);
    // Whether /proc/PID/fd can be listed now, errno set when not.
    static bool listable(pid_t pid);
    // readlink of /proc/PID/fd/FD, without anything kept.
    static std::string link_of(pid_t pid, int fd);
    static std::string cwd(pid_t pid);
    // A thread that has exited, or is exiting, has no table to read: the
    // kernel has let go of it.
    static bool alive(pid_t pid, pid_t tid);
    // Another thread of the process than not_this, alive; 0 when none.
    static pid_t other_thread(pid_t pid, pid_t not_this);
    // Whether /proc is there at all (a chroot, a minimal container may
    // lack it).
    static bool mounted();
    // The process has exited or executed a program: nothing of it is kept.
    void forget(pid_t pid);

private:
    struct Dirs {
        pid_t pid;
        fdcore::Fd fd;
        fdcore::Fd fdinfo;
    };
    struct Kept {
        pid_t pid;
        int fd;
        fdcore::Fd file;
        unsigned long used;
    };
    const Dirs* dirs(pid_t pid);
    static constexpr size_t max_dirs = 8;
    static constexpr size_t max_kept = 16;
    std::vector<Dirs> dirs_;
    std::vector<Kept> kept_;
    unsigned long clock_ = 0;
};

} // namespace fdstep
