// The traced command's memory, as fdstep reads it: a call's arguments (a
// path, a buffer, a pipe's two descriptors) and the code an injected call
// is made by. One way for all of it: process_vm_readv, or a word at a time
// through ptrace where that is refused (as a container's profile that
// refuses kcmp refuses process_vm_readv too), the thread being stopped.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fdstep {

// Bytes of the thread's memory from addr, as many as can be had up to n:
// fewer where the mapping ends, none where nothing can be read.
std::string read_memory(pid_t tid, uint64_t addr, size_t n);

// A zero-terminated string there, of max bytes at most, read a page at a
// time so that the end of its mapping does not fail the whole read.
std::string read_string(pid_t tid, uint64_t addr, size_t max = 4096);

} // namespace fdstep
