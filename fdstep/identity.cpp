/*
 * Tells whether two descriptors share a description: by kcmp where the constructor finds it
 * allowed, otherwise by the query, which reaches only descriptors of one process and gives no
 * order.
 */
#include "identity.h"

#include "table.h"

#include "fdcore/sharing.h"

#include <cerrno>
#include <cstring>

namespace fdstep {

Identity::Identity(const std::function<void(const std::string&)>& warn, Query query)
{
    const int error = fdcore::kcmp_refused();
    if (!error)
        return;
    kcmp_ = false;
    query_ = std::move(query);
    warn(std::string("cannot compare descriptors with kcmp: ") + std::strerror(error) +
         (query_ ? "; those of one process are compared with fcntl(F_DUPFD_QUERY) in it, those "
                   "of two processes shown as ?"
                 : "; which of them share an open file description is unknown, shown as ?"));
}

int Identity::compare(const Process& p, int fd, const Process& q, int other) const
{
    if (kcmp_) {
        const long r = fdcore::kcmp_file(p.reader, q.reader, fd, other);
        return r < 0 ? -1 : static_cast<int>(r);
    }
    if (&p != &q || !query_) {
        errno = EPERM;
        return -1;
    }
    // The question is asked of the process, in whichever of its threads
    // is stopped where a call can be run.
    const int r = query_(p.pid, fd, other);
    // The query's answers are turned into compare()'s: 1, shared, becomes 0; 0, separate, becomes
    // 3, as no order is known; anything else is -1.
    return r == 1 ? 0 : r == 0 ? 3 : -1;
}

long Identity::same_table(pid_t a, pid_t b) const
{
    // The query compares single descriptors, so whole tables have nothing to fall back on.
    if (!kcmp_) {
        errno = EPERM;
        return -1;
    }
    return fdcore::kcmp_files(a, b);
}

} // namespace fdstep
