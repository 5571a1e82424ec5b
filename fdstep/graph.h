// Each frame also as a Graphviz graph, to draw figures from a real run
// with dot -Tsvg: DIR/0001.dot, DIR/0002.dot, ..., in the order of the
// frames. The descriptors point to the open file descriptions they refer
// to, and those, with their access mode and position, to their files. What
// the call changed is drawn bold; a description that has lost its last
// descriptor, dashed.
#pragma once

#include "frame.h"

#include <string>
#include <initializer_list>

namespace fdstep {

class Grapher {
public:
    // dir: a descriptor of the directory the graphs go to.
    Grapher(int dir, bool follow, View& view);

    // false, with errno set, when the graph could not be written.
    bool frame(const std::string& call, const Tables& tables);
    // The file that frame() writes or last wrote.
    const std::string& name() const { return name_; }
    // After the last frame: the graphs that an earlier, longer run left
    // past it removed, so that the directory holds this run's alone. false,
    // with errno set, when one cannot be.
    bool finish();

private:
    int dir_;
    bool follow_;
    View& view_;
    long count_ = 0;
    std::string name_;
};

// A DOT string: quoted, with the characters that DOT would read as its own
// escaped.
std::string dot_quoted(const std::string& text);
// Lines of a label, each quoted, broken with DOT's own \n.
std::string dot_lines(std::initializer_list<std::string> lines);

} // namespace fdstep
