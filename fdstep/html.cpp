#include "html.h"

#include "fdcore/row.h"
#include "page_assets.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace fdstep {
namespace {

// The lines of a frame's text, each without its line break, as views of
// the text: a frame of a thousand rows is not a thousand strings more.
std::vector<std::string_view> lines_of(const std::string& text)
{
    std::vector<std::string_view> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(std::string_view(text).substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// The edits that make the lines after out of those before, as the page
// applies them in order: [at, how many to remove, lines to put there...],
// at counted in the lines after. Between two frames a row or two differ,
// so the common start and end are skipped and the rest is compared by
// Myers' algorithm, which costs little when little differs; past a bound
// the differing middle is replaced whole.
void edits(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
           std::string& json)
{
    size_t start = 0;
    while (start < a.size() && start < b.size() && a[start] == b[start])
        ++start;
    size_t end_a = a.size(), end_b = b.size();
    while (end_a > start && end_b > start && a[end_a - 1] == b[end_b - 1]) {
        --end_a;
        --end_b;
    }
    const long n = static_cast<long>(end_a - start), m = static_cast<long>(end_b - start);
    auto same = [&](long x, long y) { return a[start + x] == b[start + y]; };
    // Which of a's lines are kept, and which of b's are new.
    std::vector<bool> kept_a(n, false), kept_b(m, false);
    const long bound = 64;
    const long max = n + m;
    if (n > 0 && m > 0) {
        bool found = false;
        std::vector<std::vector<long>> trace;
        std::vector<long> v(2 * (bound + 1) + 1, 0);
        const long off = bound + 1;
        for (long d = 0; d <= std::min(bound, max) && !found; ++d) {
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1]))
                             ? v[off + k + 1]
                             : v[off + k - 1] + 1;
                long y = x - k;
                while (x < n && y < m && same(x, y)) {
                    ++x;
                    ++y;
                }
                v[off + k] = x;
                if (x >= n && y >= m) {
                    found = true;
                    break;
                }
            }
            trace.push_back(v);
        }
        if (found) {
            // Back from the end, marking the diagonals: the kept lines.
            long x = n, y = m;
            for (long d = static_cast<long>(trace.size()) - 1; d >= 0 && (x > 0 || y > 0); --d) {
                const long k = x - y;
                long prev_k;
                if (d == 0)
                    prev_k = k;
                else {
                    const std::vector<long>& p = trace[d - 1];
                    prev_k = (k == -d || (k != d && p[off + k - 1] < p[off + k + 1])) ? k + 1
                                                                                      : k - 1;
                }
                const long prev_x = d == 0 ? 0 : trace[d - 1][off + prev_k];
                const long prev_y = prev_x - prev_k;
                while (x > prev_x && y > prev_y) {
                    kept_a[--x] = true;
                    kept_b[--y] = true;
                }
                x = prev_x;
                y = prev_y;
            }
        }
    }
    // Runs of removed and added lines, as edits.
    long x = 0, y = 0;
    bool comma = false;
    while (x < n || y < m) {
        if (x < n && y < m && kept_a[x] && kept_b[y]) {
            ++x;
            ++y;
            continue;
        }
        const long at = y;
        long removed = 0;
        while (x < n && !kept_a[x]) {
            ++x;
            ++removed;
        }
        json += comma ? ",[" : "[";
        comma = true;
        json += std::to_string(start + static_cast<size_t>(at)) + "," + std::to_string(removed);
        while (y < m && !kept_b[y])
            json += "," + json_string(b[start + static_cast<size_t>(y++)]);
        json += "]";
    }
}

} // namespace

Pager::Pager(bool follow, View& view, bool changes_only)
    : follow_(follow), view_(view), memory_(memfd_create("fdstep-page", MFD_CLOEXEC)),
      printer_(memory_, follow, view, changes_only)
{
}

Pager::~Pager()
{
    if (memory_ != -1)
        close(memory_);
}

// What the Printer printed since the last time, taken out of memory.
bool Pager::printed(std::string& text)
{
    const off_t size = lseek(memory_, 0, SEEK_CUR);
    if (size == -1)
        return false;
    text.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = pread(memory_, &text[done], text.size() - done, static_cast<off_t>(done));
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Not truncated: the next frame is written over this one, in pages
    // that stay, and read back as far as it goes.
    return lseek(memory_, 0, SEEK_SET) == 0;
}

int Pager::file_of(const std::string& path, const std::string& shown)
{
    auto [at, made] = files_.try_emplace(path + '\0' + shown, static_cast<int>(files_.size()));
    if (made) {
        // A file is one node in the drawing, whatever name it is shown by.
        auto [same, first] = paths_.try_emplace(path, static_cast<int>(paths_.size()));
        files_json_ += std::string(files_json_.empty() ? "" : ",") + "[" +
                       std::to_string(same->second) + "," + json_string(shown) + "]";
    }
    return at->second;
}

// The rows that differ from the last frame's: new ones, changed ones, and
// the keys of those that are no more. A row that nothing marked is as it
// was, as for the Printer: only the rows the tables marked, and those the
// last frame marked (now shown unmarked, or gone), are looked at, so that a
// frame costs what changed, not the table. Every row is looked at again
// only when the processes, or the directory that names are shown against,
// are not the last frame's.
void Pager::rows(const Tables& tables, std::string& json)
{
    const std::vector<const Process*> processes = tables.processes();
    const std::string cwd = processes.empty() ? std::string() : processes.front()->cwd;
    std::string procs;
    for (const Process* p : processes)
        procs += std::string(procs.empty() ? "" : ",") + "[" + std::to_string(p->seen) + "," +
                 std::to_string(follow_ ? p->pid : 0) + "]";
    const bool whole = procs != procs_ || cwd != cwd_ || count_ == 1;
    std::string set;
    std::string gone;
    std::vector<Flagged> flagged;
    auto id_of = [](long seen, long serial, bool gone_row) {
        // The process, the description, and whether it is the row of one
        // that is gone.
        return (static_cast<unsigned long long>(seen) << 40) ^
               (static_cast<unsigned long long>(serial) << 1) ^ (gone_row ? 1U : 0U);
    };
    auto put = [&](const Process& p, const Row& row, int mark, long order) {
        const bool gone_row = mark == 2;
        auto [at, made] = rows_.try_emplace(id_of(p.seen, row.desc->serial, gone_row));
        at->second.seen = count_;
        if (made)
            at->second.key = json_string(std::to_string(p.seen) + "." +
                                         std::to_string(row.desc->serial) + (gone_row ? "-" : ""));
        if (mark != 0)
            flagged.push_back({p.seen, row.desc->serial, gone_row});
        // An unmarked row that the last frame had unmarked is unchanged.
        if (!made && mark == 0 && at->second.json.back() == '0')
            return;
        const Description& d = *row.desc;
        std::string r = "[" + at->second.key + "," + std::to_string(p.seen) + "," +
                        std::to_string(d.serial) + "," + std::to_string(order) + "," +
                        json_string(view_.label(d)) + ",[";
        bool first = true;
        for (const auto& [fd, cloexec] : row.fds) {
            r += std::string(first ? "" : ",") + "[" + std::to_string(fd) + (cloexec ? ",1]" : "]");
            first = false;
        }
        r += "]," + json_string(fdcore::access_text(d.flags)) + "," + std::to_string(d.pos) + "," +
             std::to_string(file_of(file_key(d), fdcore::shown_file(d.path, cwd, d.deleted))) + "," +
             std::to_string(mark);
        if (!made && at->second.json == r)
            return;
        at->second.json = r;
        set += (set.empty() ? "" : ",") + r + "]";
    };
    auto drop = [&](unsigned long long id) {
        auto at = rows_.find(id);
        if (at != rows_.end() && at->second.seen != count_) {
            gone += (gone.empty() ? "" : ",") + at->second.key;
            rows_.erase(at);
        }
    };
    auto gone_rows = [&](const Process& p) {
        long order = 0;
        for (const Row& row : p.gone) {
            // Its row as it was, while it had descriptors, is no more.
            drop(id_of(p.seen, row.desc->serial, false));
            if (view_.shows(*row.desc))
                put(p, row, 2, order);
            ++order;
        }
    };
    if (whole) {
        for (const Process* process : processes) {
            for (const auto& [serial, row] : process->rows)
                if (view_.shows(*row.desc))
                    put(*process, row, marked(*process, row) ? 1 : 0, serial);
            gone_rows(*process);
        }
        for (auto at = rows_.begin(); at != rows_.end();) {
            if (at->second.seen != count_) {
                gone += (gone.empty() ? "" : ",") + at->second.key;
                at = rows_.erase(at);
            } else {
                ++at;
            }
        }
    } else {
        std::map<const Process*, std::set<long>> looked = tables.marked_rows();
        std::map<long, const Process*> by_seen;
        for (const Process* p : processes)
            by_seen[p->seen] = p;
        for (const Flagged& f : flagged_)
            if (!f.gone && by_seen.count(f.seen))
                looked[by_seen[f.seen]].insert(f.serial);
        for (const auto& [process, serials] : looked) {
            for (long serial : serials) {
                auto row = process->rows.find(serial);
                if (row != process->rows.end() && view_.shows(*row->second.desc))
                    put(*process, row->second, marked(*process, row->second) ? 1 : 0, serial);
                else
                    drop(id_of(process->seen, serial, false));
            }
        }
        // The last frame's gone rows, and its marked rows no more there.
        for (const Flagged& f : flagged_)
            drop(id_of(f.seen, f.serial, f.gone));
        for (const Process* process : processes)
            gone_rows(*process);
    }
    flagged_ = std::move(flagged);
    if (!set.empty())
        json += ",\"s\":[" + set + "]";
    if (!gone.empty())
        json += ",\"x\":[" + gone + "]";
    if (procs != procs_) {
        json += ",\"P\":[" + procs + "]";
        procs_ = procs;
    }
    cwd_ = cwd;
}

bool Pager::frame(pid_t pid, const std::string& call, const Tables& tables,
                  const std::string& explanation)
{
    auto text = std::make_unique<std::string>();
    if (memory_ == -1 || !printer_.frame(pid, call, tables, explanation) || !printed(*text))
        return false;
    flush();
    ++count_;
    std::vector<std::string_view> lines = lines_of(*text);
    // Without -f no pid is shown, and none is kept: the page of a run is
    // the same each time.
    last_ = "{\"c\":" + json_string(call) +
            (follow_ ? ",\"p\":" + std::to_string(pid) : std::string()) +
            (explanation.empty() ? std::string() : ",\"e\":" + json_string(explanation)) +
            ",\"t\":[";
    edits(lines_, lines, last_);
    last_ += "]";
    rows(tables, last_);
    lines_ = std::move(lines);
    text_ = std::move(text); // what lines_ are views of
    return true;
}

bool Pager::line(pid_t pid, const std::string& text)
{
    std::string printed_line;
    if (memory_ == -1 || !printer_.line(pid, text) || !printed(printed_line))
        return false;
    if (count_ > 0) // a line comes after a frame, or is not the page's
        after_ += printed_line;
    return true;
}

// The last frame into the others, with the lines after it.
void Pager::flush()
{
    if (last_.empty())
        return;
    frames_ += (frames_.empty() ? "" : ",\n") + last_;
    if (!after_.empty())
        frames_ += ",\"a\":" + json_string(after_);
    frames_ += "}";
    last_.clear();
    after_.clear();
}

bool Pager::write(int out, const std::string& lang, const std::string& command)
{
    flush();
    // The page says its own size: room for the number is kept, and filled
    // in once the page is whole.
    // Where it is, is counted, not searched for: the command before it
    // may hold as many blanks.
    const std::string room(12, ' ');
    const std::string head = "{\"lang\":" + json_string(lang) +
                             ",\"follow\":" + (follow_ ? "true" : "false") +
                             ",\"command\":" + json_string(command) + ",\"size\":";
    const std::string data =
        head + room + ",\"files\":[" + files_json_ + "],\"frames\":[\n" + frames_ + "]}";
    const std::pair<const char*, std::string> parts[] = {
        {"@LANG@", lang},
        {"@STYLE@", std::string(page_style, sizeof page_style)},
        {"@WORDS@", std::string(page_words, sizeof page_words)},
        {"@RUN@", data},
        {"@SCRIPT@", std::string(page_script, sizeof page_script)},
    };
    const std::string page(page_template, sizeof page_template);
    std::string whole;
    whole.reserve(page.size() + data.size() + sizeof page_script + sizeof page_style +
                  sizeof page_words);
    size_t from = 0;
    size_t size_at = std::string::npos;
    for (const auto& [mark, with] : parts) {
        const size_t at = page.find(mark, from);
        if (at == std::string::npos) {
            errno = EINVAL; // a template without its marks, in this order
            return false;
        }
        whole.append(page, from, at - from);
        if (std::strcmp(mark, "@RUN@") == 0)
            size_at = whole.size() + head.size();
        whole += with;
        from = at + std::strlen(mark);
    }
    whole.append(page, from, std::string::npos);
    const std::string size = std::to_string(whole.size());
    whole.replace(size_at, size.size(), size);
    return write_all(out, whole);
}

} // namespace fdstep
