// Which descriptors refer to one open file description: what no name, no
// position and no flag can tell, and only the kernel can. kcmp(KCMP_FILE)
// compares any two, of one process or of two, and orders two descriptions
// the way the kernel orders them, which lets the tables find one by a
// binary search. Where kcmp is refused (a container without
// CAP_SYS_PTRACE), the process itself is asked fcntl(F_DUPFD_QUERY) about
// two of its own (the injector's question); that tells no order, and
// nothing across processes. The tables ask this one interface and never
// which of the two answers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace fdstep {

struct Process;

class Identity {
public:
    // query: whether descriptors a and b of process pid share a
    // description (1, 0, or -1 when it cannot be told), asked in it; null
    // where it cannot be. warn says, once, that kcmp is refused.
    using Query = std::function<int(pid_t pid, int a, int b)>;
    Identity(const std::function<void(const std::string&)>& warn, Query query);

    // Whether kcmp works: any two descriptors are compared, and two
    // descriptions are ordered.
    bool orders() const { return kcmp_; }
    // Whether two descriptors of one process can be compared at all.
    bool compares_within() const { return kcmp_ || query_ != nullptr; }

    // Descriptor fd of p against descriptor other of q, each through the
    // thread its table is read through: 0, one description; 1 or 2, two,
    // in the kernel's order; 3, two, in no order; -1 with errno set when it
    // cannot be told (EPERM or ESRCH where kcmp is refused for the two,
    // EBADF for a descriptor gone).
    int compare(const Process& p, int fd, const Process& q, int other) const;
    // kcmp(KCMP_FILES): 0 when threads a and b share one descriptor table;
    // otherwise not 0, and -1 with errno set where it cannot be told.
    long same_table(pid_t a, pid_t b) const;

private:
    bool kcmp_ = true;
    Query query_;
};

} // namespace fdstep
