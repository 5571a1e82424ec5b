#include "calls.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace fdstep {
namespace {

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

const std::vector<const char*>& names_by_number()
{
    static const std::vector<const char*> names = [] {
        long top = 0;
        for (const auto& call : known_calls)
            top = std::max(top, call.nr);
        std::vector<const char*> v(static_cast<size_t>(top) + 1, nullptr);
        for (const auto& call : known_calls)
            v[static_cast<size_t>(call.nr)] = call.name;
        return v;
    }();
    return names;
}

// The calls that matter to a descriptor table, by name: a name missing
// from this target's headers (arm64 has no open, dup2 or pipe) matches
// nothing.
const std::map<std::string, Effect>& effects()
{
    static const std::map<std::string, Effect> table = {
        {"open", Effect::opens},           {"openat", Effect::opens},
        {"openat2", Effect::opens},        {"creat", Effect::opens},
        {"dup", Effect::opens},            {"socket", Effect::opens},
        {"accept", Effect::opens},         {"accept4", Effect::opens},
        {"eventfd", Effect::opens},        {"eventfd2", Effect::opens},
        {"epoll_create", Effect::opens},   {"epoll_create1", Effect::opens},
        {"memfd_create", Effect::opens},   {"memfd_secret", Effect::opens},
        {"signalfd", Effect::opens},       {"signalfd4", Effect::opens},
        {"timerfd_create", Effect::opens}, {"inotify_init", Effect::opens},
        {"inotify_init1", Effect::opens},  {"fanotify_init", Effect::opens},
        {"userfaultfd", Effect::opens},    {"perf_event_open", Effect::opens},
        {"pidfd_open", Effect::opens},     {"pidfd_getfd", Effect::opens},
        {"open_by_handle_at", Effect::opens}, {"open_tree", Effect::opens},
        {"fsopen", Effect::opens},         {"fsmount", Effect::opens},
        {"fspick", Effect::opens},         {"mq_open", Effect::opens},
        {"io_uring_setup", Effect::opens},
        {"dup2", Effect::replaces},        {"dup3", Effect::replaces},
        {"pipe", Effect::opens_two},       {"pipe2", Effect::opens_two},
        {"socketpair", Effect::opens_two},
        {"close", Effect::closes},
        {"read", Effect::touches},         {"write", Effect::touches},
        {"readv", Effect::touches},        {"writev", Effect::touches},
        {"preadv2", Effect::touches},      {"pwritev2", Effect::touches},
        {"lseek", Effect::touches},        {"_llseek", Effect::touches},
        {"getdents", Effect::touches},     {"getdents64", Effect::touches},
        {"fcntl", Effect::touches},        {"ioctl", Effect::touches},
        {"sendfile", Effect::touches_two}, {"splice", Effect::touches_two},
        {"copy_file_range", Effect::touches_two},
        {"chdir", Effect::chdir},          {"fchdir", Effect::chdir},
        {"execve", Effect::rescan},        {"execveat", Effect::rescan},
        {"close_range", Effect::rescan},   {"recvmsg", Effect::rescan},
        {"recvmmsg", Effect::rescan},
    };
    return table;
}

const std::vector<Effect>& effects_by_number()
{
    static const std::vector<Effect> v = [] {
        std::vector<Effect> by(names_by_number().size(), Effect::none);
        for (const auto& [name, effect] : effects()) {
            long nr = call_number(name);
            if (nr >= 0)
                by[static_cast<size_t>(nr)] = effect;
        }
        return by;
    }();
    return v;
}

// Bytes of the caller's memory, as many as can be had up to n.
std::string peek(pid_t pid, uint64_t addr, size_t n)
{
    std::string bytes(n, '\0');
    iovec local{bytes.data(), n};
    // An address in the other process, never dereferenced here.
    iovec remote{reinterpret_cast<void*>(addr), n}; // NOLINT(performance-no-int-to-ptr)
    ssize_t got = addr ? process_vm_readv(pid, &local, 1, &remote, 1, 0) : -1;
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// A zero-terminated string of the caller's, read a page at a time so that
// the end of its mapping does not fail the whole read.
std::string peek_string(pid_t pid, uint64_t addr, size_t max = 4096)
{
    std::string s;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    while (addr && s.size() < max) {
        const size_t chunk = static_cast<size_t>(page - addr % page);
        std::string part = peek(pid, addr, std::min(chunk, max - s.size()));
        const size_t end = part.find('\0');
        s += part.substr(0, end);
        if (end != std::string::npos || part.size() < chunk)
            break;
        addr += chunk;
    }
    return s;
}

std::string number(int64_t n)
{
    return std::to_string(n);
}

std::string fd(uint64_t arg)
{
    const int value = static_cast<int>(arg);
    return value == AT_FDCWD ? "AT_FDCWD" : std::to_string(value);
}

std::string flag_names(uint64_t value, const std::vector<std::pair<uint64_t, const char*>>& names)
{
    std::string text;
    for (const auto& [bit, name] : names)
        if (bit && (value & bit) == bit) {
            text += (text.empty() ? "" : "|") + std::string(name);
            value &= ~bit;
        }
    if (value || text.empty()) {
        char rest[32];
        std::snprintf(rest, sizeof rest, "%#llo", static_cast<unsigned long long>(value));
        text += (text.empty() ? "" : "|") + std::string(rest);
    }
    return text;
}

#define NAMED(x) {static_cast<uint64_t>(x), #x}

// The C library's O_LARGEFILE is 0 for a 64-bit program, yet the kernel
// sets its own bit on every description that such a program opens, and
// F_SETFL passes it back: named by the kernel's value, as it comes.
#if defined(__aarch64__)
constexpr uint64_t kernel_largefile = 0400000;
#else
constexpr uint64_t kernel_largefile = 0100000;
#endif

std::string open_flags(uint64_t flags)
{
    static const char* const modes[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
    static const std::vector<std::pair<uint64_t, const char*>> names = {
        // O_SYNC before O_DSYNC, whose bit it includes; O_TMPFILE before
        // O_DIRECTORY, likewise.
        NAMED(O_CREAT),     NAMED(O_EXCL),      NAMED(O_NOCTTY),   NAMED(O_TRUNC),
        NAMED(O_APPEND),    NAMED(O_NONBLOCK),  NAMED(O_SYNC),     NAMED(O_DSYNC),
        NAMED(O_ASYNC),     NAMED(O_DIRECT),    {kernel_largefile, "O_LARGEFILE"}, NAMED(O_TMPFILE),
        NAMED(O_DIRECTORY), NAMED(O_NOFOLLOW),  NAMED(O_NOATIME),  NAMED(O_CLOEXEC),
        NAMED(O_PATH),
    };
    std::string text = modes[flags & O_ACCMODE];
    flags &= ~static_cast<uint64_t>(O_ACCMODE);
    if (flags)
        text += "|" + flag_names(flags, names);
    return text;
}

// open takes a mode only when it may create the file.
bool creates(uint64_t flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

std::string mode(uint64_t m)
{
    char text[16];
    std::snprintf(text, sizeof text, "%#04llo", static_cast<unsigned long long>(m));
    return text;
}

std::string whence(uint64_t w)
{
    switch (static_cast<int>(w)) {
    case SEEK_SET: return "SEEK_SET";
    case SEEK_CUR: return "SEEK_CUR";
    case SEEK_END: return "SEEK_END";
    case SEEK_DATA: return "SEEK_DATA";
    case SEEK_HOLE: return "SEEK_HOLE";
    default: return number(static_cast<int>(w));
    }
}

bool fcntl_duplicates(uint64_t cmd)
{
    return cmd == F_DUPFD || cmd == F_DUPFD_CLOEXEC;
}

std::string fcntl_args(const Call& c)
{
    const int cmd = static_cast<int>(c.args[1]);
    const std::string head = fd(c.args[0]) + ", ";
    switch (cmd) {
    case F_DUPFD: return head + "F_DUPFD, " + number(static_cast<int>(c.args[2]));
    case F_DUPFD_CLOEXEC: return head + "F_DUPFD_CLOEXEC, " + number(static_cast<int>(c.args[2]));
    case F_GETFD: return head + "F_GETFD";
    case F_SETFD:
        return head + "F_SETFD, " + (c.args[2] == FD_CLOEXEC ? "FD_CLOEXEC" : number(static_cast<int64_t>(c.args[2])));
    case F_GETFL: return head + "F_GETFL";
    case F_SETFL: return head + "F_SETFL, " + open_flags(c.args[2]);
    default: return head + number(cmd) + ", " + number(static_cast<int64_t>(c.args[2]));
    }
}

// Decoded arguments of the calls a student meets; others as strace -e
// raw would have them.
std::string arguments(const std::string& name, const Call& c)
{
    const auto& a = c.args;
    std::string path = quote(c.path, 4096, false);
    auto count = [](uint64_t n) { return std::to_string(n); };
    auto sfd = [](uint64_t n) { return std::to_string(static_cast<int>(n)); };
    if (name == "open")
        return path + ", " + open_flags(a[1]) + (creates(a[1]) ? ", " + mode(a[2]) : "");
    if (name == "openat")
        return fd(a[0]) + ", " + path + ", " + open_flags(a[2]) +
               (creates(a[2]) ? ", " + mode(a[3]) : "");
    if (name == "creat")
        return path + ", " + mode(a[1]);
    if (name == "dup" || name == "close" || name == "fchdir")
        return sfd(a[0]);
    if (name == "dup2")
        return sfd(a[0]) + ", " + sfd(a[1]);
    if (name == "dup3")
        return sfd(a[0]) + ", " + sfd(a[1]) + ", " + (a[2] ? open_flags(a[2]) : "0");
    if (name == "fcntl")
        return fcntl_args(c);
    if (name == "pipe" || name == "pipe2") {
        std::string fds = c.failed ? "0x" + std::to_string(a[0])
                                   : "[" + std::to_string(c.pair[0]) + ", " + std::to_string(c.pair[1]) + "]";
        return name == "pipe" ? fds : fds + ", " + (a[1] ? open_flags(a[1]) : "0");
    }
    if (name == "socketpair")
        return sfd(a[0]) + ", " + sfd(a[1]) + ", " + sfd(a[2]) + ", [" + std::to_string(c.pair[0]) +
               ", " + std::to_string(c.pair[1]) + "]";
    if (name == "read" || name == "pread64")
        return sfd(a[0]) + ", " + (c.failed ? "0x" + std::to_string(a[1]) : quote(c.got, 32, c.got.size() > 32)) +
               ", " + count(a[2]) + (name == "pread64" ? ", " + number(static_cast<int64_t>(a[3])) : "");
    if (name == "write" || name == "pwrite64")
        return sfd(a[0]) + ", " + quote(c.data, 32, a[2] > 32) + ", " + count(a[2]) +
               (name == "pwrite64" ? ", " + number(static_cast<int64_t>(a[3])) : "");
    if (name == "lseek")
        return sfd(a[0]) + ", " + number(static_cast<int64_t>(a[1])) + ", " + whence(a[2]);
    if (name == "chdir")
        return path;
    if (name == "execve")
        return path + ", " + c.argv + ", envp";
    if (name == "sendfile" || name == "readv" || name == "writev" || name == "getdents64" ||
        name == "ioctl" || name == "socket" || name == "accept" || name == "accept4" ||
        name == "close_range")
        return sfd(a[0]) + ", ...";
    if (name == "fork" || name == "vfork")
        return "";
    return "...";
}

} // namespace

std::string call_name(long nr)
{
    const auto& names = names_by_number();
    if (nr >= 0 && static_cast<size_t>(nr) < names.size() && names[static_cast<size_t>(nr)])
        return names[static_cast<size_t>(nr)];
    return "syscall_" + std::to_string(nr);
}

long call_number(const std::string& name)
{
    const auto* call = std::find_if(std::begin(known_calls), std::end(known_calls),
                                    [&name](const KnownCall& c) { return name == c.name; });
    return call == std::end(known_calls) ? -1 : call->nr;
}

Effect effect_of(const Call& call)
{
    const auto& by = effects_by_number();
    if (call.nr < 0 || static_cast<size_t>(call.nr) >= by.size())
        return Effect::none;
    Effect e = by[static_cast<size_t>(call.nr)];
    // fcntl makes a descriptor only when asked to duplicate one.
    static const long fcntl_nr = call_number("fcntl");
    if (call.nr == fcntl_nr && fcntl_duplicates(call.args[1]))
        return Effect::opens;
    return e;
}

int duplicated(const Call& call)
{
    const std::string name = call_name(call.nr);
    const bool copies = name == "dup" || name == "dup2" || name == "dup3" ||
                        (name == "fcntl" && fcntl_duplicates(call.args[1]));
    return copies ? static_cast<int>(call.args[0]) : -1;
}

void touched(const Call& call, int& first, int& second)
{
    const std::string name = call_name(call.nr);
    // sendfile(out, in, ...); splice and copy_file_range(in, off, out, off, ...).
    first = static_cast<int>(call.args[0]);
    second = static_cast<int>(name == "sendfile" ? call.args[1] : call.args[2]);
}

void read_at_entry(pid_t pid, Call& call)
{
    const std::string name = call_name(call.nr);
    if (name == "open" || name == "creat" || name == "chdir" || name == "execve")
        call.path = peek_string(pid, call.args[0]);
    else if (name == "openat" || name == "openat2")
        call.path = peek_string(pid, call.args[1]);
    if (name == "write" || name == "pwrite64")
        call.data = peek(pid, call.args[1], std::min<uint64_t>(call.args[2], 32));
    if (name == "execve") {
        // The words of the new command line, as strace shows them.
        std::string words = "[";
        for (int i = 0; i < 32; ++i) {
            std::string ptr = peek(pid, call.args[1] + 8 * static_cast<uint64_t>(i), 8);
            uint64_t at = 0;
            if (ptr.size() != 8)
                break;
            std::memcpy(&at, ptr.data(), 8);
            if (!at)
                break;
            words += (i ? ", " : "") + quote(peek_string(pid, at), 32, false);
        }
        call.argv = words + "]";
    }
}

void read_at_exit(pid_t pid, Call& call)
{
    if (call.failed)
        return;
    const std::string name = call_name(call.nr);
    if (name == "read" || name == "pread64") {
        call.got = peek(pid, call.args[1], std::min<uint64_t>(static_cast<uint64_t>(call.result), 33));
    } else if (name == "pipe" || name == "pipe2" || name == "socketpair") {
        std::string pair = peek(pid, call.args[name == "socketpair" ? 3 : 0], sizeof call.pair);
        if (pair.size() == sizeof call.pair)
            std::memcpy(call.pair, pair.data(), sizeof call.pair);
    }
}

std::string describe(const Call& call)
{
    const std::string name = call_name(call.nr);
    std::string text = name + "(" + arguments(name, call) + ") = ";
    if (!call.failed) {
        // The flags that F_GETFL and F_GETFD return, named as strace names
        // them.
        const bool fcntl = name == "fcntl" || name == "fcntl64";
        char hex[24];
        std::snprintf(hex, sizeof hex, "%#llx", static_cast<unsigned long long>(call.result));
        if (fcntl && call.args[1] == F_GETFL)
            return text + hex + " (flags " + open_flags(static_cast<uint64_t>(call.result)) + ")";
        if (fcntl && call.args[1] == F_GETFD && call.result == FD_CLOEXEC)
            return text + hex + " (flags FD_CLOEXEC)";
        return text + number(call.result);
    }
    const int error = static_cast<int>(-call.result);
    const char* ename = strerrorname_np(error);
    return text + "-1 " + (ename ? ename : "E" + number(error)) + " (" + std::strerror(error) + ")";
}

std::string quote(const std::string& bytes, size_t max, bool cut)
{
    std::string q = "\"";
    for (size_t i = 0; i < bytes.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': q += "\\n"; break;
        case '\t': q += "\\t"; break;
        case '\r': q += "\\r"; break;
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                q += static_cast<char>(c);
            } else {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\%o", c);
                q += esc;
            }
        }
    }
    q += "\"";
    return cut || bytes.size() > max ? q + "..." : q;
}

} // namespace fdstep
