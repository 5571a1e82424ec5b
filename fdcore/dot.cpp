#include "fdcore/dot.h"

#include "fdcore/row.h"

#include <cstdio>
#include <map>
#include <set>

namespace fdcore {
namespace {

// One font for every figure, one that has Cyrillic letters too, so that a
// graph renders the same wherever that font is installed.
const char font[] = "DejaVu Sans";

// The characters that DOT would read as its own, escaped.
std::string escaped(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Shown as the octal escape it is, not taken as a line break.
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

const char* style(bool changed, bool gone)
{
    if (gone)
        return ", style=\"rounded,dashed\"";
    return changed ? ", style=\"rounded,bold\"" : "";
}

// A graph's three columns, as DOT text: the descriptors, a cluster for each
// process; the descriptions; the files. The edges follow them.
struct Drawing {
    std::string processes;
    std::string descriptions;
    std::string files;
    std::string edges;
    std::set<long> drawn;                   // descriptions, by serial
    std::map<std::string, std::string> ids; // files, by path
};

} // namespace

std::string dot_quoted(const std::string& text)
{
    return "\"" + escaped(text) + "\"";
}

std::string dot_lines(std::initializer_list<std::string> lines)
{
    std::string joined = "\"";
    bool first = true;
    for (const std::string& line : lines) {
        joined += (first ? "" : "\\n") + escaped(line);
        first = false;
    }
    return joined + "\"";
}

std::string dot_graph(const Frame& frame, bool follow)
{
    Drawing g;
    // Files are shown as the first table shows them.
    const std::string cwd = frame.tables.empty() ? std::string() : frame.tables.front().cwd;
    auto description = [&](const Row& d, bool changed, bool gone) {
        std::string id = dot_quoted("d" + std::to_string(d.id));
        if (!g.drawn.insert(d.id).second)
            return id;
        g.descriptions += "        " + id + " [label=" +
                          dot_lines({d.label, access_text(d.flags), pos_text(d.pos)}) +
                          style(changed, gone) + "];\n";
        auto [at, made] = g.ids.try_emplace(file_key(d));
        if (made) {
            at->second = dot_quoted("f" + std::to_string(g.ids.size()));
            g.files += "        " + at->second +
                       " [label=" + dot_quoted(shown_file(d.path, cwd, d.deleted)) +
                       ", shape=note, style=solid];\n";
        }
        g.edges += "    " + id + " -> " + at->second + ";\n";
        return id;
    };

    for (const Table& table : frame.tables) {
        const pid_t pid = table.pids.empty() ? 0 : table.pids.front();
        const std::string prefix = follow ? std::to_string(pid) + ":" : "";
        // The descriptors in number order, whichever description each
        // refers to: after a close and a new open, 0 may come last of its
        // descriptions.
        std::map<int, std::string> nodes;
        std::string first; // a descriptor of the process
        const auto gone = table.rows.gone_begin();
        for (auto row = table.rows.begin(); row != gone; ++row) {
            const bool changed = row->mark == Mark::changed;
            const std::string desc = description(*row, changed, false);
            for (const auto& [fd, cloexec] : row->fds) {
                const std::string id = dot_quoted(prefix + std::to_string(fd));
                if (first.empty())
                    first = id;
                nodes[fd] = "        " + id + " [label=" +
                            dot_quoted(std::to_string(fd) + (cloexec ? " (cloexec)" : "")) +
                            style(changed, false) + "];\n";
                g.edges += "    " + id + " -> ";
                g.edges += desc;
                g.edges += changed ? " [style=bold];\n" : ";\n";
            }
        }
        for (auto row = gone; row != table.rows.end(); ++row) {
            const std::string desc = description(*row, false, true);
            // Without a descriptor it would drift into the first column.
            if (!first.empty()) {
                g.edges += "    " + first + " -> ";
                g.edges += desc + " [style=invis];\n";
            }
        }
        if (nodes.empty())
            continue;
        g.processes += "    subgraph " + dot_quoted("cluster " + prefix + "descriptors") +
                       " {\n        label=" +
                       dot_quoted(follow ? "pid " + std::to_string(pid) : "descriptors") + ";\n";
        for (const auto& [fd, node] : nodes)
            g.processes += node;
        g.processes += "    }\n";
    }

    std::string text = "digraph frame {\n";
    text += std::string("    graph [rankdir=LR, fontname=\"") + font +
            "\", labelloc=t, labeljust=l, label=" + dot_quoted(frame.call.line) + "];\n";
    text += std::string("    node [fontname=\"") + font + "\", shape=box, style=rounded];\n";
    text += "    edge [arrowsize=0.7];\n";
    text += g.processes;
    if (!g.descriptions.empty())
        text += "    subgraph \"cluster descriptions\" {\n"
                "        label=\"open file descriptions\";\n" +
                g.descriptions + "    }\n";
    if (!g.files.empty())
        text += "    subgraph \"cluster files\" {\n        label=\"files\";\n" + g.files + "    }\n";
    text += g.edges;
    // What bold and dashed mean, in the picture itself, for a figure that
    // is seen without the text around it; right of the files, out of the
    // way of the edges.
    text += "    subgraph \"cluster legend\" {\n"
            "        label=\"legend\";\n"
            "        node [fontsize=10];\n"
            "        \"legend changed\" [label=\"changed by the call\", style=\"rounded,bold\"];\n"
            "        \"legend gone\" [label=\"no descriptor left\", style=\"rounded,dashed\"];\n"
            "    }\n";
    for (const auto& [path, id] : g.ids)
        if (id == dot_quoted("f1"))
            text += "    " + id + " -> \"legend changed\" [style=invis];\n";
    text += "}\n";
    return text;

}

} // namespace fdcore
