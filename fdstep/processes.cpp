// Which processes hold which descriptor table. A fork copies its parent's
// table, a clone(CLONE_FILES) shares it (the child is then one more pid of
// the same table, not a table of its own), an execve or an unshare ends the
// sharing, and a process's threads all hold its one table, which is read
// through whichever of them is still there. None of this is what a call
// does to a row: it decides which table a call's pid names, under which
// pids a table is shown and through which thread /proc and kcmp are asked,
// and which descriptions are held beyond one table. The rows, their
// descriptions and their marks are table.cpp's; this file touches them
// only where a table is copied or ends, or its descriptions may be held
// beyond it.
#include "table.h"

#include <algorithm>
#include <set>
#include <vector>

namespace fdstep {

const Process* Tables::table_of(pid_t pid) const
{
    auto alias = shared_.find(pid);
    auto it = procs_.find(alias == shared_.end() ? pid : alias->second);
    return it == procs_.end() ? nullptr : &it->second;
}

Process* Tables::table_of(pid_t pid)
{
    return const_cast<Process*>(static_cast<const Tables*>(this)->table_of(pid));
}

Process& Tables::own_table(pid_t pid)
{
    Process* p = table_of(pid);
    // An execve, or an unshare(CLONE_FILES), gives a process that shared
    // its table a copy of its own.
    if (p && !p->sharing.empty() && identity_.orders()) {
        const pid_t other = pid == p->pid ? p->sharing.front() : p->pid;
        if (identity_.same_table(pid, other) != 0) {
            leave(*p, pid);
            fork(other, pid);
            p = table_of(pid);
        }
    }
    return p ? *p : new_table(pid);
}

Process& Tables::new_table(pid_t pid)
{
    Process& p = procs_[pid];
    p.pid = p.reader = pid;
    p.seen = ++processes_seen_;
    p.cwd = cwd_of(pid);
    mark(p);
    return p;
}

void Tables::fork(pid_t parent, pid_t child)
{
    Process* from = table_of(parent);
    if (!from || table_of(child))
        return;
    // clone(CLONE_FILES): not a copy but the parent's table itself.
    if (identity_.orders() && identity_.same_table(from->reader, child) == 0) {
        from->sharing.push_back(child);
        shared_[child] = from->pid;
        dirty_ = true; // its heading names the child too
        return;
    }
    Process& p = new_table(child);
    std::set<int> present;
    if (!ProcFiles::descriptors(child, present))
        refused(p, errno);
    // The child's descriptions are the parent's, in the parent's order:
    // each confirmed by one kcmp and placed without a search.
    std::vector<int> rest;
    for (int fd : present) {
        auto slot = from->slots.find(fd);
        Fdinfo info;
        if (slot == from->slots.end() || !identity_.orders() || slot->second->desc->label == "?" ||
            identity_.compare(p, fd, *from, fd) != 0 || !fdinfo(p, fd, info)) {
            rest.push_back(fd);
            continue;
        }
        Description* d = slot->second->desc;
        d->exact = false; // in two tables now
        auto [it, made] = p.rows.try_emplace(d->serial);
        it->second.desc = d;
        it->second.fds[fd] = info.cloexec;
        p.slots[fd] = &it->second;
        d->refs.insert({p.pid, fd});
        mark(p, it->second);
    }
    for (Description* d : from->ordered)
        if (p.rows.count(d->serial))
            p.ordered.push_back(d);
    for (Description* d : from->loose)
        if (p.rows.count(d->serial))
            p.loose.push_back(d);
    for (Description* d : from->unplaced)
        if (p.rows.count(d->serial))
            p.unplaced.push_back(d);
    // What that missed (no kcmp, a description the parent could not
    // place), read as in any table.
    for (int fd : rest)
        add(p, fd, from, fd);
}

void Tables::shared_unseen(pid_t pid)
{
    if (Process* p = table_of(pid))
        for (auto& [serial, row] : p->rows)
            row.desc->exact = false;
}

void Tables::read_through(pid_t pid, pid_t tid)
{
    if (Process* p = table_of(pid)) {
        files_.forget(p->reader);
        p->reader = tid;
    }
}

bool Tables::revive(Process& p)
{
    std::vector<pid_t> members = {p.pid};
    members.insert(members.end(), p.sharing.begin(), p.sharing.end());
    for (pid_t pid : members) {
        if (pid == p.reader && ProcFiles::alive(pid, pid))
            continue;
        if (const pid_t found = ProcFiles::other_thread(pid, p.reader)) {
            p.reader = found;
            return true;
        }
    }
    return false;
}

void Tables::exit(pid_t pid)
{
    Process* found = table_of(pid);
    if (!found)
        return;
    Process& p = *found;
    files_.forget(pid);
    files_.forget(p.reader);
    dirty_ = true; // the frame shows it gone
    if (!p.sharing.empty()) {
        // The table lives on in the processes that share it.
        leave(p, pid);
        return;
    }
    // The table goes with its process, so the orders that place its
    // descriptions go first: taken out of them one by one, 10,000
    // descriptions would move 50 million pointers.
    p.ordered.clear();
    p.loose.clear();
    p.unplaced.clear();
    std::vector<int> fds;
    for (const auto& [fd, row] : p.slots)
        fds.push_back(fd);
    for (int fd : fds)
        detach(p, fd);
    auto it = std::find_if(procs_.begin(), procs_.end(),
                           [&p](const auto& entry) { return &entry.second == &p; });
    if (it != procs_.end())
        procs_.erase(it);
}

void Tables::leave(Process& p, pid_t pid)
{
    shared_.erase(pid);
    if (pid == p.pid) {
        rekey(p, p.sharing.front());
        p.sharing.erase(p.sharing.begin());
    } else {
        p.sharing.erase(std::remove(p.sharing.begin(), p.sharing.end(), pid), p.sharing.end());
    }
    // Read through a process that still has the table.
    p.reader = p.pid;
    if (!ProcFiles::alive(p.reader, p.reader))
        revive(p);
    dirty_ = true;
}

void Tables::rekey(Process& p, pid_t pid)
{
    // The node moves, its rows stay where they are: every pointer to them
    // holds.
    auto node = procs_.extract(p.pid);
    const pid_t old = p.pid;
    p.pid = pid;
    for (const auto& [fd, row] : p.slots) {
        row->desc->refs.erase({old, fd});
        row->desc->refs.insert({pid, fd});
    }
    for (auto& [member, key] : shared_)
        if (key == old)
            key = pid;
    shared_.erase(pid);
    for (auto& marked : marked_rows_)
        if (marked.first == old)
            marked.first = pid;
    std::replace(marked_procs_.begin(), marked_procs_.end(), old, pid);
    node.key() = pid;
    procs_.insert(std::move(node));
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

} // namespace fdstep
