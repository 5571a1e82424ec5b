// A descriptor that its holder owns: closed when the holder lets go of it,
// on every path out, so that an early return or a failure in between
// leaks none into a traced command or a run's table. Where the close
// itself can fail and that matters (a file just written), close() says so.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace fdcore {

class Fd {
public:
    Fd() = default;
    // Takes fd (-1: none), as an open, a socket or a pipe2 gave it.
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ != -1; }
    // Given up without a close: the caller owns it now.
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held, keeping errno as it was: the error that made a
    // caller let go is the one it tells.
    void reset(int fd = -1)
    {
        if (fd_ != -1) {
            const int error = errno;
            ::close(fd_);
            errno = error;
        }
        fd_ = fd;
    }
    // Closes it now: false, errno set, where close fails.
    bool close() { return ::close(release()) == 0; }

private:
    int fd_ = -1;
};

} // namespace fdcore
