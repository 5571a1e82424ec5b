#include "table.h"

#include "fdcore/row.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fdstep {

Tables::Tables(std::function<void(const std::string&)> warn, Identity::Query same)
    : warn_(std::move(warn)), identity_(warn_, std::move(same))
{
}

std::string Tables::cwd_of(pid_t pid)
{
    return ProcFiles::cwd(pid);
}

void Tables::refused(Process& p, int error)
{
    // Without /proc (a chroot, a minimal container) no table can be read
    // at all, whatever the error says.
    if (error != EACCES && error != EPERM) {
        if (told_no_proc_ || ProcFiles::mounted())
            return;
        told_no_proc_ = true;
        warn_("cannot read /proc/" + std::to_string(p.reader) + "/fd: " + std::strerror(error) +
              " (is /proc mounted here?); no descriptor can be shown");
        return;
    }
    p.hidden = true;
    if (told_refused_)
        return;
    told_refused_ = true;
    warn_("cannot read the table of process " + std::to_string(p.pid) + ": " +
          std::strerror(error) +
          " (a process that is not dumpable hides it from a tracer without CAP_SYS_PTRACE); "
          "its rows are shown as they were last read");
}

bool Tables::fdinfo(Process& p, int fd, Fdinfo& info)
{
    if (files_.fdinfo(p.reader, fd, info))
        return true;
    const int error = errno;
    if (error == ENOENT && !ProcFiles::alive(p.reader, p.reader) && revive(p))
        return files_.fdinfo(p.reader, fd, info);
    refused(p, error);
    errno = error;
    return false;
}

std::string Tables::link(const Process& p, int fd)
{
    return files_.link(p.reader, fd);
}

Description* Tables::make(const Process& p, int fd, const std::string& label, const std::string* path)
{
    auto made = std::make_unique<Description>();
    Description* d = made.get();
    d->serial = serial_++;
    all_.emplace(d->serial, std::move(made));
    d->label = label;
    mark(d);
    d->path = path ? *path : link(p, fd);
    d->deleted = removed(p, fd, d->path);
    return d;
}

bool Tables::removed(const Process& p, int fd, const std::string& path)
{
    if (!fdcore::ends_deleted(path))
        return false;
    // Not a path (an object of the kernel's own): the kernel's mark.
    if (path[0] != '/')
        return true;
    struct stat open {};
    struct stat named {};
    if (!files_.stat(p.reader, fd, open) || open.st_nlink == 0)
        return true;
    // Removed by this name while another name of it is left: no file of
    // the whole name, or another file, is there.
    return lstat(path.c_str(), &named) != 0 || named.st_dev != open.st_dev ||
           named.st_ino != open.st_ino;
}

std::string Tables::name_key(const Process& p, const Told& told) const
{
    if (told.path.empty())
        return std::string();
    std::string base;
    if (told.path[0] != '/') {
        if (told.dirfd == AT_FDCWD) {
            base = p.cwd;
        } else {
            auto slot = p.slots.find(told.dirfd);
            if (slot == p.slots.end())
                return std::string();
            base = slot->second->desc->path;
        }
        if (base.empty() || base[0] != '/')
            return std::string();
    }
    std::string key = base + '/' + told.path;
    for (const char* magic : {"/proc", "/dev/fd", "/dev/std"})
        if (key.find(magic) != std::string::npos)
            return std::string();
    return key;
}

void Tables::mark(Description* d)
{
    if (!d->changed) {
        d->changed = true;
        marked_.push_back(d);
    }
    dirty_ = true;
}

void Tables::mark(Process& p, Row& row)
{
    if (!row.changed) {
        row.changed = true;
        marked_rows_.emplace_back(p.pid, row.desc->serial);
    }
    dirty_ = true;
}

void Tables::mark(Process& p)
{
    if (!p.changed)
        marked_procs_.push_back(p.pid);
    p.changed = true;
    dirty_ = true;
}

void Tables::attach(Process& p, int fd, Description* d, bool cloexec, long at)
{
    auto [it, made] = p.rows.try_emplace(d->serial);
    Row& row = it->second;
    if (made) {
        row.desc = d;
        if (d->label == "?" || !identity_.orders())
            ; // kcmp cannot place it: nothing is compared with it
        else if (at == unplaced)
            p.unplaced.push_back(d);
        else if (at >= 0 && static_cast<size_t>(at) <= p.ordered.size())
            p.ordered.insert(p.ordered.begin() + at, d);
        else
            p.loose.push_back(d);
    }
    row.fds[fd] = cloexec;
    mark(p, row);
    p.slots[fd] = &row;
    // Held by a second table, whose process runs on while this one's
    // calls are seen: its position is read again from now on.
    if (!d->refs.empty() && table_of(d->refs.begin()->first) != &p)
        d->exact = false;
    d->refs.insert({p.pid, fd});
}

void Tables::detach(Process& p, int fd)
{
    auto slot = p.slots.find(fd);
    if (slot == p.slots.end())
        return;
    Row& row = *slot->second;
    Description* d = row.desc;
    p.slots.erase(slot);
    row.fds.erase(fd);
    mark(p, row);
    d->refs.erase({p.pid, fd});
    if (row.fds.empty()) {
        if (p.gone.empty())
            marked_procs_.push_back(p.pid);
        for (auto* list : {&p.ordered, &p.loose, &p.unplaced}) {
            auto at = std::find(list->begin(), list->end(), d);
            if (at != list->end())
                list->erase(at);
        }
        p.gone.push_back(row);
        p.rows.erase(d->serial);
    }
    // Kept until the frame has shown it go.
    if (d->refs.empty())
        unreferred_.push_back(d->serial);
}

void Tables::reveal(Process& p)
{
    if (!p.hidden)
        return;
    if (!ProcFiles::listable(p.reader))
        return;
    p.hidden = false;
    scan(p, &p);
}

void Tables::add(pid_t pid, int fd, pid_t like_pid, int like_fd)
{
    if (Process* p = table_of(pid)) {
        reveal(*p);
        add(*p, fd, table_of(like_pid ? like_pid : pid), like_fd);
    }
}

void Tables::add(Process& p, int fd, Process* like, int like_fd)
{
    detach(p, fd);
    Fdinfo info;
    if (!fdinfo(p, fd, info))
        return;
    long at = -1;
    Description* d = find_or_make(p, fd, info, like, like_fd, at);
    if (d->ino == 0)
        d->file(info);
    if (d->pos != info.pos || d->flags != info.flags || d->refs.empty()) {
        d->pos = info.pos;
        d->flags = info.flags;
        mark(d);
    }
    attach(p, fd, d, info.cloexec, at);
}

void Tables::opened(pid_t pid, int fd, const Told* told)
{
    Process* p = table_of(pid);
    if (!p)
        return;
    reveal(*p);
    // No name could be read from the call (a process that is not dumpable
    // hides its memory as it hides its table): /proc is asked, and says
    // whether the table is hidden.
    if (told && told->path.empty())
        told = nullptr;
    detach(*p, fd);
    Fdinfo info;
    const std::string* name = nullptr;
    std::string key;
    if (told) {
        // A new description's position is 0.
        info.flags = told->flags;
        info.cloexec = told->cloexec;
        key = name_key(*p, *told);
        auto known = key.empty() ? names_.end() : names_.find(key);
        if (known != names_.end())
            name = &known->second;
    } else if (!fdinfo(*p, fd, info)) {
        return;
    }
    // A table /proc refuses to show (a process not dumpable) keeps no row
    // it could not read, whatever the call told.
    std::string path;
    if (told && !name) {
        path = link(*p, fd);
        if (path.empty()) {
            refused(*p, errno);
            return;
        }
        name = &path;
    }
    // New, so told apart from every other even where kcmp is refused.
    Description* d = make(*p, fd, fdcore::label_for(labels_++), name);
    if (name == &path && !key.empty() && d->path.size() > 1 && d->path[0] == '/' &&
        d->path.find(" (deleted)") == std::string::npos) {
        if (names_.size() >= max_names)
            names_.clear();
        names_.emplace(key, d->path);
    }
    d->pos = info.pos;
    d->flags = info.flags;
    d->exact = true;
    attach(*p, fd, d, info.cloexec, unplaced);
}

void Tables::duplicated(pid_t pid, int fd, int from, bool cloexec)
{
    Process* p = table_of(pid);
    if (!p)
        return;
    reveal(*p);
    auto source = p->slots.find(from);
    if (source == p->slots.end() || fd == from) {
        add(*p, fd, p, from);
        return;
    }
    Description* d = source->second->desc;
    detach(*p, fd); // dup2 onto an open descriptor closes it first
    attach(*p, fd, d, cloexec, -1);
}

void Tables::moved(pid_t pid, int fd, long long pos)
{
    Process* p = table_of(pid);
    if (!p)
        return;
    reveal(*p);
    auto slot = p->slots.find(fd);
    if (slot == p->slots.end()) {
        touch(pid, fd);
        return;
    }
    Description* d = slot->second->desc;
    if (d->pos != pos) {
        d->pos = pos;
        mark(d);
    }
}

void Tables::advanced(pid_t pid, int fd, long long n, bool writes)
{
    Process* p = table_of(pid);
    if (!p)
        return;
    reveal(*p);
    auto slot = p->slots.find(fd);
    Description* d = slot == p->slots.end() ? nullptr : slot->second->desc;
    if (d && d->exact && d->regular < 0) {
        // /proc's and /sys's files are regular ones that keep their
        // positions their own way.
        struct stat st {};
        const bool regular = files_.stat(p->reader, fd, st) && S_ISREG(st.st_mode) &&
                             d->path.rfind("/proc/", 0) != 0 && d->path.rfind("/sys/", 0) != 0;
        d->regular = regular ? 1 : 0;
    }
    if (!d || !d->exact || d->regular != 1 || (writes && (d->flags & O_APPEND))) {
        touch(pid, fd);
        return;
    }
    if (n != 0) {
        d->pos += n;
        mark(d);
    }
}

void Tables::renamed(const std::string& name)
{
    names_.clear();
    // The kernel names a file by its path from the root, whatever name the
    // call gave: a description whose path has the name's last part as one
    // of its own is read again; without a last part, every one.
    std::string last = name;
    while (last.size() > 1 && last.back() == '/')
        last.pop_back();
    last = last.substr(last.find_last_of('/') == std::string::npos ? 0 : last.find_last_of('/') + 1);
    const bool every = last.empty() || last == "." || last == "..";
    const std::string inner = "/" + last + "/", end = "/" + last;
    auto named = [&](const std::string& path) {
        if (path.empty() || path[0] != '/')
            return false; // a pipe's, a socket's, an anonymous file's: no name to change
        return every || path.find(inner) != std::string::npos ||
               (path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0);
    };
    std::set<const Description*> read;
    for (auto& [key, p] : procs_) {
        for (auto& [serial, row] : p.rows) {
            Description* d = row.desc;
            if (!named(d->path) || !read.insert(d).second)
                continue;
            const std::string path = link(p, row.fds.begin()->first);
            if (!path.empty() && path != d->path) {
                d->path = path;
                d->deleted = removed(p, row.fds.begin()->first, path);
                mark(d);
            }
        }
    }
}

void Tables::remove(pid_t pid, int fd)
{
    if (Process* p = table_of(pid)) {
        reveal(*p);
        detach(*p, fd);
    }
}

void Tables::touch(pid_t pid, int fd)
{
    Process* found = table_of(pid);
    if (!found)
        return;
    reveal(*found);
    refresh(*found, fd);
}

void Tables::refresh(Process& p, int fd)
{
    auto slot = p.slots.find(fd);
    Fdinfo info;
    if (!fdinfo(p, fd, info)) {
        if (errno == ENOENT || errno == EBADF)
            detach(p, fd);
        return;
    }
    if (slot == p.slots.end()) {
        add(p, fd, &p, -1);
        return;
    }
    Row& row = *slot->second;
    Description* d = row.desc;
    // Of another file than the description's: not the description any
    // more, whatever the name (one process may have replaced it unseen,
    // by an open of a file of the same name), but another one.
    if (d->ino == 0)
        d->file(info);
    else if (!d->of(info)) {
        add(p, fd, &p, -1);
        return;
    }
    // The file's name as the kernel gives it now: renamed, or unlinked
    // (" (deleted)"), since it was last read.
    std::string path = link(p, fd);
    if (d->pos != info.pos || d->flags != info.flags || (!path.empty() && path != d->path)) {
        d->pos = info.pos;
        d->flags = info.flags;
        if (!path.empty()) {
            d->path = path;
            d->deleted = removed(p, fd, path);
        }
        mark(d);
    }
    if (row.fds[fd] != info.cloexec) {
        row.fds[fd] = info.cloexec;
        mark(p, row);
    }
}

void Tables::scan(pid_t pid)
{
    files_.forget(pid);
    names_.clear();
    Process& p = own_table(pid);
    scan(p, &p);
}

void Tables::scan(Process& p, Process* like)
{
    std::set<int> present;
    bool listed = ProcFiles::descriptors(p.reader, present);
    int error = errno;
    if (!listed && error == ENOENT && revive(p)) {
        listed = ProcFiles::descriptors(p.reader, present);
        error = errno;
    }
    if (!listed) {
        refused(p, error);
        return;
    }
    p.hidden = false;
    std::vector<int> lost;
    for (const auto& [fd, row] : p.slots)
        if (!present.count(fd))
            lost.push_back(fd);
    for (int fd : lost)
        detach(p, fd);
    for (int fd : present) {
        auto slot = p.slots.find(fd);
        if (slot == p.slots.end()) {
            add(p, fd, like, fd);
            continue;
        }
        // Still the same description? Only kcmp can say, through another
        // of the process's descriptors of it; one that is alone in the
        // table is taken to be what it was when its file is.
        const Row& row = *slot->second;
        bool same = !identity_.orders();
        if (!same && row.fds.size() > 1)
            same = kcmp(p, fd, p, *row.desc) == 0;
        else if (!same)
            same = link(p, fd) == row.desc->path;
        if (same)
            refresh(p, fd);
        else
            add(p, fd, like, fd);
    }
}

void Tables::chdir(pid_t pid)
{
    Process* found = table_of(pid);
    if (!found)
        return;
    Process& p = *found;
    std::string cwd = cwd_of(p.reader);
    if (cwd == p.cwd)
        return;
    // A row is marked when the file it shows reads otherwise now, shown
    // against the new directory.
    for (auto& [serial, row] : p.rows)
        if (fdcore::shown_path(row.desc->path, cwd) != fdcore::shown_path(row.desc->path, p.cwd))
            mark(p, row);
    p.cwd = cwd;
}

std::map<const Process*, std::set<long>> Tables::marked_rows() const
{
    std::map<const Process*, std::set<long>> rows;
    for (const auto& [pid, serial] : marked_rows_)
        if (const Process* p = table_of(pid); p && p->rows.count(serial))
            rows[p].insert(serial);
    for (const Description* d : marked_)
        for (const auto& [pid, fd] : d->refs)
            if (const Process* p = table_of(pid))
                rows[p].insert(d->serial);
    for (pid_t pid : marked_procs_)
        if (const Process* p = table_of(pid); p && p->changed)
            for (const auto& [serial, row] : p->rows)
                rows[p].insert(serial);
    return rows;
}

bool Tables::changed() const
{
    return dirty_;
}

void Tables::settle()
{
    for (const auto& [pid, serial] : marked_rows_) {
        Process* p = table_of(pid);
        if (!p)
            continue;
        auto row = p->rows.find(serial);
        if (row != p->rows.end())
            row->second.changed = false;
    }
    for (Description* d : marked_)
        d->changed = false;
    for (pid_t pid : marked_procs_) {
        if (Process* p = table_of(pid)) {
            p->changed = false;
            p->gone.clear();
        }
    }
    for (long serial : unreferred_) {
        auto d = all_.find(serial);
        if (d != all_.end() && d->second->refs.empty())
            all_.erase(d);
    }
    marked_.clear();
    marked_rows_.clear();
    marked_procs_.clear();
    unreferred_.clear();
    dirty_ = false;
}

} // namespace fdstep
