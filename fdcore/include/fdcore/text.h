// A frame as the text rows that fdstep prints and fdquiz shows after an
// answer: the call as strace shows it, then each table, one row for each
// open file description:
//
//   dup(3) = 4
//        A  fd 0 1 2           read-write        pos 0     /dev/pts/0
//     >  B  fd 3 4             read-only         pos 0     log
//
// ">" marks what the call changed; "-" a description that no descriptor of
// the process refers to any more; "(cloexec)" a descriptor that exec
// closes. Each column is at least one blank wider than what it holds, and
// widens, for the rest of the run, to hold the widest it has had (the
// descriptors' up to a bound, past which a long list runs on), so that a
// row reads the same at any width and the columns stay in line.
//
// A frame of 10,000 rows that a call changed one of costs that row: the
// text of each table's rows is kept, unmarked, in runs of a few hundred rows,
// and a frame remakes only the rows its tables touched; it is written from
// where it is kept, one piece for each run, with the marks set in place
// until the next frame.
#pragma once

#include "fdcore/frame.h"
#include "fdcore/row.h"

#include <sys/uio.h>

#include <map>
#include <string>
#include <vector>

namespace fdcore {

class TextFrames {
public:
    // follow: each table headed by its processes, each call by the pid
    // that made it. changes_only: after the first, a frame shows only the
    // rows that the call marked or made gone, and how many it left out.
    // filtered: a table that shows no row is left out (the rows are only
    // those of some files).
    TextFrames(bool follow, bool changes_only, bool filtered);

    // The frame's text, as pieces to write in this order (one writev, or
    // gathered), which hold until the next frame. The call's line, the
    // sentence that explains it (when there is one), and the tables.
    const std::vector<iovec>& frame(const Frame& frame);
    // A line of its own, such as "+++ exited with 0 +++", with its pid
    // under follow.
    std::string line(pid_t pid, const std::string& text) const;

private:
    // About most_rows rows of a table's text, with where each starts, by
    // key; a run that grows past twice as many is split in two. A row made
    // anew moves the rest of its run, some 20 KB at most, and each run is
    // a piece of the frame's write: runs of 64 rows made 160 pieces a
    // frame at 10,000 descriptors, and cost more than the moves they saved.
    struct Run {
        std::string text;
        std::vector<std::pair<long long, size_t>> rows;
    };
    static constexpr size_t most_rows = 512;
    struct Kept {
        std::vector<Run> runs;
        unsigned layout = 0;
        long frame = 0; // the last frame that showed it
    };
    std::string row_text(const Table& table, const Row& row) const;
    void measure(const Row& row);
    void remake(Kept& kept, const Table& table);
    // The row under key made anew, or taken out.
    void remake(Kept& kept, const Table& table, long long key);
    // The run that holds key, or where it would go.
    static size_t run_of(const Kept& kept, long long key);
    void set_mark(Kept& kept, long long key);
    void write_table(const Table& table);
    void cut();

    bool follow_;
    bool changes_only_;
    bool filtered_;
    Widths widths_;
    // layout_ counts the widths' changes: a kept text is of the current one.
    unsigned layout_ = 1;
    std::map<long, Kept> kept_; // by Table::id
    long frames_ = 0;
    std::string buffer_;
    // Runs of buffer_ (block null) and the kept texts, in order.
    struct Piece {
        const std::string* block;
        size_t from;
        size_t size;
    };
    std::vector<Piece> pieces_;
    size_t run_ = 0;
    std::vector<iovec> parts_;
    std::vector<char*> marks_; // set in the kept texts for the last frame
};

} // namespace fdcore
