/*
 * Turns the traced processes' tables into the one frame kept in frame_, reusing its rows from call
 * to call. frame() moves the old tables aside by id, then for each process either rebuilds the
 * table through make_whole or updates single rows through put, and adds the gone rows last. Rows
 * given a mark are noted in flagged_, which the next frame() reads to clear them. The returned
 * reference is to frame_ itself, so the next call overwrites what it shows.
 */
#include "model.h"

#include <algorithm>
#include <iterator>

namespace fdstep {

fdcore::Call call_of(pid_t pid, const Call& call)
{
    fdcore::Call c;
    c.pid = pid;
    c.line = describe(call);
    c.name = call_name(call);
    c.result = call.result;
    c.error = error_name(call);
    return c;
}

// The id is the description's serial whatever the mark, so a gone row keeps it although it is
// filed under another key.
fdcore::Row Model::row_of(const Row& row, fdcore::Mark mark)
{
    const Description& d = *row.desc;
    fdcore::Row r;
    r.label = view_.label(d);
    r.fds = row.fds;
    r.flags = d.flags;
    r.pos = d.pos;
    r.path = d.path;
    r.deleted = d.deleted;
    r.mark = mark;
    r.id = d.serial;
    return r;
}

void Model::make_whole(fdcore::Table& table, const Process& p)
{
    table.whole = true;
    table.touched.clear();
    table.rows.clear();
    std::vector<long long>& flagged = flagged_[p.seen];
    for (const auto& [serial, row] : p.rows) {
        if (!view_.shows(*row.desc))
            continue;
        const bool changed = marked(p, row);
        table.rows.put(serial, row_of(row, changed ? fdcore::Mark::changed : fdcore::Mark::none));
        if (changed)
            flagged.push_back(serial);
    }
}

void Model::put(fdcore::Table& table, const Process& p, long long key)
{
    // Noted before it is known whether the row is shown, so that a removal counts as a difference
    // too.
    table.touched.push_back(key);
    const auto row = p.rows.find(static_cast<long>(key));
    if (row == p.rows.end() || !view_.shows(*row->second.desc)) {
        table.rows.erase(key);
        return;
    }
    const bool changed = marked(p, row->second);
    // A row the call did not mark is as the last frame had it, but for a
    // mark it may lose: a call changes nothing without marking it.
    if (fdcore::Row* kept = changed ? nullptr : table.rows.find(key)) {
        kept->mark = fdcore::Mark::none;
        return;
    }
    // An unmarked row is built here as well when the table holds none under this key.
    table.rows.put(key, row_of(row->second, changed ? fdcore::Mark::changed : fdcore::Mark::none));
    if (changed)
        flagged_[p.seen].push_back(key);
}

fdcore::Frame& Model::frame(const fdcore::Call& call, const Tables& tables)
{
    frame_.call = call;
    frame_.explanation.clear();
    // Tables are moved, not copied, so their rows can be reused. One whose process is no longer
    // listed is not taken back, and goes with this map.
    std::map<long, fdcore::Table> was;
    for (fdcore::Table& table : frame_.tables)
        was.emplace(table.id, std::move(table));
    frame_.tables.clear();
    // Taken aside because put and make_whole fill flagged_ for the new frame while the old lists
    // are still being read. The clear is needed since a moved-from map is not promised to be
    // empty.
    std::map<long, std::vector<long long>> flagged = std::move(flagged_);
    flagged_.clear();
    const std::map<const Process*, std::set<long>> marked_rows = tables.marked_rows();

    for (const Process* process : tables.processes()) {
        const Process& p = *process;
        auto old = was.find(p.seen);
        const bool whole = old == was.end() || p.changed;
        fdcore::Table table = old == was.end() ? fdcore::Table() : std::move(old->second);
        table.id = p.seen;
        table.pids.assign(1, p.pid);
        table.pids.insert(table.pids.end(), p.sharing.begin(), p.sharing.end());
        table.shared = !p.sharing.empty();
        table.cwd = p.cwd;
        if (whole) {
            make_whole(table, p);
        } else {
            table.whole = false;
            table.touched.clear();
            const auto marks = marked_rows.find(process);
            if (marks != marked_rows.end())
                for (long serial : marks->second)
                    put(table, p, serial);
            // The last frame's marked rows, shown unmarked now or gone
            // (unless this call marked them again), and its gone rows,
            // taken out.
            if (auto was_flagged = flagged.find(p.seen); was_flagged != flagged.end())
                for (long long key : was_flagged->second)
                    if (key < fdcore::Rows::gone_from &&
                        (marks == marked_rows.end() || !marks->second.count(static_cast<long>(key))))
                        put(table, p, key);
            // The gone keys are gathered first and erased afterwards, so that the rows are not
            // altered while they are walked. went is where they start in touched: with 3 keys
            // there already and 2 gone rows, entries 3 and 4 are erased.
            const fdcore::Rows& rows = table.rows;
            const size_t went = table.touched.size();
            for (auto row = rows.gone_begin(); row != rows.end(); ++row)
                table.touched.push_back(row.key());
            for (size_t i = went; i < table.touched.size(); ++i)
                table.rows.erase(table.touched[i]);
        }
        // The rows that lost their last descriptor, after the others, in
        // the order they went.
        long long key = fdcore::Rows::gone_from;
        for (const Row& row : p.gone) {
            // Its row as it was, while it had descriptors, is no more.
            if (!whole)
                put(table, p, row.desc->serial);
            if (view_.shows(*row.desc)) {
                table.rows.put(key, row_of(row, fdcore::Mark::gone));
                // If the last frame had a gone row under this key, touched already holds it from
                // the removal above, so a key can appear there twice.
                table.touched.push_back(key);
                flagged_[p.seen].push_back(key);
            }
            // Counted for a hidden row too, so that keys follow the position in p.gone: with the
            // second of three hidden, the keys are gone_from and gone_from + 2.
            ++key;
        }
        frame_.tables.push_back(std::move(table));
    }
    return frame_;
}

// Works on a copy: the model's own frame must keep its empty tables, or their processes would look
// new to the next frame and be made whole again.
fdcore::Frame shown_tables(const fdcore::Frame& frame)
{
    fdcore::Frame shown;
    shown.call = frame.call;
    shown.explanation = frame.explanation;
    std::copy_if(frame.tables.begin(), frame.tables.end(), std::back_inserter(shown.tables),
                 [](const fdcore::Table& t) { return !t.rows.empty(); });
    return shown;
}

} // namespace fdstep
