#include "fdcore/page.h"

#include "fdcore/json.h"
#include "fdcore/row.h"

#include <algorithm>
#include <set>

namespace fdcore {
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

PageFrames::PageFrames(bool follow, bool changes_only, bool filtered)
    : follow_(follow), text_frames_(follow, changes_only, filtered)
{
}

int PageFrames::file_of(const std::string& path, const std::string& shown)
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
// the keys of those that are no more. Only the rows the frame touched are
// looked at, and those the last frame marked (now shown unmarked, or gone),
// so that a frame costs what changed, not the table. Every row is looked
// at again only when the tables, or the directory that names are shown
// against, are not the last frame's.
void PageFrames::rows(const Frame& frame, std::string& json)
{
    const std::string cwd = frame.tables.empty() ? std::string() : frame.tables.front().cwd;
    std::string procs;
    for (const Table& t : frame.tables)
        procs += std::string(procs.empty() ? "" : ",") + "[" + std::to_string(t.id) + "," +
                 std::to_string(follow_ && !t.pids.empty() ? t.pids.front() : 0) + "]";
    const bool whole = procs != procs_ || cwd != cwd_ || count_ == 1;
    std::string set;
    std::string gone;
    std::vector<Flagged> flagged;
    auto id_of = [](long table, long id, bool gone_row) {
        // The table, the description, and whether it is the row of one
        // that is gone.
        return (static_cast<unsigned long long>(table) << 40) ^
               (static_cast<unsigned long long>(id) << 1) ^ (gone_row ? 1U : 0U);
    };
    auto put = [&](const Table& t, const Row& row, int mark, long long order) {
        const bool gone_row = mark == 2;
        auto [at, made] = rows_.try_emplace(id_of(t.id, row.id, gone_row));
        at->second.seen = count_;
        if (made)
            at->second.key = json_string(std::to_string(t.id) + "." + std::to_string(row.id) +
                                         (gone_row ? "-" : ""));
        if (mark != 0)
            flagged.push_back({t.id, row.id, gone_row});
        // An unmarked row that the last frame had unmarked is unchanged.
        if (!made && mark == 0 && at->second.json.back() == '0')
            return;
        std::string r = "[" + at->second.key + "," + std::to_string(t.id) + "," +
                        std::to_string(row.id) + "," + std::to_string(order) + "," +
                        json_string(row.label) + ",[";
        bool first = true;
        for (const auto& [fd, cloexec] : row.fds) {
            r += std::string(first ? "" : ",") + "[" + std::to_string(fd) + (cloexec ? ",1]" : "]");
            first = false;
        }
        r += "]," + json_string(access_text(row.flags)) + "," + std::to_string(row.pos) + "," +
             std::to_string(file_of(file_key(row), shown_file(row.path, cwd, row.deleted))) + "," +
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
    auto mark_of = [](const Row& row) { return row.mark == Mark::changed ? 1 : 0; };
    auto gone_rows = [&](const Table& t) {
        for (auto row = t.rows.gone_begin(); row != t.rows.end(); ++row) {
            // Its row as it was, while it had descriptors, is no more.
            drop(id_of(t.id, row->id, false));
            put(t, *row, 2, row.key() - Rows::gone_from);
        }
    };
    if (whole) {
        for (const Table& t : frame.tables) {
            for (auto row = t.rows.begin(); row != t.rows.gone_begin(); ++row)
                put(t, *row, mark_of(*row), row.key());
            gone_rows(t);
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
        for (const Table& t : frame.tables) {
            // The rows it touched, but those that have gone, whose rows
            // are looked at with the gone ones.
            std::set<long long> keys;
            if (t.whole)
                for (auto row = t.rows.begin(); row != t.rows.gone_begin(); ++row)
                    keys.insert(row.key());
            for (long long key : t.touched)
                if (key < Rows::gone_from)
                    keys.insert(key);
            for (auto row = t.rows.gone_begin(); row != t.rows.end(); ++row)
                keys.erase(row->id);
            for (long long key : keys) {
                if (const Row* row = t.rows.find(key))
                    put(t, *row, mark_of(*row), key);
                else
                    drop(id_of(t.id, static_cast<long>(key), false));
            }
        }
        // The last frame's gone rows, and its marked rows no more there.
        for (const Flagged& f : flagged_)
            drop(id_of(f.table, f.id, f.gone));
        for (const Table& t : frame.tables)
            gone_rows(t);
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

void PageFrames::frame(const Frame& frame)
{
    auto text = std::make_unique<std::string>();
    for (const iovec& part : text_frames_.frame(frame))
        text->append(static_cast<const char*>(part.iov_base), part.iov_len);
    flush();
    ++count_;
    std::vector<std::string_view> lines = lines_of(*text);
    // Without follow no pid is shown, and none is kept: the page of a run
    // is the same each time.
    const std::string& explanation = frame.explanation;
    last_ = "{\"c\":" + json_string(frame.call.line) +
            (follow_ ? ",\"p\":" + std::to_string(frame.call.pid) : std::string()) +
            (explanation.empty() ? std::string() : ",\"e\":" + json_string(explanation)) +
            ",\"t\":[";
    edits(lines_, lines, last_);
    last_ += "]";
    rows(frame, last_);
    lines_ = std::move(lines);
    text_ = std::move(text); // what lines_ are views of
}

void PageFrames::line(pid_t pid, const std::string& text)
{
    if (count_ > 0) // a line comes after a frame, or is not the page's
        after_ += text_frames_.line(pid, text);
}

// The last frame into the others, with the lines after it.
void PageFrames::flush()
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

const std::string& PageFrames::frames()
{
    flush();
    return frames_;
}

} // namespace fdcore
