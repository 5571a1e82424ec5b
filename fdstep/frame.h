// How a frame looks: the call as strace shows it, then each process's
// table, one row for each open file description:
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
#pragma once

#include "table.h"

#include "fdcore/row.h"
#include "fdcore/write.h"

#include <sys/uio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fdstep {

// Which descriptions a frame shows, and by which label: all of them, by the
// table's own labels; or, with -P, only those of the given files; or, with
// -s, all but those of a program's start-up. Either is labelled afresh as
// they first appear, so that the files a program's loader opens leave no
// gap in the alphabet.
//
// A program's start-up runs from its execve to its first call that changes
// a description of any other file: until then, each description it makes
// of a start-up file (the loader's cache and preload list, a library
// directory's files, the locale files) is its start-up's, and so is each
// frame that changes nothing else.
class View {
public:
    // paths: the files as the kernel names them, symbolic links resolved;
    // none, to show everything. startup: leave the start-ups out.
    explicit View(std::vector<std::string> paths, bool startup = false);

    bool filters() const { return !paths_.empty(); }
    bool shows(const Description& d) const;
    const std::string& label(const Description& d);
    // Whether the frame has something to show: a row it shows marked or
    // gone. Showing all, the tables' own answer.
    bool changed(const Tables& tables) const;
    // Process pid has executed a program: its start-up begins.
    void executed(pid_t pid);
    // Process pid's call has been applied to the tables: under -s, what it
    // marked is taken for its start-up's or ends the start-up.
    void called(const Tables& tables, pid_t pid);
    // Whether path is one of the files a start-up opens.
    static bool startup_file(const std::string& path);

private:
    std::vector<std::string> paths_;
    bool startup_;
    std::set<pid_t> starting_;
    std::set<long> startups_;            // by Description::serial
    std::map<long, std::string> labels_; // by Description::serial
};

// Whether the call changed the row: a descriptor of it, its description,
// or the whole table (a new process, a new working directory).
inline bool marked(const Process& p, const Row& row)
{
    return row.changed || row.desc->changed || p.changed;
}

class Printer {
public:
    // Frames go to descriptor out; with follow, each table is headed by its
    // process and each call by the pid that made it. With changes_only,
    // a frame shows only the rows that the call marked or made gone, and
    // how many it left out.
    Printer(int out, bool follow, View& view, bool changes_only = false);

    // Writes the call's line, the sentence that explains it (when there is
    // one: --explain), and the tables. false, with errno set, when the
    // frame could not be written.
    bool frame(pid_t pid, const std::string& call, const Tables& tables,
               const std::string& explanation = std::string());
    // A line of its own, such as "+++ exited with 0 +++".
    bool line(pid_t pid, const std::string& text);

private:
    std::string row_text(const Process& p, const Row& row);
    // Widens the columns to hold this row's cells.
    void measure(const Row& row);
    // A table's rows as the last frame showed them, unmarked, in the order
    // of their descriptions' serials, each with where its text starts.
    struct Block {
        std::string text;
        std::vector<std::pair<long, size_t>> rows;
        unsigned layout = 0;
        long frame = 0; // the last frame that showed it
    };
    void remake(Block& block, const Process& p);
    // The row of that description made anew, or taken out.
    void remake(Block& block, const Process& p, long serial);
    void table(const Process& p, const std::set<long>& changed);
    // Ends the run of buffer_ that the next piece follows.
    void cut();

    int out_;
    bool follow_;
    View& view_;
    bool changes_only_;
    std::string buffer_;
    // The columns' widths; layout_ counts their changes, and a row's text
    // is kept while its layout is the current one.
    fdcore::Widths widths_;
    unsigned layout_ = 1;
    std::map<long, Block> blocks_; // by Process::seen, which no other process has
    long frames_ = 0;
    // A frame is written as pieces: runs of buffer_, and the blocks' texts
    // as they are kept, never copied; marks_ are the '>' set in those for
    // the write.
    struct Piece {
        const std::string* block; // null: buffer_
        size_t from;
        size_t size;
    };
    std::vector<Piece> pieces_;
    std::vector<char*> marks_;
    size_t run_ = 0;
};

using fdcore::write_all;
// All of parts in turn, with one writev each time; false, with errno set,
// when it cannot.
bool write_all(int fd, std::vector<iovec> parts);

} // namespace fdstep
