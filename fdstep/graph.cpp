#include "graph.h"

#include "fdcore/row.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <initializer_list>

namespace fdstep {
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

Grapher::Grapher(int dir, bool follow, View& view) : dir_(dir), follow_(follow), view_(view) {}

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

bool Grapher::frame(const std::string& call, const Tables& tables)
{
    char file[32];
    std::snprintf(file, sizeof file, "%04ld.dot", ++count_);
    name_ = file;

    Drawing g;
    // Files are shown as the first process's table shows them.
    const std::vector<const Process*> processes = tables.processes();
    const std::string cwd = processes.empty() ? std::string() : processes.front()->cwd;
    auto description = [&](const Description& d, bool changed, bool gone) {
        std::string id = dot_quoted("d" + std::to_string(d.serial));
        if (!g.drawn.insert(d.serial).second)
            return id;
        g.descriptions += "        " + id + " [label=" +
                          dot_lines({view_.label(d), fdcore::access_text(d.flags),
                                     fdcore::pos_text(d.pos)}) +
                          style(changed, gone) + "];\n";
        auto [at, made] = g.ids.try_emplace(file_key(d));
        if (made) {
            at->second = dot_quoted("f" + std::to_string(g.ids.size()));
            g.files += "        " + at->second +
                       " [label=" + dot_quoted(fdcore::shown_file(d.path, cwd, d.deleted)) +
                       ", shape=note, style=solid];\n";
        }
        g.edges += "    " + id + " -> " + at->second + ";\n";
        return id;
    };

    for (const Process* process : processes) {
        const Process& p = *process;
        const pid_t pid = p.pid;
        const std::string prefix = follow_ ? std::to_string(pid) + ":" : "";
        // The descriptors in number order, whichever description each
        // refers to: after a close and a new open, 0 may come last of its
        // descriptions.
        std::map<int, std::string> nodes;
        std::string first; // a descriptor of the process
        for (const auto& [serial, row] : p.rows) {
            if (!view_.shows(*row.desc))
                continue;
            const bool changed = marked(p, row);
            const std::string desc = description(*row.desc, changed, false);
            for (const auto& [fd, cloexec] : row.fds) {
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
        for (const Row& row : p.gone) {
            if (!view_.shows(*row.desc))
                continue;
            const std::string desc = description(*row.desc, false, true);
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
                       dot_quoted(follow_ ? "pid " + std::to_string(pid) : "descriptors") + ";\n";
        for (const auto& [fd, node] : nodes)
            g.processes += node;
        g.processes += "    }\n";
    }

    std::string text = "digraph frame {\n";
    text += std::string("    graph [rankdir=LR, fontname=\"") + font +
            "\", labelloc=t, labeljust=l, label=" + dot_quoted(call) + "];\n";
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

    // A graph of an earlier run is replaced by a new file, not truncated:
    // ext4 writes a truncated file's blocks out at its close, which made a
    // second run ten times slower than the first.
    if (unlinkat(dir_, file, 0) == -1 && errno != ENOENT)
        return false;
    const int out = openat(dir_, file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out == -1)
        return false;
    const bool written = write_all(out, text);
    const int error = errno;
    if (close(out) == -1 && written)
        return false;
    errno = error;
    return written;
}

} // namespace fdstep
