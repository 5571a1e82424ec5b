#include "inject.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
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

// The thread's code, read through ptrace itself: a container's profile
// that refuses kcmp refuses process_vm_readv too.
std::string peek(pid_t tid, uint64_t addr, size_t n)
{
    std::string bytes;
    const uint64_t word = sizeof(long);
    for (uint64_t at = addr - addr % word; at < addr + n; at += word) {
        errno = 0;
        const long w = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(at), nullptr); // NOLINT(performance-no-int-to-ptr)
        if (w == -1 && errno)
            break;
        char part[sizeof w];
        std::memcpy(part, &w, sizeof w);
        bytes.append(part, sizeof w);
    }
    const size_t skip = static_cast<size_t>(addr % word);
    return bytes.size() > skip ? bytes.substr(skip, n) : std::string();
}

bool is_call_insn(const std::string& bytes, size_t at)
{
    return bytes.size() >= at + sizeof call_insn &&
           std::memcmp(bytes.data() + at, call_insn, sizeof call_insn) == 0;
}

// A call instruction of the thread's own: the one its call was just made
// by, or else one in its vDSO (after an execve, the instruction before the
// new program's first is not one). Any such bytes in code that can be run
// will do: the thread stops right after them.
uint64_t call_insn_at(pid_t tid, uint64_t pc_now)
{
    if (pc_now >= sizeof call_insn && is_call_insn(peek(tid, pc_now - sizeof call_insn, sizeof call_insn), 0))
        return pc_now - sizeof call_insn;
    std::ifstream maps("/proc/" + std::to_string(tid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.size() < 6 || line.compare(line.size() - 6, 6, "[vdso]") != 0)
            continue;
        std::istringstream range(line);
        uint64_t start = 0, end = 0;
        char dash = 0;
        range >> std::hex >> start >> dash >> end;
        const std::string code = peek(tid, start, static_cast<size_t>(end - start));
        for (size_t i = 0; i + sizeof call_insn <= code.size(); i += sizeof call_insn == 4 ? 4 : 1)
            if (is_call_insn(code, i))
                return start + i;
    }
    return 0;
}

// Lets the thread run to its next syscall stop and returns what
// PTRACE_GET_SYSCALL_INFO says of it; false when the thread ended or could
// not be resumed. A signal that cannot be blocked (SIGSTOP) arriving in
// between is held back in held, to be sent again.
bool to_next_call_stop(pid_t tid, __ptrace_syscall_info& info, int& held)
{
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, tid, nullptr, nullptr) == -1)
            return false;
        int status = 0;
        pid_t w = 0;
        do
            w = waitpid(tid, &status, __WALL);
        while (w == -1 && errno == EINTR);
        if (w != tid || !WIFSTOPPED(status))
            return false;
        const int sig = WSTOPSIG(status);
        if (sig == (SIGTRAP | 0x80)) {
            info = {};
            return ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0;
        }
        if ((status >> 16) == 0)
            held = sig;
        // A seccomp event, or a stop of the group: on to the call.
    }
}

bool interrupted(const __ptrace_syscall_info& info)
{
    const int64_t r = info.exit.rval;
    return info.exit.is_error && (r == -EINTR || (r <= -512 && r >= -516));
}

} // namespace

Injector::Injector()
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

void Injector::stopped(pid_t tid, pid_t pid, bool at_exec)
{
    tid_ = tid;
    pid_ = pid;
    at_exec_ = at_exec;
}

int Injector::same(pid_t pid, int a, int b)
{
    if (!works_ || tid_ == -1 || pid != pid_ || a < 0 || b < 0)
        return -1;
    if (a == b)
        return 1;
    const pid_t tid = tid_;
    // Signals wait, blocked, until the thread runs on as it was: none is
    // delivered while it runs the call. The kernel looks for them again
    // when the thread leaves its stop.
    uint64_t mask = 0;
    const uint64_t all = ~static_cast<uint64_t>(0);
    if (ptrace(PTRACE_GETSIGMASK, tid, sizeof mask, &mask) == -1 ||
        ptrace(PTRACE_SETSIGMASK, tid, sizeof all, &all) == -1)
        return -1;
    int held = 0;
    int answer = -1;
    __ptrace_syscall_info info{};
    bool at_exit = false;
    if (at_exec_) {
        // At the exec event, inside execve: on to its exit.
        at_exec_ = false;
        at_exit = to_next_call_stop(tid, info, held) && info.op == PTRACE_SYSCALL_INFO_EXIT;
        if (!at_exit)
            tid_ = -1;
    } else {
        at_exit = ptrace(PTRACE_GET_SYSCALL_INFO, tid, sizeof info, &info) > 0 &&
                  info.op == PTRACE_SYSCALL_INFO_EXIT;
    }
    Regs saved{};
    int callno = 0;
    // A 32-bit program, or a call that a signal interrupted (its restart,
    // and the signal mask it may have set for its time, are the kernel's
    // to finish), is left alone.
    if (at_exit && !interrupted(info) && get_regs(tid, saved) && runs_native(saved, info.arch) &&
        get_callno(tid, callno)) {
        const uint64_t at = call_insn_at(tid, pc(saved));
        Regs asking = saved;
        prepare(asking, at, SYS_fcntl, a, f_dupfd_query, b);
        __ptrace_syscall_info entry{};
        if (at && set_regs(tid, asking)) {
            if (to_next_call_stop(tid, entry, held) && entry.op == PTRACE_SYSCALL_INFO_ENTRY &&
                entry.entry.nr == SYS_fcntl && to_next_call_stop(tid, info, held) &&
                info.op == PTRACE_SYSCALL_INFO_EXIT) {
                if (!info.exit.is_error)
                    answer = info.exit.rval == 1 ? 1 : info.exit.rval == 0 ? 0 : -1;
                else if (info.exit.rval == -EINVAL)
                    works_ = false; // the command is not known here after all
            }
            if (!set_regs(tid, saved) || !set_callno(tid, callno))
                answer = -1;
        }
    }
    ptrace(PTRACE_SETSIGMASK, tid, sizeof mask, &mask);
    if (held)
        syscall(SYS_tgkill, pid, tid, held);
    return answer;
}

} // namespace fdstep
