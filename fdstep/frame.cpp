#include "frame.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace fdstep {

View::View(std::vector<std::string> paths, bool startup)
    : paths_(std::move(paths)), startup_(startup)
{
}

bool View::startup_file(const std::string& path)
{
    // The loader's, the libraries' (and their gconv modules') and the
    // locales' files, as the kernel names them: /lib is /usr/lib on most
    // systems, but not on all, and /usr/share/locale/locale.alias is
    // /etc/locale.alias on some.
    static const char* const places[] = {
        "/etc/ld.so.cache", "/etc/ld.so.preload", "/etc/locale.alias", "/lib/",
        "/lib32/",          "/lib64/",            "/libx32/",          "/usr/lib/",
        "/usr/lib32/",      "/usr/lib64/",        "/usr/libx32/",      "/usr/local/lib/",
        "/usr/share/locale/",
    };
    return std::any_of(std::begin(places), std::end(places), [&](const char* place) {
        const std::string prefix = place;
        return path.compare(0, prefix.size(), prefix) == 0 &&
               (prefix.back() == '/' || path.size() == prefix.size());
    });
}

void View::executed(pid_t pid)
{
    if (startup_)
        starting_.insert(pid);
}

void View::called(const Tables& tables, pid_t pid)
{
    if (!startup_ || !starting_.count(pid))
        return;
    for (const Process* p : tables.processes()) {
        if (p->pid != pid &&
            std::find(p->sharing.begin(), p->sharing.end(), pid) == p->sharing.end())
            continue;
        // A new table (a clone's) is no start-up's.
        bool ends = p->changed;
        std::vector<long> made;
        for (const auto& [serial, row] : p->rows) {
            if (ends || !marked(*p, row) || startups_.count(serial))
                continue;
            if (startup_file(row.desc->path))
                made.push_back(serial);
            else
                ends = true;
        }
        for (const Row& row : p->gone)
            ends = ends || !startups_.count(row.desc->serial);
        if (ends)
            starting_.erase(pid);
        else
            startups_.insert(made.begin(), made.end());
        return;
    }
}

bool View::shows(const Description& d) const
{
    if (startups_.count(d.serial))
        return false;
    if (paths_.empty())
        return true;
    // A file removed while open is named "PATH (deleted)", which is no
    // file of that whole name.
    const std::string deleted = " (deleted)";
    return std::any_of(paths_.begin(), paths_.end(), [&](const std::string& path) {
        return (d.path == path && !d.deleted) ||
               (d.deleted && d.path.size() == path.size() + deleted.size() &&
                d.path.compare(0, path.size(), path) == 0 &&
                d.path.compare(path.size(), deleted.size(), deleted) == 0);
    });
}

const std::string& View::label(const Description& d)
{
    if ((paths_.empty() && !startup_) || d.label == "?")
        return d.label;
    auto [at, made] = labels_.try_emplace(d.serial);
    if (made)
        at->second = fdcore::label_for(static_cast<long>(labels_.size()) - 1);
    return at->second;
}

bool View::changed(const Tables& tables) const
{
    if (paths_.empty() && !startup_)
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

Printer::Printer(int out, bool follow, View& view, bool changes_only)
    : out_(out), follow_(follow), view_(view), changes_only_(changes_only)
{
}


void Printer::measure(const Row& row)
{
    const Description& d = *row.desc;
    // Under -P a row not shown has no label of the view's, and takes none.
    if (!view_.shows(d))
        return;
    if (widths_.fit(view_.label(d), fdcore::descriptors_text(row.fds),
                    fdcore::access_text(d.flags), fdcore::pos_text(d.pos)))
        ++layout_;
}

std::string Printer::row_text(const Process& p, const Row& row)
{
    const Description& d = *row.desc;
    return fdcore::row_text(view_.label(d), fdcore::descriptors_text(row.fds),
                            fdcore::access_text(d.flags), fdcore::pos_text(d.pos),
                            fdcore::shown_file(d.path, p.cwd, d.deleted), widths_);
}

void Printer::remake(Block& block, const Process& p)
{
    block.text.clear();
    block.rows.clear();
    block.layout = layout_;
    for (const auto& [serial, row] : p.rows) {
        if (!view_.shows(*row.desc))
            continue;
        block.rows.emplace_back(serial, block.text.size());
        block.text += "     " + row_text(p, row);
    }
}

void Printer::remake(Block& block, const Process& p, long serial)
{
    auto at = std::lower_bound(block.rows.begin(), block.rows.end(), std::make_pair(serial, size_t{0}));
    const bool there = at != block.rows.end() && at->first == serial;
    auto row = p.rows.find(serial);
    const bool shown = row != p.rows.end() && view_.shows(*row->second.desc);
    if (!there && !shown)
        return;
    const size_t start = at == block.rows.end() ? block.text.size() : at->second;
    const size_t end = !there ? start : at + 1 == block.rows.end() ? block.text.size() : (at + 1)->second;
    const std::string text = shown ? "     " + row_text(p, row->second) : std::string();
    block.text.replace(start, end - start, text);
    if (there && !shown)
        at = block.rows.erase(at);
    else if (!there)
        at = block.rows.insert(at, {serial, start}) + 1;
    else
        ++at;
    // The rows after it move by what its text grew or shrank.
    const long moved = static_cast<long>(text.size()) - static_cast<long>(end - start);
    if (moved)
        for (; at != block.rows.end(); ++at)
            at->second = static_cast<size_t>(static_cast<long>(at->second) + moved);
}

void Printer::cut()
{
    if (buffer_.size() > run_)
        pieces_.push_back({nullptr, run_, buffer_.size() - run_});
    run_ = buffer_.size();
}

void Printer::table(const Process& p, const std::set<long>& changed)
{
    const size_t heading = buffer_.size();
    const size_t pieces = pieces_.size();
    const size_t run = run_;
    if (follow_) {
        buffer_ += "  pid " + std::to_string(p.pid);
        for (pid_t other : p.sharing)
            buffer_ += " " + std::to_string(other);
        buffer_ += p.sharing.empty() ? "\n" : " (one table)\n";
    }
    bool shown = false;
    size_t left_out = 0;
    // The first frame is the table the command starts with: whole.
    if (changes_only_ && frames_ > 1) {
        for (long serial : changed) {
            auto it = p.rows.find(serial);
            if (it == p.rows.end() || !view_.shows(*it->second.desc))
                continue;
            const Row& row = it->second;
            // A row that nothing touched is the text it was, unmarked.
            if (marked(p, row) || row.layout != layout_) {
                row.text = "     " + row_text(p, row);
                row.layout = layout_;
            }
            buffer_ += row.text;
            buffer_[buffer_.size() - row.text.size() + 2] = '>';
            shown = true;
        }
        if (!view_.filters())
            left_out = p.rows.size() - changed.size();
        else
            for (const auto& [serial, row] : p.rows)
                left_out += view_.shows(*row.desc) && !changed.count(serial);
    } else {
        // The text of the rows the last frame showed, with those that
        // changed made anew: the rest of the table costs a copy.
        Block& block = blocks_[p.seen];
        block.frame = frames_;
        if (block.layout != layout_ || p.changed) {
            remake(block, p);
        } else {
            for (long serial : changed)
                remake(block, p, serial);
            for (const Row& row : p.gone)
                remake(block, p, row.desc->serial);
        }
        // Written from where it is kept, marked there for the while.
        cut();
        pieces_.push_back({&block.text, 0, block.text.size()});
        auto mark = [&](size_t offset) {
            char* at = &block.text[offset + 2];
            *at = '>';
            marks_.push_back(at);
        };
        if (p.changed) {
            for (const auto& row : block.rows)
                mark(row.second);
        } else {
            for (long serial : changed) {
                auto row = std::lower_bound(block.rows.begin(), block.rows.end(),
                                            std::make_pair(serial, size_t{0}));
                if (row != block.rows.end() && row->first == serial)
                    mark(row->second);
            }
        }
        shown = !block.rows.empty();
    }
    for (const Row& row : p.gone) {
        if (view_.shows(*row.desc)) {
            buffer_ += "  -  " + row_text(p, row);
            shown = true;
        }
    }
    if (left_out && shown)
        buffer_ += "     ... " + std::to_string(left_out) + " unchanged\n";
    // Under -P, and with -c, a process none of whose rows is shown is left
    // out.
    if (!shown && (view_.filters() || (changes_only_ && frames_ > 1))) {
        buffer_.resize(heading);
        pieces_.resize(pieces);
        run_ = run;
    }
}

bool Printer::frame(pid_t pid, const std::string& call, const Tables& tables,
                    const std::string& explanation)
{
    buffer_.clear();
    pieces_.clear();
    marks_.clear();
    run_ = 0;
    if (follow_)
        buffer_ += "[pid " + std::to_string(pid) + "] ";
    buffer_ += call + "\n";
    if (!explanation.empty())
        buffer_ += "  # " + explanation + "\n";
    const std::vector<const Process*> processes = tables.processes();
    // The rows made anew first: a cell wider than its column widens it, and
    // every row of this frame is then made for the new widths. Found from
    // what the tables marked, so that this costs what changed.
    const std::map<const Process*, std::set<long>> changed = tables.marked_rows();
    for (const auto& [p, serials] : changed)
        for (long serial : serials)
            if (auto row = p->rows.find(serial); row != p->rows.end())
                measure(row->second);
    for (const Process* p : processes)
        for (const Row& row : p->gone)
            measure(row);
    static const std::set<long> none;
    ++frames_;
    for (const Process* p : processes) {
        auto rows = changed.find(p);
        table(*p, rows == changed.end() ? none : rows->second);
    }
    // The texts of the processes that have gone are let go.
    for (auto it = blocks_.begin(); it != blocks_.end();)
        it = it->second.frame == frames_ ? std::next(it) : blocks_.erase(it);
    cut();
    std::vector<iovec> parts;
    parts.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
        const char* from = (piece.block ? piece.block->data() : buffer_.data()) + piece.from;
        if (piece.size)
            parts.push_back({const_cast<char*>(from), piece.size});
    }
    const bool written = write_all(out_, parts);
    const int error = errno;
    for (char* at : marks_)
        *at = ' ';
    errno = error;
    return written;
}

bool Printer::line(pid_t pid, const std::string& text)
{
    return write_all(out_, (follow_ ? "[pid " + std::to_string(pid) + "] " : std::string()) +
                               text + "\n");
}

bool write_all(int fd, std::vector<iovec> parts)
{
    size_t next = 0;
    while (next < parts.size()) {
        const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
        ssize_t n = writev(fd, parts.data() + next, count);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // What was written is passed over, a part written in part cut.
        for (auto done = static_cast<size_t>(n); done > 0;) {
            iovec& part = parts[next];
            const size_t step = std::min(done, part.iov_len);
            part.iov_base = static_cast<char*>(part.iov_base) + step;
            part.iov_len -= step;
            done -= step;
            if (part.iov_len == 0)
                ++next;
        }
        while (next < parts.size() && parts[next].iov_len == 0)
            ++next;
    }
    return true;
}

} // namespace fdstep
