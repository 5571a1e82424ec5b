#include "fdcore/text.h"

#include <algorithm>
#include <iterator>

namespace fdcore {

TextFrames::TextFrames(bool follow, bool changes_only, bool filtered)
    : follow_(follow), changes_only_(changes_only), filtered_(filtered)
{
}

std::string TextFrames::row_text(const Table& table, const Row& row) const
{
    return fdcore::row_text(row.label, descriptors_text(row.fds), access_text(row.flags),
                            pos_text(row.pos), shown_file(row.path, table.cwd, row.deleted), widths_);
}

void TextFrames::measure(const Row& row)
{
    if (widths_.fit(row.label, descriptors_text(row.fds), access_text(row.flags), pos_text(row.pos)))
        ++layout_;
}

void TextFrames::remake(Kept& kept, const Table& table)
{
    kept.runs.clear();
    kept.layout = layout_;
    for (auto row = table.rows.begin(); row != table.rows.gone_begin(); ++row) {
        if (kept.runs.empty() || kept.runs.back().rows.size() == most_rows)
            kept.runs.emplace_back();
        Run& run = kept.runs.back();
        run.rows.emplace_back(row.key(), run.text.size());
        run.text += "     " + row_text(table, *row);
    }
}

size_t TextFrames::run_of(const Kept& kept, long long key)
{
    // The last run that starts at key or before it.
    auto after = std::upper_bound(kept.runs.begin(), kept.runs.end(), key,
                                  [](long long k, const Run& run) { return k < run.rows.front().first; });
    return after == kept.runs.begin() ? 0 : static_cast<size_t>(after - kept.runs.begin()) - 1;
}

void TextFrames::remake(Kept& kept, const Table& table, long long key)
{
    const Row* row = key < Rows::gone_from ? table.rows.find(key) : nullptr;
    if (kept.runs.empty() && !row)
        return;
    const size_t r = kept.runs.empty() ? 0 : run_of(kept, key);
    if (kept.runs.empty())
        kept.runs.emplace_back();
    Run& run = kept.runs[r];
    auto at = std::lower_bound(run.rows.begin(), run.rows.end(), std::make_pair(key, size_t{0}));
    const bool there = at != run.rows.end() && at->first == key;
    if (!there && !row)
        return;
    // An unmarked row that is kept is as the text has it: only a mark,
    // which the text keeps apart, can have gone.
    if (there && row && row->mark == Mark::none)
        return;
    const size_t start = at == run.rows.end() ? run.text.size() : at->second;
    const size_t end = !there ? start : at + 1 == run.rows.end() ? run.text.size() : (at + 1)->second;
    const std::string text = row ? "     " + row_text(table, *row) : std::string();
    run.text.replace(start, end - start, text);
    if (there && !row)
        at = run.rows.erase(at);
    else if (!there)
        at = run.rows.insert(at, {key, start}) + 1;
    else
        ++at;
    // The rows after it in its run move by what its text grew or shrank.
    const long moved = static_cast<long>(text.size()) - static_cast<long>(end - start);
    if (moved)
        for (; at != run.rows.end(); ++at)
            at->second = static_cast<size_t>(static_cast<long>(at->second) + moved);
    if (run.rows.empty()) {
        kept.runs.erase(kept.runs.begin() + static_cast<long>(r));
    } else if (run.rows.size() > 2 * most_rows) {
        // Split in two, the second half's offsets from its own start.
        Run second;
        const size_t half = run.rows.size() / 2;
        const size_t from = run.rows[half].second;
        second.text = run.text.substr(from);
        for (size_t i = half; i < run.rows.size(); ++i)
            second.rows.emplace_back(run.rows[i].first, run.rows[i].second - from);
        run.text.resize(from);
        run.rows.resize(half);
        kept.runs.insert(kept.runs.begin() + static_cast<long>(r) + 1, std::move(second));
    }
}

void TextFrames::set_mark(Kept& kept, long long key)
{
    if (kept.runs.empty())
        return;
    Run& run = kept.runs[run_of(kept, key)];
    auto at = std::lower_bound(run.rows.begin(), run.rows.end(), std::make_pair(key, size_t{0}));
    if (at != run.rows.end() && at->first == key) {
        char* mark = &run.text[at->second + 2];
        *mark = '>';
        marks_.push_back(mark);
    }
}

void TextFrames::cut()
{
    if (buffer_.size() > run_)
        pieces_.push_back({nullptr, run_, buffer_.size() - run_});
    run_ = buffer_.size();
}

void TextFrames::write_table(const Table& table)
{
    const size_t heading = buffer_.size();
    const size_t pieces = pieces_.size();
    const size_t run = run_;
    if (follow_) {
        for (size_t i = 0; i < table.pids.size(); ++i)
            buffer_ += (i ? " " : "  pid ") + std::to_string(table.pids[i]);
        buffer_ += table.shared ? " (one table)\n" : "\n";
    }
    bool shown = false;
    size_t left_out = 0;
    const auto gone = table.rows.gone_begin();
    // The first frame is the table the command starts with: whole.
    if (changes_only_ && frames_ > 1) {
        auto show = [&](const Row& row) {
            if (row.mark != Mark::changed)
                return;
            std::string text = "     " + row_text(table, row);
            text[2] = '>';
            buffer_ += text;
            shown = true;
            ++left_out; // taken back below
        };
        if (table.whole) {
            for (auto row = table.rows.begin(); row != gone; ++row)
                show(*row);
        } else {
            std::vector<long long> keys = table.touched;
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            for (long long key : keys)
                if (const Row* row = key < Rows::gone_from ? table.rows.find(key) : nullptr)
                    show(*row);
        }
        left_out = table.rows.live() - left_out;
    } else {
        // The text of the rows the last frame showed, with those that
        // changed made anew: the rest of the table costs a piece for
        // each run of rows.
        Kept& kept = kept_[table.id];
        kept.frame = frames_;
        if (kept.layout != layout_ || table.whole)
            remake(kept, table);
        else
            for (long long key : table.touched)
                remake(kept, table, key);
        cut();
        std::transform(kept.runs.begin(), kept.runs.end(), std::back_inserter(pieces_),
                       [](const Run& r) { return Piece{&r.text, 0, r.text.size()}; });
        if (table.whole) {
            for (auto row = table.rows.begin(); row != gone; ++row)
                if (row->mark == Mark::changed)
                    set_mark(kept, row.key());
        } else {
            for (long long key : table.touched)
                if (const Row* row = key < Rows::gone_from ? table.rows.find(key) : nullptr;
                    row && row->mark == Mark::changed)
                    set_mark(kept, key);
        }
        shown = !kept.runs.empty();
    }
    for (auto row = gone; row != table.rows.end(); ++row) {
        buffer_ += "  -  " + row_text(table, *row);
        shown = true;
    }
    if (left_out && shown)
        buffer_ += "     ... " + std::to_string(left_out) + " unchanged\n";
    // A table none of whose rows is shown is left out, when the rows are
    // only those of some files, and with -c.
    if (!shown && (filtered_ || (changes_only_ && frames_ > 1))) {
        buffer_.resize(heading);
        pieces_.resize(pieces);
        run_ = run;
    }
}

const std::vector<iovec>& TextFrames::frame(const Frame& frame)
{
    // The last frame's marks are taken out of the kept texts.
    for (char* at : marks_)
        *at = ' ';
    marks_.clear();
    buffer_.clear();
    pieces_.clear();
    run_ = 0;
    if (follow_)
        buffer_ += "[pid " + std::to_string(frame.call.pid) + "] ";
    buffer_ += frame.call.line + "\n";
    if (!frame.explanation.empty())
        buffer_ += "  # " + frame.explanation + "\n";
    // The rows made anew first: a cell wider than its column widens it,
    // and every row of this frame is then made for the new widths.
    for (const Table& table : frame.tables) {
        if (table.whole) {
            for (const Row& row : table.rows)
                measure(row);
            continue;
        }
        for (long long key : table.touched)
            if (const Row* row = table.rows.find(key); row && row->mark != Mark::none)
                measure(*row);
    }
    ++frames_;
    for (const Table& table : frame.tables)
        write_table(table);
    // The texts of the tables that have gone are let go.
    for (auto it = kept_.begin(); it != kept_.end();)
        it = it->second.frame == frames_ ? std::next(it) : kept_.erase(it);
    cut();
    parts_.clear();
    parts_.reserve(pieces_.size());
    for (const Piece& piece : pieces_) {
        const char* from = (piece.block ? piece.block->data() : buffer_.data()) + piece.from;
        if (piece.size)
            parts_.push_back({const_cast<char*>(from), piece.size});
    }
    return parts_;
}

std::string TextFrames::line(pid_t pid, const std::string& text) const
{
    return (follow_ ? "[pid " + std::to_string(pid) + "] " : std::string()) + text + "\n";
}

} // namespace fdcore
