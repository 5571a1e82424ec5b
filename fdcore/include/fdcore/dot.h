// A frame as a Graphviz graph, to draw figures from a real run with dot
// -Tsvg. The descriptors point to the open file descriptions they refer
// to, and those, with their access mode and position, to their files. What
// the call changed is drawn bold; a description that has lost its last
// descriptor, dashed.
#pragma once

#include "fdcore/frame.h"

#include <initializer_list>
#include <string>

namespace fdcore {

// The whole graph of the frame, headed by its call's line; with follow,
// each table's descriptors in a cluster of their process's.
std::string dot_graph(const Frame& frame, bool follow);

// A DOT string: quoted, with the characters that DOT would read as its own
// escaped.
std::string dot_quoted(const std::string& text);
// Lines of a label, each quoted, broken with DOT's own \n.
std::string dot_lines(std::initializer_list<std::string> lines);

} // namespace fdcore
