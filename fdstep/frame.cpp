#include "frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fdstep {
namespace {

std::string padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string access(unsigned flags)
{
    std::string text;
    switch (flags & O_ACCMODE) {
    case O_RDONLY: text = "read-only"; break;
    case O_WRONLY: text = "write-only"; break;
    default: text = "read-write"; break;
    }
    if (flags & O_APPEND)
        text += ",append";
    if (flags & O_NONBLOCK)
        text += ",nonblock";
    return text;
}

} // namespace

std::string shown_path(const std::string& path, const std::string& cwd)
{
    if (!cwd.empty() && cwd != "/" && path.size() > cwd.size() + 1 &&
        path.compare(0, cwd.size(), cwd) == 0 && path[cwd.size()] == '/')
        return path.substr(cwd.size() + 1);
    return path;
}

Printer::Printer(int out, bool follow) : out_(out), follow_(follow) {}

std::string Printer::row_text(const Process& p, const Row& row) const
{
    const Description& d = *row.desc;
    std::string fds = "fd";
    for (const auto& [fd, cloexec] : row.fds)
        fds += " " + std::to_string(fd) + (cloexec ? "(cloexec)" : "");
    if (row.fds.empty())
        fds += " -";
    return padded(d.label, 3) + padded(fds, 14) + " " + padded(access(d.flags), 11) + " " +
           padded("pos " + std::to_string(d.pos), 9) + " " + shown_path(d.path, p.cwd) + "\n";
}

bool Printer::frame(pid_t pid, const std::string& call, Tables& tables)
{
    buffer_.clear();
    if (follow_)
        buffer_ += "[pid " + std::to_string(pid) + "] ";
    buffer_ += call + "\n";
    for (const auto& [id, p] : tables.processes()) {
        if (follow_)
            buffer_ += "  pid " + std::to_string(id) + "\n";
        for (const auto& [serial, row] : p.rows) {
            const bool changed = row.changed || row.desc->changed || p.changed;
            // A row that nothing touched is the text it was, unmarked.
            if (changed || row.text.empty())
                row.text = "     " + row_text(p, row);
            const size_t at = buffer_.size();
            buffer_ += row.text;
            if (changed)
                buffer_[at + 2] = '>';
        }
        for (const Row& row : p.gone)
            buffer_ += "  -  " + row_text(p, row);
    }
    tables.settle();
    return put(buffer_);
}

bool Printer::line(pid_t pid, const std::string& text)
{
    return put((follow_ ? "[pid " + std::to_string(pid) + "] " : std::string()) + text + "\n");
}

bool Printer::put(const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(out_, text.data() + done, text.size() - done);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace fdstep
