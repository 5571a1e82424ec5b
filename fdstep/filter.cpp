#include "filter.h"

#include "calls.h"

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace fdstep {
namespace {

sock_filter statement(unsigned short code, unsigned k)
{
    return BPF_STMT(code, k);
}

sock_filter jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no)
{
    return BPF_JUMP(code, k, yes, no);
}

} // namespace

Filter Filter::for_calls()
{
    Filter f;
    const unsigned arch = native_arch();
    if (!arch)
        return f;
    const std::vector<long> wanted = calls_that_matter();
    long top = -1;
    for (long nr = 0; nr < 4096; ++nr)
        if (call_name(nr).rfind("syscall_", 0) != 0)
            top = nr;
    const sock_filter trace = statement(BPF_RET | BPF_K, SECCOMP_RET_TRACE);
    auto& c = f.code_;
    // Another architecture's call (a 32-bit one, say): always the tracer's.
    c.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    c.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0));
    c.push_back(trace);
    c.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // Past the last number this build knows (and x32's calls): a call it
    // cannot judge.
    c.push_back(jump(BPF_JMP | BPF_JGT | BPF_K, static_cast<unsigned>(top), 0, 1));
    c.push_back(trace);
    for (long nr : wanted) {
        c.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1));
        c.push_back(trace);
    }
    c.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

bool Filter::install() const
{
    if (code_.empty())
        return false;
    sock_fprog program{static_cast<unsigned short>(code_.size()),
                       const_cast<sock_filter*>(code_.data())};
    // Without privilege a filter needs no_new_privs; a traced program gains
    // no privilege from a set-user-ID file anyway.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1)
        return false;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

} // namespace fdstep
