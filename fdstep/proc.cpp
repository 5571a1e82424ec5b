#include "proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fdstep {
namespace {

std::string proc(pid_t pid, const char* what)
{
    return "/proc/" + std::to_string(pid) + "/" + what;
}

// The link's target; empty, with errno set, when it cannot be read.
std::string read_link(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n == 0)
        errno = ENOENT;
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// pos and flags are the first two lines, the mount and the inode the next
// two; the rest can be long (epoll, inotify) and is not needed.
bool parse_fdinfo(char* text, ssize_t n, Fdinfo& info)
{
    text[n] = '\0';
    const char* pos = std::strstr(text, "pos:");
    const char* flags = std::strstr(text, "flags:");
    if (!pos || !flags) {
        errno = EINVAL;
        return false;
    }
    info.pos = std::strtoll(pos + 4, nullptr, 10);
    const unsigned long f = std::strtoul(flags + 6, nullptr, 8);
    info.cloexec = (f & O_CLOEXEC) != 0;
    info.flags = static_cast<unsigned>(f & ~static_cast<unsigned long>(O_CLOEXEC));
    // At the start of a line: an inotify watch's line has an "ino:" too.
    const char* mnt = std::strstr(text, "\nmnt_id:");
    const char* ino = std::strstr(text, "\nino:");
    info.mnt = mnt ? std::strtol(mnt + 8, nullptr, 10) : -1;
    info.ino = ino ? std::strtoull(ino + 5, nullptr, 10) : 0;
    return true;
}

// Reads the whole of an fdinfo file from its start.
bool read_fdinfo_file(int in, Fdinfo& info)
{
    char text[256];
    const ssize_t n = pread(in, text, sizeof text - 1, 0);
    if (n <= 0) {
        if (n == 0)
            errno = ENOENT;
        return false;
    }
    return parse_fdinfo(text, n, info);
}

bool read_fdinfo(pid_t pid, int fd, Fdinfo& info)
{
    const std::string path = proc(pid, "fdinfo/") + std::to_string(fd);
    const fdcore::Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return in && read_fdinfo_file(in.get(), info);
}

// A descriptor's number as a name in /proc/PID/fd, without an allocation.
const char* fd_name(int fd, char (&name)[16])
{
    *std::to_chars(name, name + sizeof name - 1, fd).ptr = '\0';
    return name;
}

} // namespace

void ProcFiles::forget(pid_t pid)
{
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(), [pid](const Kept& k) { return k.pid == pid; }),
                kept_.end());
    dirs_.erase(std::remove_if(dirs_.begin(), dirs_.end(), [pid](const Dirs& d) { return d.pid == pid; }),
                dirs_.end());
}

const ProcFiles::Dirs* ProcFiles::dirs(pid_t pid)
{
    auto known = std::find_if(dirs_.begin(), dirs_.end(), [pid](const Dirs& d) { return d.pid == pid; });
    if (known != dirs_.end())
        return &*known;
    fdcore::Fd fd(open(proc(pid, "fd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    fdcore::Fd info(open(proc(pid, "fdinfo").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!info)
        return nullptr;
    if (dirs_.size() == max_dirs)
        dirs_.erase(dirs_.begin());
    dirs_.push_back({pid, std::move(fd), std::move(info)});
    return &dirs_.back();
}

bool ProcFiles::fdinfo(pid_t pid, int fd, Fdinfo& info)
{
    // A kept file is read again from its start: the kernel looks the
    // descriptor up anew in the process at each such read, so that what it
    // says is the descriptor as it is now, whatever it refers to since;
    // and a descriptor that is gone, or a process that is, fails it.
    for (auto k = kept_.begin(); k != kept_.end(); ++k) {
        if (k->pid != pid || k->fd != fd)
            continue;
        if (read_fdinfo_file(k->file.get(), info)) {
            k->used = ++clock_;
            return true;
        }
        kept_.erase(k);
        break;
    }
    char name[16];
    const Dirs* d = dirs(pid);
    fdcore::Fd in(d ? openat(d->fdinfo.get(), fd_name(fd, name), O_RDONLY | O_CLOEXEC) : -1);
    if (!in) {
        // The directory may be of a process gone since, its pid now
        // another's: the path says what is there now, and the error.
        forget(pid);
        return read_fdinfo(pid, fd, info);
    }
    if (!read_fdinfo_file(in.get(), info))
        return false;
    // Kept for the next call on it, the least recently read one making
    // room: few of fdstep's own descriptors, and those it reads most.
    if (kept_.size() == max_kept)
        kept_.erase(std::min_element(kept_.begin(), kept_.end(),
                                     [](const Kept& a, const Kept& b) { return a.used < b.used; }));
    kept_.push_back({pid, fd, std::move(in), ++clock_});
    return true;
}

bool ProcFiles::stat(pid_t pid, int fd, struct stat& st)
{
    char name[16];
    const Dirs* d = dirs(pid);
    if (d && fstatat(d->fd.get(), fd_name(fd, name), &st, 0) == 0)
        return true;
    forget(pid);
    return ::stat((proc(pid, "fd/") + std::to_string(fd)).c_str(), &st) == 0;
}

std::string ProcFiles::link(pid_t pid, int fd)
{
    char name[16];
    char target[PATH_MAX];
    const Dirs* d = dirs(pid);
    const ssize_t n = d ? readlinkat(d->fd.get(), fd_name(fd, name), target, sizeof target) : -1;
    if (n == -1) {
        forget(pid);
        return link_of(pid, fd);
    }
    if (n == 0)
        errno = ENOENT;
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string ProcFiles::link_of(pid_t pid, int fd)
{
    return read_link(proc(pid, "fd/") + std::to_string(fd));
}

std::string ProcFiles::cwd(pid_t pid)
{
    return read_link(proc(pid, "cwd"));
}

bool ProcFiles::descriptors(pid_t pid, std::set<int>& fds)
{
    DIR* dir = opendir(proc(pid, "fd").c_str());
    if (!dir)
        return false;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            fds.insert(static_cast<int>(std::strtol(e->d_name, nullptr, 10)));
    closedir(dir);
    return true;
}

bool ProcFiles::listable(pid_t pid)
{
    DIR* dir = opendir(proc(pid, "fd").c_str());
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

bool ProcFiles::alive(pid_t pid, pid_t tid)
{
    const std::string path =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
    const fdcore::Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char text[512];
    const ssize_t n = in ? read(in.get(), text, sizeof text - 1) : -1;
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The name, in parentheses, may hold anything: the state follows the
    // last parenthesis.
    const char* end = std::strrchr(text, ')');
    return end && end[1] == ' ' && end[2] != 'Z' && end[2] != 'X' && end[2] != 'x';
}

pid_t ProcFiles::other_thread(pid_t pid, pid_t not_this)
{
    DIR* dir = opendir(proc(pid, "task").c_str());
    if (!dir)
        return 0;
    pid_t found = 0;
    while (dirent* e = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
        if (tid > 0 && tid != not_this && alive(pid, tid)) {
            found = tid;
            break;
        }
    }
    closedir(dir);
    return found;
}

bool ProcFiles::mounted()
{
    return access("/proc/self/fd", F_OK) == 0;
}

} // namespace fdstep
