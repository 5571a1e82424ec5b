#include "frame.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fdstep {
namespace {

std::string padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

} // namespace

View::View(std::vector<std::string> paths) : paths_(std::move(paths)) {}

bool View::shows(const Description& d) const
{
    if (paths_.empty())
        return true;
    // A file removed while open is named "PATH (deleted)".
    const std::string deleted = " (deleted)";
    return std::any_of(paths_.begin(), paths_.end(), [&](const std::string& path) {
        return d.path == path ||
               (d.path.size() == path.size() + deleted.size() &&
                d.path.compare(0, path.size(), path) == 0 &&
                d.path.compare(path.size(), deleted.size(), deleted) == 0);
    });
}

const std::string& View::label(const Description& d)
{
    if (paths_.empty() || d.label == "?")
        return d.label;
    auto [at, made] = labels_.try_emplace(d.serial);
    if (made)
        at->second = label_for(static_cast<long>(labels_.size()) - 1);
    return at->second;
}

bool View::changed(const Tables& tables) const
{
    if (paths_.empty())
        return tables.changed();
    if (!tables.changed())
        return false;
    auto shown = [this](const Row& row) { return shows(*row.desc); };
    for (const Process* p : tables.processes()) {
        for (const auto& [serial, row] : p->rows)
            if (marked(*p, row) && shown(row))
                return true;
        if (std::any_of(p->gone.begin(), p->gone.end(), shown))
            return true;
    }
    return false;
}

std::string descriptors_text(const Row& row)
{
    std::string fds = "fd";
    for (const auto& [fd, cloexec] : row.fds)
        fds += " " + std::to_string(fd) + (cloexec ? "(cloexec)" : "");
    if (row.fds.empty())
        fds += " -";
    return fds;
}

std::string access_text(unsigned flags)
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

std::string pos_text(const Description& d)
{
    return "pos " + std::to_string(d.pos);
}

std::string shown_path(const std::string& path, const std::string& cwd)
{
    if (!cwd.empty() && cwd != "/" && path.size() > cwd.size() + 1 &&
        path.compare(0, cwd.size(), cwd) == 0 && path[cwd.size()] == '/')
        return path.substr(cwd.size() + 1);
    return path;
}

Printer::Printer(int out, bool follow, View& view) : out_(out), follow_(follow), view_(view) {}

std::string Printer::row_text(const Process& p, const Row& row)
{
    const Description& d = *row.desc;
    return padded(view_.label(d), 3) + padded(descriptors_text(row), 14) + " " +
           padded(access_text(d.flags), 11) + " " + padded(pos_text(d), 9) + " " +
           shown_path(d.path, p.cwd) + "\n";
}

bool Printer::frame(pid_t pid, const std::string& call, const Tables& tables)
{
    buffer_.clear();
    if (follow_)
        buffer_ += "[pid " + std::to_string(pid) + "] ";
    buffer_ += call + "\n";
    for (const Process* process : tables.processes()) {
        const Process& p = *process;
        const size_t heading = buffer_.size();
        if (follow_)
            buffer_ += "  pid " + std::to_string(p.pid) + "\n";
        bool shown = false;
        for (const auto& [serial, row] : p.rows) {
            if (!view_.shows(*row.desc))
                continue;
            const bool changed = marked(p, row);
            // A row that nothing touched is the text it was, unmarked.
            if (changed || row.text.empty())
                row.text = "     " + row_text(p, row);
            const size_t at = buffer_.size();
            buffer_ += row.text;
            if (changed)
                buffer_[at + 2] = '>';
            shown = true;
        }
        for (const Row& row : p.gone) {
            if (view_.shows(*row.desc)) {
                buffer_ += "  -  " + row_text(p, row);
                shown = true;
            }
        }
        // Under -P, a process none of whose rows is shown is left out.
        if (!shown && view_.filters())
            buffer_.resize(heading);
    }
    return write_all(out_, buffer_);
}

bool Printer::line(pid_t pid, const std::string& text)
{
    return write_all(out_, (follow_ ? "[pid " + std::to_string(pid) + "] " : std::string()) +
                               text + "\n");
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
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
