#include "fdcore/write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace fdcore {

bool write_all(int fd, const std::string& text)
{
    return write_all(fd, {iovec{const_cast<char*>(text.data()), text.size()}});
}

bool write_all(int fd, std::vector<iovec> parts)
{
    size_t next = 0;
    for (;;) {
        // An empty part is passed over: writev of nothing but them writes 0.
        while (next < parts.size() && parts[next].iov_len == 0)
            ++next;
        if (next == parts.size())
            return true;
        const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
        ssize_t n = writev(fd, parts.data() + next, count);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // What was written is passed over, a part written in part cut.
        for (auto done = static_cast<size_t>(n); done > 0;) {
            iovec& part = parts[next];
            const size_t step = std::min(done, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + step;
            part.iov_len -= step;
            done -= step;
            if (part.iov_len == 0)
                ++next;
        }
    }
}

} // namespace fdcore
