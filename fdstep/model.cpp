#include "model.h"

#include <algorithm>
#include <iterator>

namespace fdstep {
namespace {

fdcore::Row row_of(const Row& row, View& view, fdcore::Mark mark)
{
    const Description& d = *row.desc;
    fdcore::Row r;
    r.label = view.label(d);
    r.fds = row.fds;
    r.flags = d.flags;
    r.pos = d.pos;
    r.path = d.path;
    r.deleted = d.deleted;
    r.mark = mark;
    return r;
}

} // namespace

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

fdcore::Frame frame_of(const fdcore::Call& call, const Tables& tables, View& view)
{
    fdcore::Frame frame;
    frame.call = call;
    for (const Process* process : tables.processes()) {
        const Process& p = *process;
        fdcore::Table table;
        table.pids.push_back(p.pid);
        table.pids.insert(table.pids.end(), p.sharing.begin(), p.sharing.end());
        table.shared = !p.sharing.empty();
        table.cwd = p.cwd;
        table.rows.reserve(p.rows.size() + p.gone.size());
        for (const auto& [serial, row] : p.rows)
            if (view.shows(*row.desc))
                table.rows.push_back(
                    row_of(row, view, marked(p, row) ? fdcore::Mark::changed : fdcore::Mark::none));
        for (const Row& row : p.gone)
            if (view.shows(*row.desc))
                table.rows.push_back(row_of(row, view, fdcore::Mark::gone));
        frame.tables.push_back(std::move(table));
    }
    return frame;
}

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
