#include "inject.h"

#include "memory.h"
#include "tracer.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/user.h>

namespace fdstep {
namespace {

// F_LINUX_SPECIFIC_BASE + 3, Linux 6.10; the C library's headers may
// predate it.
constexpr int f_dupfd_query = 1024 + 3;

// The registers of a thread, and the instruction that makes a call.
#if defined(__x86_64__)
using Regs = user_regs_struct;
constexpr unsigned char call_insn[] = {0x0f, 0x05}; // syscall

bool get_regs(pid_t tid, Regs& r)
{
    return ptrace(PTRACE_GETREGS, tid, nullptr, &r) == 0;
}

bool set_regs(pid_t tid, const Regs& r)
{
    return ptrace(PTRACE_SETREGS, tid, nullptr, &r) == 0;
}

uint64_t pc(const Regs& r)
{
    return r.rip;
}

void prepare(Regs& r, uint64_t at, long nr, long a, long b, long c)
{
    r.rip = at;
    r.rax = static_cast<uint64_t>(nr);
    // Not in a call: the kernel's return path restarts nothing.
    r.orig_rax = static_cast<uint64_t>(-1);
    r.rdi = static_cast<uint64_t>(a);
    r.rsi = static_cast<uint64_t>(b);
    r.rdx = static_cast<uint64_t>(c);
}

// Whether the thread runs 64-bit code, where the call instruction above
// does what it says: a 64-bit program that made a 32-bit call (int $0x80)
// does; a 32-bit program does not.
bool runs_native(const Regs& r, uint32_t)
{
    return r.cs == 0x33; // the kernel's 64-bit user code segment
}

// The call's number as the kernel keeps it apart from the registers:
// orig_rax is among them on x86-64.
bool get_callno(pid_t, int&)
{
    return true;
}

bool set_callno(pid_t, int)
{
    return true;
}
#elif defined(__aarch64__)
using Regs = user_regs_struct;
constexpr unsigned char call_insn[] = {0x01, 0x00, 0x00, 0xd4}; // svc #0
constexpr uint32_t own_arch = 0xc00000b7;                      // AUDIT_ARCH_AARCH64

bool regset(pid_t tid, long request, int which, void* data, size_t size)
{
    iovec io{data, size};
    return ptrace(static_cast<__ptrace_request>(request), tid, reinterpret_cast<void*>(which), &io) == 0;
}

bool get_regs(pid_t tid, Regs& r)
{
    return regset(tid, PTRACE_GETREGSET, NT_PRSTATUS, &r, sizeof r);
}

bool set_regs(pid_t tid, const Regs& r)
{
    Regs copy = r;
    return regset(tid, PTRACE_SETREGSET, NT_PRSTATUS, &copy, sizeof copy);
}

uint64_t pc(const Regs& r)
{
    return r.pc;
}

void prepare(Regs& r, uint64_t at, long nr, long a, long b, long c)
{
    r.pc = at;
    r.regs[8] = static_cast<uint64_t>(nr);
    r.regs[0] = static_cast<uint64_t>(a);
    r.regs[1] = static_cast<uint64_t>(b);
    r.regs[2] = static_cast<uint64_t>(c);
}

// A 32-bit ARM program's calls are of another arch.
bool runs_native(const Regs&, uint32_t arch)
{
    return arch == own_arch;
}

// arm64 keeps the number of the call a thread is in outside its general
// registers; the injected call replaces it, and it is put back.
bool get_callno(pid_t tid, int& nr)
{
    return regset(tid, PTRACE_GETREGSET, NT_ARM_SYSTEM_CALL, &nr, sizeof nr);
}

bool set_callno(pid_t tid, int nr)
{
    return regset(tid, PTRACE_SETREGSET, NT_ARM_SYSTEM_CALL, &nr, sizeof nr);
}
#else
#error "fdstep injects calls on x86-64 and arm64"
#endif

bool is_call_insn(const std::string& bytes, size_t at)
{
    return bytes.size() >= at + sizeof call_insn &&
           std::memcmp(bytes.data() + at, call_insn, sizeof call_insn) == 0;
}

// A call instruction of the thread's own: the one its call was just made
// by, or else one in its vDSO (after an execve, the instruction before the
// new program's first is not one; nor after a 64-bit program's int $0x80).
// Any such bytes in code that can be run will do: the thread stops right
// after them. The vDSO is the kernel's pseudo-path itself, on no file: a
// file named "[vdso]" is not it. Should the bytes not run after all (the
// process has made its vDSO unexecutable, or changed or unmapped the page
// meanwhile), the fault is the first signal of the question, which is
// then given up.
uint64_t call_insn_at(pid_t tid, uint64_t pc_now)
{
    if (pc_now >= sizeof call_insn && is_call_insn(read_memory(tid, pc_now - sizeof call_insn, sizeof call_insn), 0))
        return pc_now - sizeof call_insn;
    std::ifstream maps("/proc/" + std::to_string(tid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, path);
        if (path != "[vdso]" || inode != "0")
            continue;
        std::istringstream bounds(range);
        uint64_t start = 0, end = 0;
        char dash = 0;
        bounds >> std::hex >> start >> dash >> end;
        const std::string code = read_memory(tid, start, static_cast<size_t>(end - start));
        for (size_t i = 0; i + sizeof call_insn <= code.size(); i += sizeof call_insn == 4 ? 4 : 1)
            if (is_call_insn(code, i))
                return start + i;
    }
    return 0;
}

bool interrupted(const __ptrace_syscall_info& info)
{
    const int64_t r = info.exit.rval;
    return info.exit.is_error && (r == -EINTR || (r <= -512 && r >= -516));
}

// At the entry of a call that is not the one asked: it is not made.
bool cancel(pid_t tid)
{
#if defined(__x86_64__)
    Regs r{};
    if (!get_regs(tid, r))
        return false;
    r.orig_rax = static_cast<uint64_t>(-1);
    return set_regs(tid, r);
#else
    return set_callno(tid, -1);
#endif
}

} // namespace

Injector::Injector(Tracer& tracer, std::function<void(const std::string&)> warn)
    : tracer_(tracer), warn_(std::move(warn))
{
    // Told by the kernel's release rather than by trying the command here:
    // a memory checker that fdstep runs under would warn of a command it
    // does not know. A kernel that lacks it all the same answers EINVAL in
    // the command, and its labels are then ?.
    utsname u{};
    if (uname(&u) == 0) {
        char* end = nullptr;
        const long major = std::strtol(u.release, &end, 10);
        const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
        works_ = major > 6 || (major == 6 && minor >= 10);
    }
}

int Injector::same(pid_t pid, int a, int b)
{
    if (!works_ || a < 0 || b < 0)
        return -1;
    if (a == b)
        return 1;
    bool at_exec = false;
    const pid_t tid = tracer_.stopped_at_call(pid, at_exec);
    if (tid == -1)
        return -1;
    // A filter of the command's own could kill it for the question, or
    // trap it with a signal that cannot wait.
    if (tracer_.added_a_filter(tid)) {
        if (!told_filter_)
            warn_("process " + std::to_string(pid) +
                  " has a seccomp filter of its own, which could refuse or punish "
                  "fcntl(F_DUPFD_QUERY): its descriptors are not compared in it, shown as ?");
        told_filter_ = true;
        return -1;
    }
    __ptrace_syscall_info info{};
    if (at_exec) {
        // At the exec event, inside execve: on to its exit.
        if (!tracer_.step(tid, info) || info.op != PTRACE_SYSCALL_INFO_EXIT)
            return -1;
    } else if (ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) <= 0 ||
               info.op != PTRACE_SYSCALL_INFO_EXIT) {
        return -1;
    }
    // A 32-bit program, or a call that a signal interrupted (its restart,
    // and the signal mask it may have set for its time, are the kernel's
    // to finish: setting the mask would lose the one to restore), is left
    // alone, before anything of it is changed.
    Regs saved{};
    int callno = 0;
    if (interrupted(info) || !get_regs(tid, saved) || !runs_native(saved, info.arch) ||
        !get_callno(tid, callno))
        return -1;
    const uint64_t at = call_insn_at(tid, pc(saved));
    if (!at)
        return -1;
    // Signals wait, blocked, until the thread runs on as it was: none is
    // delivered while it runs the call. The kernel looks for them again
    // when the thread leaves its stop. Only SIGKILL, SIGSTOP and a fault
    // come through, and end the question.
    uint64_t mask = 0;
    const uint64_t all = ~static_cast<uint64_t>(0);
    if (ptrace(PTRACE_GETSIGMASK, tid, sizeof mask, &mask) == -1 ||
        ptrace(PTRACE_SETSIGMASK, tid, sizeof all, &all) == -1)
        return -1;
    int answer = -1;
    Regs asking = saved;
    prepare(asking, at, SYS_fcntl, a, f_dupfd_query, b);
    __ptrace_syscall_info entry{};
    if (set_regs(tid, asking) && tracer_.step(tid, entry) && entry.op == PTRACE_SYSCALL_INFO_ENTRY) {
        const bool ours = entry.entry.nr == SYS_fcntl && entry.instruction_pointer == at + sizeof call_insn;
        if (!ours) {
            // The bytes were changed under it: whatever call they made is
            // not made.
            if (cancel(tid))
                tracer_.step(tid, info);
        } else if (tracer_.step(tid, info) && info.op == PTRACE_SYSCALL_INFO_EXIT) {
            if (!info.exit.is_error)
                answer = info.exit.rval == 1 ? 1 : info.exit.rval == 0 ? 0 : -1;
            else if (info.exit.rval == -EINVAL)
                works_ = false; // the command is not known here after all
        }
    }
    // Put back wherever the question ended, even at a signal: the thread
    // goes on from its own call.
    if (!set_regs(tid, saved) || !set_callno(tid, callno))
        answer = -1;
    ptrace(PTRACE_SETSIGMASK, tid, sizeof mask, &mask);
    return answer;
}

} // namespace fdstep
