/*
 * Reads bytes and zero-terminated strings out of another process. read_string asks read_memory for
 * one piece per page; read_memory copies with process_vm_readv and turns to ptrace, word by word,
 * when that answers EPERM or ENOSYS. Failure shows as fewer bytes or none, not as an error code.
 */
#include "memory.h"

#include <sys/ptrace.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fdstep {
namespace {

std::string read_words(pid_t tid, uint64_t addr, size_t n)
{
    std::string words;
    const uint64_t word = sizeof(long);
    for (uint64_t at = addr - addr % word; at < addr + n; at += word) {
        // The word read is the return value, so -1 may be plain data: only an errno cleared
        // beforehand tells it from a failure.
        errno = 0;
        const long w = ptrace(PTRACE_PEEKDATA, tid, reinterpret_cast<void*>(at), nullptr); // NOLINT(performance-no-int-to-ptr)
        if (w == -1 && errno)
            break;
        char part[sizeof w];
        std::memcpy(part, &w, sizeof w);
        words.append(part, sizeof w);
    }
    // Reading began at the word boundary at or below addr: for 0x1003 and 8-byte words, at 0x1000,
    // so 3 bytes are dropped.
    const size_t skip = static_cast<size_t>(addr % word);
    return words.size() > skip ? words.substr(skip, n) : std::string();
}

} // namespace

std::string read_memory(pid_t tid, uint64_t addr, size_t n)
{
    if (!addr || !n)
        return std::string();
    std::string bytes(n, '\0');
    iovec local{bytes.data(), n};
    // An address in the other process, never dereferenced here.
    iovec remote{reinterpret_cast<void*>(addr), n}; // NOLINT(performance-no-int-to-ptr)
    const ssize_t got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got == -1 && (errno == EPERM || errno == ENOSYS))
        return read_words(tid, addr, n);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

std::string read_string(pid_t tid, uint64_t addr, size_t max)
{
    std::string s;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    while (addr && s.size() < max) {
        // Up to the page's end: with 4096-byte pages, addr 0x1ff0 gives 16 bytes first, then whole
        // pages.
        const size_t chunk = static_cast<size_t>(page - addr % page);
        std::string part = read_memory(tid, addr, std::min(chunk, max - s.size()));
        const size_t end = part.find('\0');
        s += part.substr(0, end);
        if (end != std::string::npos || part.size() < chunk)
            break;
        addr += chunk;
    }
    return s;
}

} // namespace fdstep
