#include "apply.h"

#include "proc.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace fdstep {
namespace {

// A descriptor of the process that the table does not hold: made by a call
// whose result fdstep does not otherwise understand. One readlink tells.
bool unknown_descriptor(const Tables& tables, pid_t pid, int fd)
{
    const auto& processes = tables.processes();
    if (std::any_of(processes.begin(), processes.end(),
                    [&](const Process* p) { return p->pid == pid && p->slots.count(fd); }))
        return false;
    return !ProcFiles::link_of(pid, fd).empty();
}

} // namespace

void apply(Tables& tables, pid_t pid, const Call& call)
{
    const int result = static_cast<int>(call.result);
    int first = -1, second = -1;
    touched(call, first, second);
    switch (effect_of(call)) {
    case Effect::opens:
    case Effect::replaces:
        // What the call made is known from the call: only a descriptor
        // that came from elsewhere (pidfd_getfd) is searched for.
        if (call.failed)
            break;
        if (duplicated(call) >= 0)
            tables.duplicated(pid, result, duplicated(call), dup_cloexec(call));
        else if (makes_description(call)) {
            Tables::Told told;
            if (open_tells(call, told.flags, told.cloexec, told.dirfd)) {
                told.path = call.path;
                tables.opened(pid, result, &told);
            } else {
                tables.opened(pid, result);
            }
        }
        else
            tables.add(pid, result);
        break;
    case Effect::opens_two:
        if (!call.failed) {
            tables.opened(pid, call.pair[0]);
            tables.opened(pid, call.pair[1]);
        }
        break;
    case Effect::closes:
        // A close that fails for any reason but EBADF has still released
        // the descriptor.
        if (!call.failed)
            tables.remove(pid, first);
        else if (-call.result != EBADF)
            tables.touch(pid, first);
        break;
    case Effect::touches:
    case Effect::touches_two: {
        long long pos = 0;
        bool writes = false;
        if (position_told(call, pos))
            tables.moved(pid, first, pos);
        else if (moves_by_result(call, writes))
            tables.advanced(pid, first, call.result, writes);
        else if (!call.failed)
            for (int fd : {first, second})
                if (fd >= 0)
                    tables.touch(pid, fd);
        break;
    }
    case Effect::names:
        if (!call.failed) {
            tables.renamed(renames_all(call) ? std::string() : call.path);
            if (!call.topath.empty())
                tables.renamed(call.topath);
        }
        break;
    case Effect::chdir:
        if (!call.failed)
            tables.chdir(pid);
        break;
    case Effect::rescan:
        // A 32-bit call without a name may have failed after changing the
        // table; a known one that failed changed nothing.
        if (!call.failed || !has_name(call))
            tables.scan(pid);
        break;
    case Effect::spawns:
        // A process made here, not followed (one that is has its own
        // table, and is forked into the tables instead), holds the same
        // descriptions, unseen.
        if (!call.failed)
            tables.shared_unseen(pid);
        if (!call.failed && call.pidfd >= 0)
            tables.opened(pid, call.pidfd);
        break;
    case Effect::sends:
        if (!call.failed)
            tables.shared_unseen(pid);
        break;
    case Effect::none:
        break;
    }
    if (may_have_opened(call) && unknown_descriptor(tables, pid, result))
        tables.add(pid, result);
}

} // namespace fdstep
