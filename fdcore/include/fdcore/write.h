// Writing all of a text to a descriptor, as every frame, page, sheet and
// report of fdstep and fdquiz is written: a short write is carried on, a
// signal's interruption retried, and a failure told by errno, so that a
// full disk or a closed pipe is an error and not a cut text.
#pragma once

#include <sys/uio.h>

#include <string>
#include <vector>

namespace fdcore {

// false, with errno set (EIO where write wrote nothing), when it cannot.
bool write_all(int fd, const std::string& text);
// All of parts in turn, with one writev each time.
bool write_all(int fd, std::vector<iovec> parts);

} // namespace fdcore
