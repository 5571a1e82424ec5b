// The pieces of a call's line, as fdstep shows every call it traces and
// fdquiz the call of the frame after an answer, so that the two show a
// call alike:
//
//   openat(AT_FDCWD, "new", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3
//   write(3, "ab\n", 3) = 3
//   close(9) = -1 EBADF (Bad file descriptor)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fdcore {

// Bytes as a C string literal: \n \t \r \v \f \" \\ by name, any other byte
// that is not printable ASCII in octal, as short as it can be unless an
// octal digit follows that a reader would take as part of it ("\0", but
// "\0001"). Only the first max bytes are shown; "..." after the closing
// quote says that more went unshown, as it does where cut says so (bytes
// that were only read in part).
std::string quoted(const std::string& bytes, size_t max = static_cast<size_t>(-1), bool cut = false);
// A byte in octal after a backslash, as quoted writes it.
void append_octal(std::string& text, unsigned char byte, bool digit_follows);

// The kernel's bit for a large file, which the C library's O_LARGEFILE
// (0 for a 64-bit program) does not name, yet which the kernel sets on
// every description such a program opens, and F_GETFL gives back.
#if defined(__aarch64__)
constexpr uint64_t kernel_largefile = 0400000;
#else
constexpr uint64_t kernel_largefile = 0100000;
#endif

// The names of the bits set in value, joined by "|", the bits no name has
// in octal after them; "0" for none.
std::string flag_names(uint64_t value, const std::vector<std::pair<uint64_t, const char*>>& names);
// open's access mode and status flags: "O_WRONLY|O_CREAT|O_TRUNC".
std::string open_flags(uint64_t flags);
// The flags alone, with no access mode (dup3, pipe2): "O_CLOEXEC", or "0".
std::string status_flags(uint64_t flags);
// Whether open takes a mode with these flags: only when it may create the
// file.
bool creates(uint64_t flags);
// A file's mode: "0644".
std::string file_mode(uint64_t mode);
// lseek's whence: "SEEK_SET", ..., or the number.
std::string whence_name(int whence);

// The name of an error ("EBADF"), or "E" and its number for one without a
// name.
std::string error_name(int error);
// What the error means, in English whatever the locale, as the C library
// says it: "Bad file descriptor".
std::string error_text(int error);
// The result part of a line: " = 3", or " = -1 EBADF (Bad file
// descriptor)" where error is not 0.
std::string result_part(long long result, int error);

} // namespace fdcore
