/*
 * Tells what a traced system call did to its process's descriptors, and writes the call as a line
 * in the style of strace. One table of rows, joined by name to the call numbers of the native and
 * the 32-bit ABI, drives the effects, the reading of arguments and their display. read_at_entry
 * and read_at_exit fill a Call from the process's memory before and after the kernel runs it; the
 * other functions work from the Call alone, so both must have run before describe shows strings,
 * buffers and pairs. Lookups are built on first use and then kept.
 */
#include "calls.h"

#include "memory.h"

#include "fdcore/call.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace fdstep {
namespace {

using fdcore::flag_names;
using fdcore::kernel_largefile;
using fdcore::open_flags;
using fdcore::quoted;

// A null name marks an entry that stands for no call, as the last one of compat_calls does; the
// lookups by number skip it.
struct KnownCall {
    long nr;
    const char* name;
};

// Numbers and names, from the list generated out of the target's headers.
constexpr KnownCall known_calls[] = {
#define FDSTEP_CALL(name) {__NR_##name, #name},
#include "syscall_names.inc"
#undef FDSTEP_CALL
};

// The calls of the other ABI that the kernel runs for this one (i386 on
// x86-64), with their numbers as that ABI's headers give them; empty
// where the compiler has no such headers.
constexpr KnownCall compat_calls[] = {
#define FDSTEP_COMPAT_CALL(name, nr) {nr, #name},
#include "compat_names.inc"
#undef FDSTEP_COMPAT_CALL
    {-1, nullptr},
};

#if defined(__x86_64__)
// compat compares a call's arch with this value, and so it decides which numbering a call's number
// is looked up in.
constexpr uint32_t own_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t own_arch = AUDIT_ARCH_AARCH64;
#else
#error "fdstep knows the system calls of x86-64 and arm64"
#endif

// x32's calls share the native arch and carry this bit in their number.
constexpr long x32_bit = 0x40000000;

// clone's flag for a pidfd, the kernel's value (the C library's headers
// may predate it).
constexpr uint64_t clone_pidfd = 0x1000;

using A = Arg;

// One row a call. A name missing from this target's headers (arm64 has no
// open, dup2 or pipe) matches nothing; a 32-bit call takes the row of its
// name.
constexpr CallRow rows[] = {
    {"open", Effect::opens, {A::path, A::oflags, A::mode}, -1},
    {"openat", Effect::opens, {A::dirfd, A::path, A::oflags, A::mode}, -1},
    {"openat2", Effect::opens, {A::dirfd, A::path, A::rest}, -1},
    {"creat", Effect::opens, {A::path, A::cmode}, -1},
    {"dup", Effect::opens, {A::fd}},
    {"dup2", Effect::replaces, {A::fd, A::fd}},
    {"dup3", Effect::replaces, {A::fd, A::fd, A::fdflags}},
    {"fcntl", Effect::touches, {A::fd, A::fcntl}},
    {"fcntl64", Effect::touches, {A::fd, A::fcntl}},
    {"socket", Effect::opens, {A::domain, A::socktype, A::protocol}, -1},
    {"socketpair", Effect::opens_two, {A::domain, A::socktype, A::protocol, A::pair}, -1},
    {"accept", Effect::opens, {A::fd, A::rest}, -1},
    {"accept4", Effect::opens, {A::fd, A::rest}, -1},
    {"eventfd", Effect::opens, {A::rest}, -1},
    {"eventfd2", Effect::opens, {A::rest}, -1},
    {"epoll_create", Effect::opens, {A::rest}, -1},
    {"epoll_create1", Effect::opens, {A::rest}, -1},
    {"memfd_create", Effect::opens, {A::path, A::rest}, -1},
    {"memfd_secret", Effect::opens, {A::rest}, -1},
    {"signalfd", Effect::opens, {A::sint, A::rest}, -1},
    {"signalfd4", Effect::opens, {A::sint, A::rest}, -1},
    {"timerfd_create", Effect::opens, {A::rest}, -1},
    {"inotify_init", Effect::opens, {}, -1},
    {"inotify_init1", Effect::opens, {A::rest}, -1},
    {"fanotify_init", Effect::opens, {A::rest}, -1},
    {"userfaultfd", Effect::opens, {A::rest}, -1},
    {"perf_event_open", Effect::opens, {A::rest}, -1},
    {"pidfd_open", Effect::opens, {A::sint, A::rest}, -1},
    {"pidfd_getfd", Effect::opens, {A::fd, A::sint, A::rest}, -1},
    {"open_by_handle_at", Effect::opens, {A::dirfd, A::rest}, -1},
    {"open_tree", Effect::opens, {A::dirfd, A::path, A::rest}, -1},
    {"fsopen", Effect::opens, {A::path, A::rest}, -1},
    {"fsmount", Effect::opens, {A::fd, A::rest}, -1},
    {"fspick", Effect::opens, {A::dirfd, A::path, A::rest}, -1},
    {"mq_open", Effect::opens, {A::path, A::rest}, -1},
    {"io_uring_setup", Effect::opens, {A::rest}, -1},
    {"pipe", Effect::opens_two, {A::pair}, -1},
    {"pipe2", Effect::opens_two, {A::pair, A::fdflags}, -1},
    {"close", Effect::closes, {A::fd}},
    {"read", Effect::touches, {A::fd, A::out, A::count}},
    {"write", Effect::touches, {A::fd, A::in, A::count}},
    {"pread64", Effect::none, {A::fd, A::out, A::count, A::slong}},
    {"pwrite64", Effect::none, {A::fd, A::in, A::count, A::slong}},
    {"readv", Effect::touches, {A::fd, A::rest}},
    {"writev", Effect::touches, {A::fd, A::rest}},
    {"preadv2", Effect::touches, {A::fd, A::rest}},
    {"pwritev2", Effect::touches, {A::fd, A::rest}},
    {"lseek", Effect::touches, {A::fd, A::slong, A::whence}},
    {"_llseek", Effect::touches, {A::fd, A::rest}},
    {"getdents", Effect::touches, {A::fd, A::rest}},
    {"getdents64", Effect::touches, {A::fd, A::rest}},
    {"ioctl", Effect::touches, {A::fd, A::rest}, 0, -1, true},
    // sendfile(out, in, ...); splice and copy_file_range(in, off, out, off, ...).
    {"sendfile", Effect::touches_two, {A::fd, A::fd, A::rest}, 0, 1},
    {"sendfile64", Effect::touches_two, {A::fd, A::fd, A::rest}, 0, 1},
    {"splice", Effect::touches_two, {A::fd, A::rest}, 0, 2},
    {"copy_file_range", Effect::touches_two, {A::fd, A::rest}, 0, 2},
    {"chdir", Effect::chdir, {A::path}, -1},
    {"rename", Effect::names, {A::path, A::topath}, -1},
    {"renameat", Effect::names, {A::dirfd, A::path, A::dirfd, A::topath}, -1},
    {"renameat2", Effect::names, {A::dirfd, A::path, A::dirfd, A::topath, A::rest}, -1},
    {"unlink", Effect::names, {A::path}, -1},
    {"unlinkat", Effect::names, {A::dirfd, A::path, A::rest}, -1},
    {"rmdir", Effect::names, {A::path}, -1},
    // Every name may read otherwise after these.
    {"chroot", Effect::names, {A::path}, -1},
    {"pivot_root", Effect::names, {A::path, A::topath}, -1},
    {"mount", Effect::names, {A::path, A::topath, A::rest}, -1},
    {"umount2", Effect::names, {A::path, A::rest}, -1},
    {"move_mount", Effect::names, {A::dirfd, A::path, A::dirfd, A::topath, A::rest}, -1},
    {"fchdir", Effect::chdir, {A::fd}},
    {"execve", Effect::rescan, {A::path, A::argv, A::envp}, -1},
    {"execveat", Effect::rescan, {A::dirfd, A::path, A::rest}, -1},
    {"close_range", Effect::rescan, {A::fd, A::count, A::range}, -1},
    {"recvmsg", Effect::rescan, {A::fd, A::rest}, -1},
    {"recvmmsg", Effect::rescan, {A::fd, A::rest}, -1},
    {"sendmsg", Effect::sends, {A::fd, A::rest}, -1},
    {"sendmmsg", Effect::sends, {A::fd, A::rest}, -1},
    // i386's one call for all the socket calls; io_uring may open and
    // close descriptors of the table; unshare(CLONE_FILES) gives the
    // process a table of its own.
    {"socketcall", Effect::rescan, {A::rest}, -1},
    {"io_uring_enter", Effect::rescan, {A::fd, A::rest}, -1},
    {"unshare", Effect::rescan, {A::rest}, -1},
    {"fork", Effect::spawns, {}, -1},
    {"vfork", Effect::spawns, {}, -1},
    {"clone", Effect::spawns, {A::rest}, -1},
    {"clone3", Effect::spawns, {A::rest}, -1},
    {"pause", Effect::none, {}, -1},
    // Their result may be a descriptor, as their arguments ask.
    {"bpf", Effect::none, {A::rest}, -1, -1, true},
    {"seccomp", Effect::none, {A::rest}, -1, -1, true},
    {"landlock_create_ruleset", Effect::none, {A::rest}, -1, -1, true},
};

// Joins numbers to rows by name, once, so that a later lookup is a single index. A number whose
// name has no row stays null, and a row whose name is not in the list is dropped without notice.
// The pointers lead into rows itself, which lasts as long as the program.
template <size_t N>
std::vector<const CallRow*> rows_by_number(const KnownCall (&calls)[N])
{
    // Starting from 0 gives the vector at least one element, even when the list holds nothing but
    // the entry with number -1.
    long top = 0;
    for (const auto& call : calls)
        top = std::max(top, call.nr);
    std::vector<const CallRow*> by(static_cast<size_t>(top) + 1, nullptr);
    for (const CallRow& row : rows)
        for (const auto& call : calls)
            if (call.name && std::strcmp(call.name, row.name) == 0)
                by[static_cast<size_t>(call.nr)] = &row;
    return by;
}

const std::vector<const CallRow*>& native_rows()
{
    static const std::vector<const CallRow*> by = rows_by_number(known_calls);
    return by;
}

const std::vector<const CallRow*>& compat_rows()
{
    static const std::vector<const CallRow*> by = rows_by_number(compat_calls);
    return by;
}

// The same index by number as rows_by_number, but for every named call, with or without a row:
// has_name and call_name need names that the rows do not cover.
template <size_t N>
std::vector<const char*> names_by_number(const KnownCall (&calls)[N])
{
    long top = 0;
    for (const auto& call : calls)
        top = std::max(top, call.nr);
    std::vector<const char*> v(static_cast<size_t>(top) + 1, nullptr);
    for (const auto& call : calls)
        if (call.name)
            v[static_cast<size_t>(call.nr)] = call.name;
    return v;
}

// The two ABIs number their calls apart: 5 is open on i386 but fstat on x86-64, so a number means
// nothing without its ABI. The result is null for a gap or a number out of range.
const char* name_of(long nr, bool other_abi)
{
    static const std::vector<const char*> own = names_by_number(known_calls);
    static const std::vector<const char*> other = names_by_number(compat_calls);
    const auto& names = other_abi ? other : own;
    return nr >= 0 && static_cast<size_t>(nr) < names.size() ? names[static_cast<size_t>(nr)]
                                                             : nullptr;
}

// Null when the call has no row or its number is out of range; an x32 number, with its high bit
// set, lies far past the end. Callers must check for null before they use the row.
const CallRow* row_of(const Call& call)
{
    const auto& by = compat(call) ? compat_rows() : native_rows();
    if (call.nr < 0 || static_cast<size_t>(call.nr) >= by.size())
        return nullptr;
    return by[static_cast<size_t>(call.nr)];
}

// For these two commands fcntl's result is a new descriptor, so effect_of and duplicated treat the
// call like dup.
bool fcntl_duplicates(uint64_t cmd)
{
    return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC;
}

// Told by the kind of the second argument and not by name, so fcntl and the 32-bit fcntl64 both
// match. A null row is no fcntl.
bool is_fcntl(const CallRow* row)
{
    return row && row->args[1] == Arg::fcntl;
}

// An argument as the call's ABI passed it: a 32-bit call's int and long
// are 32 bits wide.
int64_t signed_arg(const Call& call, int i)
{
    // A 32-bit -1 held as 0xffffffff must pass through int32_t to become -1 again; widened
    // directly it would read as 4294967295.
    const uint64_t a = call.args[i];
    return compat(call) ? static_cast<int32_t>(a) : static_cast<int64_t>(a);
}

// The width of a pointer in the traced process, not in this one: the step from word to word of its
// argv.
size_t pointer_size(const Call& call)
{
    return compat(call) ? 4 : 8;
}

// A pointer, as strace shows one whose contents it does not.
std::string pointer(uint64_t addr)
{
    if (!addr)
        return "NULL";
    // The longest text is 0x, sixteen digits and the end mark, 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(addr));
    return text;
}

std::string number(int64_t n)
{
    return std::to_string(n);
}

// Pairs a flag's value with its own spelling, so that the two cannot drift apart.
#define NAMED(x) {static_cast<uint64_t>(x), #x}

std::string domain(int d)
{
    switch (d) {
    case AF_UNSPEC: return "AF_UNSPEC";
    case AF_UNIX: return "AF_UNIX";
    case AF_INET: return "AF_INET";
    case AF_INET6: return "AF_INET6";
    case AF_NETLINK: return "AF_NETLINK";
    case AF_PACKET: return "AF_PACKET";
    case AF_VSOCK: return "AF_VSOCK";
    case AF_ALG: return "AF_ALG";
    default: return number(d);
    }
}

std::string socket_type(uint64_t t)
{
    static const char* const types[] = {nullptr,          "SOCK_STREAM", "SOCK_DGRAM",
                                        "SOCK_RAW",       "SOCK_RDM",    "SOCK_SEQPACKET",
                                        "SOCK_DCCP",      nullptr,       nullptr,
                                        nullptr,          "SOCK_PACKET"};
    const uint64_t kind = t & 0xf;
    std::string text = types[kind] ? types[kind] : number(static_cast<int64_t>(kind));
    // The low four bits were the type; what remains are flags. 0x80001 is SOCK_STREAM, with
    // 0x80000 left over for SOCK_CLOEXEC.
    t &= ~static_cast<uint64_t>(0xf);
    if (t)
        text += "|" + flag_names(t, {NAMED(SOCK_CLOEXEC), NAMED(SOCK_NONBLOCK)});
    return text;
}

// A protocol number has its meaning within a family: 0 for AF_NETLINK is not IPPROTO_IP. Outside
// the two IP families it therefore stays a number.
std::string protocol(int family, int p)
{
    if (family != AF_INET && family != AF_INET6)
        return number(p);
    switch (p) {
    case 0: return "IPPROTO_IP";
    case 1: return "IPPROTO_ICMP";
    case 6: return "IPPROTO_TCP";
    case 17: return "IPPROTO_UDP";
    case 41: return "IPPROTO_IPV6";
    case 58: return "IPPROTO_ICMPV6";
    case 132: return "IPPROTO_SCTP";
    case 136: return "IPPROTO_UDPLITE";
    case 255: return "IPPROTO_RAW";
    default: return number(p);
    }
}

// For directory arguments, where -100 means the working directory. Plain descriptors go through
// number instead, so a -100 there is shown as it was passed.
std::string fd(int value)
{
    return value == AT_FDCWD ? "AT_FDCWD" : std::to_string(value);
}

// Writes the command and its argument together, because the command decides whether there is an
// argument and how it reads. A command not listed here shows both as numbers.
std::string fcntl_args(const Call& c)
{
    const int cmd = static_cast<int>(c.args[1]);
    const int arg = static_cast<int>(c.args[2]);
    switch (cmd) {
    case F_DUPFD: return "F_DUPFD, " + number(arg);
    case F_DUPFD_CLOEXEC: return "F_DUPFD_CLOEXEC, " + number(arg);
    case F_GETFD: return "F_GETFD";
    case F_SETFD: return std::string("F_SETFD, ") + (arg == FD_CLOEXEC ? "FD_CLOEXEC" : number(arg));
    case F_GETFL: return "F_GETFL";
    case F_SETFL: return "F_SETFL, " + open_flags(c.args[2]);
    default: return number(cmd) + ", " + number(signed_arg(c, 2));
    }
}

// The arguments as the row says to show them.
std::string arguments(const CallRow* row, const Call& c)
{
    // Without a row the number and the kinds of the arguments are not known, so none is shown.
    if (!row)
        return "...";
    std::string text;
    for (int i = 0; i < 6 && row->args[i] != Arg::end; ++i) {
        const uint64_t a = c.args[i];
        const int n = static_cast<int>(a);
        std::string shown;
        switch (row->args[i]) {
        case Arg::end: break;
        case Arg::fd: shown = number(n); break;
        case Arg::dirfd: shown = fd(n); break;
        case Arg::path: shown = quoted(c.path, 4096); break;
        case Arg::topath: shown = quoted(c.topath, 4096); break;
        case Arg::oflags: shown = open_flags(a); break;
        case Arg::mode:
            // The mode counts only when the flags before it can create a file; otherwise the
            // argument is left over from something else, and the text ends after the flags. This
            // needs an oflags right before the mode in a row, as open and openat have it.
            if (!fdcore::creates(c.args[i - 1]))
                return text;
            shown = fdcore::file_mode(a);
            break;
        case Arg::cmode: shown = fdcore::file_mode(a); break;
        case Arg::fdflags: shown = fdcore::status_flags(a); break;
        case Arg::sint: shown = number(n); break;
        case Arg::slong: shown = number(signed_arg(c, i)); break;
        // A count is unsigned, so a 32-bit call's is masked to its low half and not sign-extended.
        case Arg::count: shown = std::to_string(compat(c) ? a & 0xffffffff : a); break;
        case Arg::in:
            // The length is the next argument, so a row must have a count after an in. An empty
            // write shows an empty string and not a pointer; a buffer that could not be read shows
            // its address. With a length above 32 the last argument tells quoted that there is
            // more.
            shown = c.data_read || !c.args[i + 1] ? quoted(c.data, 32, c.args[i + 1] > 32) : pointer(a);
            break;
        case Arg::out:
            // A failed call has put nothing in the buffer, so its address is shown. read_at_exit
            // fetches up to 33 bytes, one more than is shown here, so a size above 32 means that
            // the text was cut.
            shown = c.failed || !c.got_read ? pointer(a) : quoted(c.got, 32, c.got.size() > 32);
            break;
        case Arg::pair:
            shown = c.failed ? pointer(a)
                             : "[" + number(c.pair[0]) + ", " + number(c.pair[1]) + "]";
            break;
        case Arg::whence: shown = fdcore::whence_name(n); break;
        case Arg::fcntl: shown = fcntl_args(c); break;
        case Arg::argv: shown = c.argv; break;
        case Arg::envp: shown = "envp"; break;
        case Arg::domain: shown = domain(n); break;
        case Arg::socktype: shown = socket_type(a); break;
        // The family stands two places before the protocol, as in the rows of socket and
        // socketpair.
        case Arg::protocol: shown = protocol(static_cast<int>(c.args[i - 2]), n); break;
        case Arg::range:
            // The kernel's values, as <linux/close_range.h> has them.
            shown = flag_names(a, {{2, "CLOSE_RANGE_UNSHARE"}, {4, "CLOSE_RANGE_CLOEXEC"}});
            break;
        case Arg::rest: shown = "..."; break;
        }
        text += (text.empty() ? "" : ", ") + shown;
        // fcntl_args has already written the third argument, and "..." stands for all that would
        // follow, so both end the list.
        if (row->args[i] == Arg::fcntl || row->args[i] == Arg::rest)
            break;
    }
    return text;
}

// Linux's errors for a call that a signal interrupted, which the tracer
// sees before they turn into EINTR or a restart; named as strace names
// them.
const char* restart_error(int error, const char*& text)
{
    // The error is positive here, as 512 for a result of -512. Any other value gives null and
    // leaves text unchanged.
    switch (error) {
    case 512: text = "To be restarted if SA_RESTART is set"; return "ERESTARTSYS";
    case 513: text = "To be restarted"; return "ERESTARTNOINTR";
    case 514: text = "To be restarted if no handler"; return "ERESTARTNOHAND";
    case 516: text = "Interrupted by signal"; return "ERESTART_RESTARTBLOCK";
    default: return nullptr;
    }
}

} // namespace

// A copy of the table, made once. row_of's pointers lead into rows and not into this vector, so
// compare names and not addresses.
const std::vector<CallRow>& call_rows()
{
    static const std::vector<CallRow> all(std::begin(rows), std::end(rows));
    return all;
}

uint32_t native_arch()
{
    return own_arch;
}

// An arch of 0, one not filled in, counts as native.
bool compat(const Call& call)
{
    return call.arch != 0 && call.arch != own_arch;
}

// An x32 call shares the native arch but is never named, so that effect_of asks for a rescan and
// describe marks it unknown.
bool has_name(const Call& call)
{
    if (!compat(call) && (call.nr & x32_bit))
        return false;
    return name_of(call.nr, compat(call)) != nullptr;
}

// Takes the number as a native one; without a name it becomes syscall_ and the number, as in
// syscall_9999.
std::string call_name(long nr)
{
    const char* name = name_of(nr, false);
    return name ? name : "syscall_" + std::to_string(nr);
}

std::string call_name(const Call& call)
{
    if (!compat(call))
        return call_name(call.nr);
    const char* name = name_of(call.nr, true);
    return name ? name : "syscall_" + std::to_string(call.nr);
}

// Searches the native list alone and gives -1 for a name it lacks. The comparison needs a name
// that is not null, so it would not do for compat_calls with its unnamed entry.
long call_number(const std::string& name)
{
    const auto* call = std::find_if(std::begin(known_calls), std::end(known_calls),
                                    [&name](const KnownCall& c) { return name == c.name; });
    return call == std::end(known_calls) ? -1 : call->nr;
}

// Native numbers, in rising order, whose rows can change a table or may return a descriptor.
// pread64, pwrite64 and pause fall out; bpf and seccomp, though their effect is none, stay for
// their may_open.
std::vector<long> calls_that_matter()
{
    std::vector<long> numbers;
    for (size_t nr = 0; nr < native_rows().size(); ++nr) {
        const CallRow* row = native_rows()[nr];
        if (row && (row->effect != Effect::none || row->may_open))
            numbers.push_back(static_cast<long>(nr));
    }
    return numbers;
}

// The row's effect, corrected by the arguments where they decide. A native number without a name
// gives none, not a rescan, because may_have_opened then lets apply check whether its result is a
// descriptor. A named call without a row is handled the same way.
Effect effect_of(const Call& call)
{
    // A call that cannot be named may have done anything.
    if (!has_name(call))
        return compat(call) || (call.nr & x32_bit) ? Effect::rescan : Effect::none;
    const CallRow* row = row_of(call);
    if (!row)
        return Effect::none;
    // fcntl makes a descriptor only when asked to duplicate one.
    if (is_fcntl(row) && fcntl_duplicates(call.args[1]))
        return Effect::opens;
    // dup2(fd, fd) checks that fd is open, and does nothing.
    if (row->effect == Effect::replaces && row->args[2] == Arg::end &&
        static_cast<int>(call.args[0]) == static_cast<int>(call.args[1]))
        return Effect::touches;
    return row->effect;
}

// The descriptor that was copied, or -1 when the call copies none: dup(3) gives 3, openat gives
// -1. This is why the rows that open something new carry -1 as their first; without it their first
// argument would be taken for a source.
int duplicated(const Call& call)
{
    const CallRow* row = row_of(call);
    if (!row || row->first < 0)
        return -1;
    const bool copies = (row->effect == Effect::opens || row->effect == Effect::replaces) ||
                        (is_fcntl(row) && fcntl_duplicates(call.args[1]));
    return copies ? static_cast<int>(call.args[row->first]) : -1;
}

// A row's first and second are places in the argument list, and -1 means none. For splice they are
// 0 and 2, so splice(5, off, 7, ...) gives 5 and 7.
void touched(const Call& call, int& first, int& second)
{
    const CallRow* row = row_of(call);
    first = row && row->first >= 0 ? static_cast<int>(call.args[row->first]) : -1;
    second = row && row->second >= 0 ? static_cast<int>(call.args[row->second]) : -1;
}

// True when the result refers to an open file description that did not exist before, which apply
// may then record as new. A duplicate shares its source's, and pidfd_getfd brings in one that
// another process holds.
bool makes_description(const Call& call)
{
    if (effect_of(call) != Effect::opens || duplicated(call) >= 0)
        return false;
    // effect_of returns opens only for a call that has a row, so the pointer is not null here.
    const char* name = row_of(call)->name;
    if (std::strcmp(name, "pidfd_getfd") == 0)
        return false;
    // signalfd(fd, ...) of an existing signalfd changes its mask, and
    // returns it.
    const bool signalfd = std::strcmp(name, "signalfd") == 0 || std::strcmp(name, "signalfd4") == 0;
    return !signalfd || static_cast<int>(signed_arg(call, 0)) == -1;
}

// dup, dup2 and F_DUPFD give a copy without close-on-exec, whatever the source had. The copy has
// it only when F_DUPFD_CLOEXEC or dup3's flag asks for it.
bool dup_cloexec(const Call& call)
{
    const CallRow* row = row_of(call);
    if (!row)
        return false;
    if (is_fcntl(row))
        return call.args[1] == F_DUPFD_CLOEXEC;
    return std::strcmp(row->name, "dup3") == 0 && (call.args[2] & O_CLOEXEC) != 0;
}

// lseek returns the new offset for any whence, so the kernel need not be asked. _llseek returns 0
// and stores the offset in memory, so it is not taken here. pos is set only when the result is
// true.
bool position_told(const Call& call, long long& pos)
{
    const CallRow* row = row_of(call);
    if (call.failed || !row || std::strcmp(row->name, "lseek") != 0)
        return false;
    pos = call.result;
    return true;
}

// After these calls a path may lead elsewhere without having been renamed, so apply passes an
// empty name to renamed in place of the call's path.
bool renames_all(const Call& call)
{
    const CallRow* row = row_of(call);
    if (!row)
        return false;
    for (const char* name : {"chroot", "pivot_root", "mount", "umount2", "move_mount"})
        if (std::strcmp(row->name, name) == 0)
            return true;
    return false;
}

// Works out from the arguments the state that a new descriptor has, to spare a look at the kernel.
// It answers only where they settle it: openat2 keeps its flags in memory, and a 32-bit call may
// lack the large-file flag added below. On false the outputs must not be used.
bool open_tells(const Call& call, unsigned& flags, bool& cloexec, int& dirfd)
{
    const CallRow* row = row_of(call);
    if (call.failed || !row || compat(call))
        return false;
    uint64_t f = 0;
    // open and creat have no directory argument; their relative paths start from the working
    // directory.
    dirfd = AT_FDCWD;
    if (std::strcmp(row->name, "open") == 0) {
        f = call.args[1];
    } else if (std::strcmp(row->name, "openat") == 0) {
        f = call.args[2];
        dirfd = static_cast<int>(call.args[0]);
    } else if (std::strcmp(row->name, "creat") == 0) {
        f = O_CREAT | O_WRONLY | O_TRUNC;
    } else {
        return false;
    }
    // The flags the kernel takes at open; it drops those it does not know.
    const uint64_t known = O_ACCMODE | O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_APPEND |
                           O_NONBLOCK | O_DSYNC | O_SYNC | O_ASYNC | O_DIRECT | kernel_largefile |
                           O_DIRECTORY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC;
    if ((f & ~known) || (f & O_ACCMODE) == O_ACCMODE)
        return false; // O_PATH, O_TMPFILE among them
    // Close-on-exec belongs to the descriptor and not to the description, so it is told apart from
    // the flags and then removed from them.
    cloexec = (f & O_CLOEXEC) != 0;
    // Those of the open alone go; a 64-bit call's file is always a large
    // one.
    f &= ~static_cast<uint64_t>(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC | O_CLOEXEC);
    // For O_WRONLY|O_CREAT|O_APPEND, 02101 in octal, 02001 is left, and the large-file flag is
    // added to it.
    flags = static_cast<unsigned>(f | kernel_largefile);
    return true;
}

// For these four the result is the count of bytes moved, so it is also the step of the position.
// preadv2 and pwritev2 are left out because they may be given an offset of their own, which leaves
// the position alone; apply has them touched instead.
bool moves_by_result(const Call& call, bool& writes)
{
    const CallRow* row = row_of(call);
    if (call.failed || !row)
        return false;
    const char* name = row->name;
    writes = std::strcmp(name, "write") == 0 || std::strcmp(name, "writev") == 0;
    return writes || std::strcmp(name, "read") == 0 || std::strcmp(name, "readv") == 0;
}

bool may_have_opened(const Call& call)
{
    // A descriptor is a small number that is not negative; the upper bound keeps out results such
    // as mmap's addresses before apply spends a readlink on them.
    if (call.failed || call.result < 0 || call.result >= (1 << 20))
        return false;
    const CallRow* row = row_of(call);
    if (row)
        return row->may_open;
    // Without a row, a result is worth a check only when nothing else was done for the call; a
    // rescan has read the whole table already.
    return effect_of(call) == Effect::none;
}

// Must run while the call is stopped at its entry: a successful execve replaces the memory that
// holds its path and words, and another thread may change a buffer later. A call without a row is
// left as it is.
void read_at_entry(pid_t pid, Call& call)
{
    const CallRow* row = row_of(call);
    if (!row)
        return;
    for (int i = 0; i < 6 && row->args[i] != Arg::end; ++i) {
        switch (row->args[i]) {
        case Arg::path: call.path = read_string(pid, call.args[i]); break;
        case Arg::topath: call.topath = read_string(pid, call.args[i]); break;
        case Arg::in: {
            // As many bytes as the line shows. A shorter read leaves data_read false, and the
            // address is shown instead.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(call.args[i + 1], 32));
            call.data = read_memory(pid, call.args[i], n);
            call.data_read = call.data.size() == n;
            break;
        }
        case Arg::argv: {
            // The words of the new command line, as strace shows them.
            const size_t width = pointer_size(call);
            // Reads at most 32 words and stops at the null pointer that ends argv, or where a
            // pointer cannot be read. With a width of 8, the third pointer is at the start plus
            // 16.
            std::string words = "[";
            for (size_t w = 0; w < 32; ++w) {
                std::string ptr = read_memory(pid, call.args[i] + width * w, width);
                // Starts at zero because a 32-bit pointer fills only its low four bytes.
                uint64_t at = 0;
                if (ptr.size() != width)
                    break;
                std::memcpy(&at, ptr.data(), width); // little-endian, as both targets are
                if (!at)
                    break;
                words += (w ? ", " : "") + quoted(read_string(pid, at), 32);
            }
            call.argv = words + "]";
            break;
        }
        default: break;
        }
    }
    // clone3 says in its arguments where the pidfd goes.
    if (std::strcmp(row->name, "clone3") == 0) {
        // The flags are the first eight bytes of the structure, and the address for the pidfd is
        // the next eight.
        std::string args = read_memory(pid, call.args[0], 16);
        uint64_t flags = 0;
        if (args.size() == 16) {
            std::memcpy(&flags, args.data(), 8);
            call.clone_flags = flags;
            if (flags & clone_pidfd)
                std::memcpy(&call.pidfd_at, args.data() + 8, 8);
        }
    } else if (std::strcmp(row->name, "clone") == 0) {
        // The raw clone has its flags first; with the pidfd flag the kernel writes the descriptor
        // where the third argument, otherwise for the parent's thread id, points.
        call.clone_flags = call.args[0];
        if (call.args[0] & clone_pidfd)
            call.pidfd_at = call.args[2];
    }
}

// Reads what the kernel wrote, so it runs after the call and needs its result, and the addresses
// that read_at_entry kept. A failed call is skipped, as its buffers hold nothing of its making.
void read_at_exit(pid_t pid, Call& call)
{
    if (call.failed)
        return;
    const CallRow* row = row_of(call);
    if (!row)
        return;
    for (int i = 0; i < 6 && row->args[i] != Arg::end; ++i) {
        if (row->args[i] == Arg::out) {
            // The result is the count of bytes that were read, and bytes past it are not the
            // call's. A read of 40 fetches 33, and a read of 5 fetches 5.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(call.result), 33));
            call.got = read_memory(pid, call.args[i], n);
            call.got_read = call.got.size() == n;
        } else if (row->args[i] == Arg::pair) {
            // Both numbers are taken or neither, so a partial read leaves the pair as it was.
            std::string pair = read_memory(pid, call.args[i], sizeof call.pair);
            if (pair.size() == sizeof call.pair)
                std::memcpy(call.pair, pair.data(), sizeof call.pair);
        }
    }
    // A result above 0 is the new process's id, seen in the parent; the child sees 0.
    if (call.pidfd_at && call.result > 0) {
        std::string pidfd = read_memory(pid, call.pidfd_at, sizeof call.pidfd);
        if (pidfd.size() == sizeof call.pidfd)
            std::memcpy(&call.pidfd, pidfd.data(), sizeof call.pidfd);
    }
}

// One line for a finished call, such as close(3) and its result. Of the fcntl calls, F_GETFL shows
// its result in hex with the flags named, and F_GETFD does so when the result is FD_CLOEXEC.
std::string describe(const Call& call)
{
    const CallRow* row = has_name(call) ? row_of(call) : nullptr;
    const std::string text = call_name(call) + "(" + arguments(row, call) + ")";
    // Without a name, the line says so: a number alone is no call.
    const std::string unnamed = has_name(call) || effect_of(call) != Effect::rescan
                                    ? ""
                                    : compat(call) ? " (32-bit, unknown)" : " (unknown)";
    if (!call.failed) {
        // The flags that F_GETFL and F_GETFD return, named as strace names
        // them.
        char hex[24];
        std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(call.result));
        if (is_fcntl(row) && call.args[1] == F_GETFL)
            return text + " = " + hex + " (flags " + open_flags(static_cast<uint64_t>(call.result)) + ")";
        if (is_fcntl(row) && call.args[1] == F_GETFD && call.result == FD_CLOEXEC)
            return text + " = " + hex + " (flags FD_CLOEXEC)";
        return text + fdcore::result_part(call.result, 0) + unnamed;
    }
    // A failed call holds the negated error: -2 becomes 2, ENOENT. The restart codes are tried
    // first, because they are internal to the kernel and have no errno name; their result is shown
    // as a question mark, since the call may yet go on.
    const int error = static_cast<int>(-call.result);
    const char* explained = nullptr;
    if (const char* restart = restart_error(error, explained))
        return text + " = ? " + restart + " (" + explained + ")" + unnamed;
    return text + fdcore::result_part(-1, error) + unnamed;
}

// The name alone, from the same two sources and in the same order as in describe; empty for a call
// that succeeded.
std::string error_name(const Call& call)
{
    if (!call.failed)
        return "";
    const int error = static_cast<int>(-call.result);
    const char* explained = nullptr;
    if (const char* restart = restart_error(error, explained))
        return restart;
    return fdcore::error_name(error);
}

} // namespace fdstep
