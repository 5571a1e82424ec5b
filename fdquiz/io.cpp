#include "io.h"

#include "i18n.h"

#include "fdcore/write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fdquiz {
using fdcore::write_all;

bool out(const std::string& text)
{
    return write_all(STDOUT_FILENO, text);
}

void warn(const std::string& message)
{
    // Nowhere else to tell it if this fails.
    (void)write_all(STDERR_FILENO, "fdquiz: " + message + "\n");
}

bool read_file(const std::string& path, std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == -1 && errno == EINTR)
            continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool read_answer_file(const std::string& path, std::string& bytes, std::string& error)
{
    constexpr off_t limit = 1 << 20;
    // O_NONBLOCK, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1) {
        error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
        return false;
    }
    struct stat st {};
    bool done = false;
    if (fstat(fd, &st) == -1) {
        error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
    } else if (!S_ISREG(st.st_mode)) {
        error = format(_("%1 is not a regular file"), {path});
    } else if (st.st_size > limit) {
        error = format(_("%1 is larger than 1 MB: no answer file is"), {path});
    } else {
        bytes.clear();
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == -1 && errno == EINTR)
                continue;
            if (n < 0) {
                error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
                break;
            }
            if (n == 0) {
                done = true;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
            // It may grow while it is read.
            if (bytes.size() > static_cast<size_t>(limit)) {
                error = format(_("%1 is larger than 1 MB: no answer file is"), {path});
                break;
            }
        }
    }
    ::close(fd);
    return done;
}

bool write_file_atomically(const std::string& path, const std::string& bytes, std::string& error)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = dir + "/." + name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd == -1) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    // The mode a new file would get, not mkstemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    bool done = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
    const int saved = errno;
    if (::close(fd) == -1 && done) {
        done = false;
    } else {
        errno = saved;
    }
    if (done && rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    error = path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
}

} // namespace fdquiz
