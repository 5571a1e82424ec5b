#include "table.h"

#include "fdcore/row.h"
#include "fdcore/sharing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

std::string link_of(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

} // namespace

bool read_fdinfo(pid_t pid, int fd, Fdinfo& info)
{
    const std::string path = proc(pid, "fdinfo/") + std::to_string(fd);
    int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1)
        return false;
    // pos and flags are the first two lines; the rest can be long (epoll,
    // inotify) and is not needed.
    char text[256];
    ssize_t n = read(in, text, sizeof text - 1);
    close(in);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* pos = std::strstr(text, "pos:");
    const char* flags = std::strstr(text, "flags:");
    if (!pos || !flags)
        return false;
    info.pos = std::strtoll(pos + 4, nullptr, 10);
    const unsigned long f = std::strtoul(flags + 6, nullptr, 8);
    info.cloexec = (f & O_CLOEXEC) != 0;
    info.flags = static_cast<unsigned>(f & ~static_cast<unsigned long>(O_CLOEXEC));
    return true;
}

Tables::Tables(std::function<void(const std::string&)> warn, std::function<int(pid_t, int, int)> same)
    : warn_(std::move(warn))
{
    if (const int refused = fdcore::kcmp_refused()) {
        kcmp_works_ = false;
        same_ = std::move(same);
        warn_(std::string("cannot compare descriptors with kcmp: ") + std::strerror(refused) +
              (same_ ? "; those of one process are compared with fcntl(F_DUPFD_QUERY) in it, those "
                       "of two processes shown as ?"
                     : "; which of them share an open file description is unknown, shown as ?"));
    }
}

std::string Tables::cwd_of(pid_t pid)
{
    return link_of(proc(pid, "cwd"));
}

int Tables::kcmp(pid_t pid1, int fd1, const Description& d)
{
    const auto& rep = *d.refs.begin();
    return static_cast<int>(fdcore::kcmp_file(pid1, rep.first, fd1, rep.second));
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

Description* Tables::find_or_make(pid_t pid, int fd, pid_t like_pid, int like_fd)
{
    std::string label = "?";
    size_t at = ordered_.size();
    if (kcmp_works_ && like_fd >= 0) {
        // The likely one first: still kcmp's answer, at one call.
        auto p = procs_.find(like_pid);
        if (p != procs_.end()) {
            auto slot = p->second.slots.find(like_fd);
            if (slot != p->second.slots.end() && fdcore::kcmp_file(pid, like_pid, fd, like_fd) == 0)
                return slot->second->desc;
        }
    }
    if (kcmp_works_) {
        // The kernel orders descriptions for kcmp: a binary search costs a
        // few calls even with a thousand of them.
        size_t lo = 0, hi = ordered_.size();
        bool ordered = true;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            const int r = kcmp(pid, fd, *ordered_[mid]);
            if (r == 0)
                return ordered_[mid];
            if (r == 1) {
                hi = mid;
            } else if (r == 2) {
                lo = mid + 1;
            } else {
                ordered = false;
                break;
            }
        }
        if (ordered) {
            at = lo;
            label = fdcore::label_for(labels_++);
        } else {
            // Equal or not, without an order: one by one.
            bool unknown = false;
            for (Description* d : ordered_) {
                const int r = kcmp(pid, fd, *d);
                if (r == 0)
                    return d;
                unknown = unknown || r < 0;
            }
            if (!unknown)
                label = fdcore::label_for(labels_++);
        }
    }
    if (same_) {
        auto p = procs_.find(pid);
        if (p != procs_.end())
            if (Description* d = find_within(p->second, fd, like_fd, label))
                return d;
    }
    auto made = std::make_unique<Description>();
    Description* d = made.get();
    d->serial = serial_++;
    all_.emplace(d->serial, std::move(made));
    d->label = label;
    mark(d);
    d->path = link_of(proc(pid, "fd/") + std::to_string(fd));
    if (label != "?")
        ordered_.insert(ordered_.begin() + static_cast<long>(at), d);
    return d;
}

// Without kcmp, the process itself is asked about its own descriptors. A
// description that none of them shares is new only while no other process
// is traced: another's could be the same.
Description* Tables::find_within(Process& p, int fd, int like_fd, std::string& label)
{
    auto ask = [&](int other) { return same_(p.pid, fd, other); };
    auto like = p.slots.find(like_fd);
    if (like != p.slots.end() && ask(like_fd) == 1)
        return like->second->desc;
    bool unknown = procs_.size() > 1;
    // Only a descriptor of the same file, as the kernel names it now, can
    // share the description: the others are not asked about.
    auto file = [&p](int n) { return link_of(proc(p.pid, "fd/") + std::to_string(n)); };
    const std::string mine = file(fd);
    for (auto& [serial, row] : p.rows) {
        const int other = row.fds.begin()->first;
        if (file(other) != mine)
            continue;
        const int r = ask(other);
        if (r == 1)
            return row.desc;
        unknown = unknown || r < 0;
    }
    if (!unknown)
        label = fdcore::label_for(labels_++);
    return nullptr;
}

void Tables::attach(Process& p, int fd, Description* d, bool cloexec)
{
    Row& row = p.rows[d->serial];
    row.desc = d;
    row.fds[fd] = cloexec;
    mark(p, row);
    p.slots[fd] = &row;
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
        p.gone.push_back(row);
        p.rows.erase(d->serial);
    }
    if (d->refs.empty()) {
        // Kept until the frame has shown it go.
        ordered_.erase(std::remove(ordered_.begin(), ordered_.end(), d), ordered_.end());
        unreferred_.push_back(d->serial);
    }
}

void Tables::add(pid_t pid, int fd, pid_t like_pid, int like_fd)
{
    auto it = procs_.find(pid);
    if (it == procs_.end())
        return;
    Process& p = it->second;
    detach(p, fd);
    Fdinfo info;
    if (!read_fdinfo(pid, fd, info))
        return;
    Description* d = find_or_make(pid, fd, like_pid ? like_pid : pid, like_fd);
    if (d->pos != info.pos || d->flags != info.flags || d->refs.empty()) {
        d->pos = info.pos;
        d->flags = info.flags;
        mark(d);
    }
    attach(p, fd, d, info.cloexec);
}

void Tables::remove(pid_t pid, int fd)
{
    auto it = procs_.find(pid);
    if (it != procs_.end())
        detach(it->second, fd);
}

void Tables::touch(pid_t pid, int fd)
{
    auto it = procs_.find(pid);
    if (it == procs_.end())
        return;
    Process& p = it->second;
    auto slot = p.slots.find(fd);
    Fdinfo info;
    if (!read_fdinfo(pid, fd, info)) {
        detach(p, fd);
        return;
    }
    if (slot == p.slots.end()) {
        add(pid, fd);
        return;
    }
    Row& row = *slot->second;
    Description* d = row.desc;
    if (d->pos != info.pos || d->flags != info.flags) {
        d->pos = info.pos;
        d->flags = info.flags;
        mark(d);
    }
    if (row.fds[fd] != info.cloexec) {
        row.fds[fd] = info.cloexec;
        mark(p, row);
    }
}

void Tables::scan(pid_t pid)
{
    scan(pid, pid);
}

void Tables::scan(pid_t pid, pid_t like_pid)
{
    Process& p = procs_[pid];
    if (p.pid == 0) {
        p.pid = pid;
        p.seen = ++processes_seen_;
        p.cwd = cwd_of(pid);
        mark(p);
    }
    std::set<int> present;
    if (DIR* dir = opendir(proc(pid, "fd").c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                present.insert(static_cast<int>(std::strtol(e->d_name, nullptr, 10)));
        closedir(dir);
    }
    std::vector<int> lost;
    for (const auto& [fd, row] : p.slots)
        if (!present.count(fd))
            lost.push_back(fd);
    for (int fd : lost)
        detach(p, fd);
    for (int fd : present) {
        auto slot = p.slots.find(fd);
        // Still the same description? Only kcmp can say.
        if (slot != p.slots.end() && (!kcmp_works_ || kcmp(pid, fd, *slot->second->desc) == 0))
            touch(pid, fd);
        else
            add(pid, fd, like_pid, fd);
    }
}

void Tables::fork(pid_t parent, pid_t child)
{
    scan(child, parent);
}

void Tables::exit(pid_t pid)
{
    auto it = procs_.find(pid);
    if (it == procs_.end())
        return;
    std::vector<int> fds;
    for (const auto& [fd, row] : it->second.slots)
        fds.push_back(fd);
    for (int fd : fds)
        detach(it->second, fd);
    procs_.erase(it);
    dirty_ = true; // the frame shows it gone
}

void Tables::chdir(pid_t pid)
{
    auto it = procs_.find(pid);
    if (it == procs_.end())
        return;
    std::string cwd = cwd_of(pid);
    if (cwd != it->second.cwd) {
        it->second.cwd = cwd;
        mark(it->second);
    }
}

std::vector<const Process*> Tables::processes() const
{
    std::vector<const Process*> in_order;
    in_order.reserve(procs_.size());
    for (const auto& [pid, p] : procs_)
        in_order.push_back(&p);
    std::sort(in_order.begin(), in_order.end(),
              [](const Process* a, const Process* b) { return a->seen < b->seen; });
    return in_order;
}

bool Tables::changed() const
{
    return dirty_;
}

void Tables::settle()
{
    for (const auto& [pid, serial] : marked_rows_) {
        auto p = procs_.find(pid);
        if (p == procs_.end())
            continue;
        auto row = p->second.rows.find(serial);
        if (row != p->second.rows.end())
            row->second.changed = false;
    }
    for (Description* d : marked_)
        d->changed = false;
    for (pid_t pid : marked_procs_) {
        auto p = procs_.find(pid);
        if (p != procs_.end()) {
            p->second.changed = false;
            p->second.gone.clear();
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
