#include "graph.h"

#include "fdcore/dot.h"
#include "fdcore/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fdstep {

Grapher::Grapher(int dir, bool follow) : dir_(dir), follow_(follow) {}

bool Grapher::finish()
{
    // An earlier run's graphs are numbered from 0001 without a gap, as
    // this run's are.
    for (long n = count_ + 1;; ++n) {
        char file[32];
        std::snprintf(file, sizeof file, "%04ld.dot", n);
        if (unlinkat(dir_, file, 0) == -1)
            return errno == ENOENT;
    }
}

bool Grapher::frame(const fdcore::Frame& frame)
{
    char file[32];
    std::snprintf(file, sizeof file, "%04ld.dot", ++count_);
    name_ = file;
    const std::string text = fdcore::dot_graph(frame, follow_);

    // A graph of an earlier run is replaced by a new file, not truncated:
    // ext4 writes a truncated file's blocks out at its close, which made a
    // second run ten times slower than the first.
    if (unlinkat(dir_, file, 0) == -1 && errno != ENOENT)
        return false;
    const int out = openat(dir_, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out == -1)
        return false;
    const bool written = fdcore::write_all(out, text);
    const int error = errno;
    if (close(out) == -1 && written)
        return false;
    errno = error;
    return written;
}

} // namespace fdstep
