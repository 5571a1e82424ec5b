// Each frame also as a Graphviz graph (fdcore/dot.h), to draw figures from
// a real run with dot -Tsvg: DIR/0001.dot, DIR/0002.dot, ..., in the order
// of the frames.
#pragma once

#include "fdcore/frame.h"

#include <string>

namespace fdstep {

class Grapher {
public:
    // dir: a descriptor of the directory the graphs go to.
    Grapher(int dir, bool follow);

    // false, with errno set, when the graph could not be written.
    bool frame(const fdcore::Frame& frame);
    // The file that frame() writes or last wrote.
    const std::string& name() const { return name_; }
    // After the last frame: the graphs that an earlier, longer run left
    // past it removed, so that the directory holds this run's alone. false,
    // with errno set, when one cannot be.
    bool finish();

private:
    int dir_;
    bool follow_;
    long count_ = 0;
    std::string name_;
};

} // namespace fdstep
