// Which open file description a descriptor refers to, found among those
// the tables hold: in the kernel's own order of descriptions where kcmp
// works (a binary search of a table, a few kcmp calls even with a thousand
// of them), one by one where only the process itself can be asked, and a
// new one where none is it. The answers are identity's; which descriptors
// are asked, and through which process, is decided here.
#include "table.h"

#include "fdcore/row.h"

#include <cerrno>
#include <climits>

namespace fdstep {

int Tables::kcmp(const Process& p, int fd, const Process& q, const Description& d)
{
    // In p itself, each descriptor is as the stopped process has it. In
    // another process, one may have been closed or reused since: EBADF
    // from it, or an answer about another description, is possible, so
    // p's own descriptors are asked first wherever they can answer.
    // q's descriptors of d are found among d's own few references, not by
    // a walk of q's rows: a binary search asks a dozen descriptions, and
    // a walk of ten thousand rows each time costs more than the kcmp.
    int error = EBADF;
    for (auto ref = d.refs.lower_bound({q.pid, INT_MIN});
         ref != d.refs.end() && ref->first == q.pid; ++ref) {
        const int other = ref->second;
        if (&p == &q && other == fd)
            continue;
        const int r = identity_.compare(p, fd, q, other);
        if (r >= 0)
            return r;
        error = errno;
        if (error != EBADF)
            break;
    }
    errno = error;
    return -1;
}

void Tables::place(Process& q)
{
    std::vector<Description*> news;
    news.swap(q.unplaced);
    for (Description* d : news) {
        auto ref = d->refs.lower_bound({q.pid, INT_MIN});
        if (ref == d->refs.end() || ref->first != q.pid)
            continue; // no descriptor of q's to place it by: gone
        const int fd = ref->second;
        size_t lo = 0, hi = q.ordered.size();
        bool ordered = true;
        while (lo < hi && ordered) {
            const size_t mid = lo + (hi - lo) / 2;
            const int r = kcmp(q, fd, q, *q.ordered[mid]);
            if (r == 1)
                hi = mid;
            else if (r == 2)
                lo = mid + 1;
            else
                ordered = false; // refused, or the same: no place to trust
        }
        if (ordered)
            q.ordered.insert(q.ordered.begin() + static_cast<long>(lo), d);
        else
            q.loose.push_back(d);
    }
}

Description* Tables::search(const Process& p, int fd, Process& q, long& at, bool& unknown)
{
    place(q);
    size_t lo = 0, hi = q.ordered.size();
    bool ordered = true;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int r = kcmp(p, fd, q, *q.ordered[mid]);
        if (r == 0)
            return q.ordered[mid];
        if (r == 1) {
            hi = mid;
        } else if (r == 2) {
            lo = mid + 1;
        } else {
            ordered = false;
            break;
        }
    }
    at = ordered ? static_cast<long>(lo) : -1;
    // Equal or not, without an order: one by one, the loose ones too.
    std::vector<Description*> rest = q.loose;
    if (!ordered)
        rest.insert(rest.end(), q.ordered.begin(), q.ordered.end());
    for (Description* d : rest) {
        const int r = kcmp(p, fd, q, *d);
        if (r == 0)
            return d;
        // A descriptor of another process that has gone since is no
        // refusal: what it referred to is sought through others.
        if (r < 0 && (&p == &q || errno == EPERM || errno == EACCES))
            unknown = true;
    }
    return nullptr;
}

Description* Tables::find_or_make(Process& p, int fd, const Fdinfo& info, Process* like, int like_fd,
                                  long& at)
{
    at = -1;
    std::string label = "?";
    if (identity_.orders()) {
        // The likely one first: still kcmp's answer, at one call.
        if (like && like_fd >= 0) {
            auto slot = like->slots.find(like_fd);
            if (slot != like->slots.end() &&
                identity_.compare(p, fd, *like, like_fd) == 0) {
                Description* d = slot->second->desc;
                if (like != &p) {
                    // Placed among p's own, which the search of p finds.
                    bool unknown = false;
                    search(p, fd, p, at, unknown);
                }
                return d;
            }
        }
        // The kernel orders descriptions for kcmp: a binary search costs a
        // few calls even with a thousand of them.
        bool unknown = false;
        if (Description* d = search(p, fd, p, at, unknown))
            return d;
        for (auto& [key, q] : procs_) {
            if (&q == &p)
                continue;
            long there = -1;
            if (Description* d = search(p, fd, q, there, unknown))
                return d;
        }
        if (!unknown)
            label = fdcore::label_for(labels_++);
        else
            at = -1;
    } else if (identity_.compares_within()) {
        if (Description* d = find_within(p, fd, info, like == &p ? like_fd : -1, label))
            return d;
    }
    return make(p, fd, label);
}

// Without kcmp, the process itself is asked about its own descriptors. A
// description that none of them shares is new only while no other process
// is traced: another's could be the same.
Description* Tables::find_within(Process& p, int fd, const Fdinfo& info, int like_fd, std::string& label)
{
    auto ask = [&](int other) {
        const int r = identity_.compare(p, fd, p, other);
        return r == 0 ? 1 : r < 0 ? -1 : 0;
    };
    auto like = p.slots.find(like_fd);
    if (like != p.slots.end() && ask(like_fd) == 1)
        return like->second->desc;
    bool unknown = procs_.size() > 1;
    // Only a descriptor of the same file can share the description: the
    // others are not asked about. A description's file is read once.
    const bool known = info.ino != 0;
    for (auto& [serial, row] : p.rows) {
        const int other = row.fds.begin()->first;
        Description& d = *row.desc;
        Fdinfo theirs;
        if (known && d.ino == 0 && fdinfo(p, other, theirs))
            d.file(theirs);
        if (known && d.ino != 0 && !d.of(info))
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

} // namespace fdstep
