// Each frame also as a Graphviz graph (fdcore/dot.h), to draw figures from
// a real run with dot -Tsvg: DIR/0001.dot, DIR/0002.dot, ..., in the order
// of the frames.
#pragma once

#include "fdcore/fd.h"
#include "fdcore/frame.h"

#include <string>

namespace fdstep {

class Grapher {
public:
    // dir: the directory the graphs go to.
    Grapher(fdcore::Fd dir, bool follow);

    // false, with errno set, when the graph could not be written.
    bool frame(const fdcore::Frame& frame);
    // The file that frame() writes or last wrote.
    const std::string& name() const { return name_; }
    // After the last frame: the graphs that an earlier, longer run left
    // past it removed, so that the directory holds this run's alone, and
    // the directory let go. false, with errno set, when one cannot be.
    bool finish();

private:
    fdcore::Fd dir_;
    bool follow_;
    long count_ = 0;
    std::string name_;
};

} // namespace fdstep
