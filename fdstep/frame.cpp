#include "frame.h"

#include "fdcore/row.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fdstep {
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
        at->second = fdcore::label_for(static_cast<long>(labels_.size()) - 1);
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

Printer::Printer(int out, bool follow, View& view) : out_(out), follow_(follow), view_(view) {}

std::string Printer::row_text(const Process& p, const Row& row)
{
    const Description& d = *row.desc;
    return fdcore::row_text(view_.label(d), fdcore::descriptors_text(row.fds),
                            fdcore::access_text(d.flags), fdcore::pos_text(d.pos),
                            fdcore::shown_path(d.path, p.cwd));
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
