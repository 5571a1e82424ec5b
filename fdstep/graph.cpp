#include "graph.h"

#include "fdcore/dot.h"
#include "fdcore/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace fdstep {

Grapher::Grapher(fdcore::Fd dir, bool follow) : dir_(std::move(dir)), follow_(follow) {}

bool Grapher::finish()
{
    // An earlier run's graphs are numbered from 0001 without a gap, as
    // this run's are.
    if (!dir_)
        return true; // finished already
    long n = count_;
    char file[32];
    do
        std::snprintf(file, sizeof file, "%04ld.dot", ++n);
    while (unlinkat(dir_.get(), file, 0) == 0);
    const bool removed = errno == ENOENT;
    dir_.reset();
    return removed;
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
    if (unlinkat(dir_.get(), file, 0) == -1 && errno != ENOENT)
        return false;
    fdcore::Fd out(openat(dir_.get(), file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    return out && fdcore::write_all(out.get(), text) && out.close();
}

} // namespace fdstep
