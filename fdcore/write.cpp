/*
 * Hands a text to write piece by piece until all of it is taken; an empty text succeeds without a
 * call.
 */
#include "fdcore/write.h"

#include <unistd.h>

#include <cerrno>

namespace fdcore {

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so a stale one would be reported.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace fdcore
