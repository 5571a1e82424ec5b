// A frame as a plain value: the call, and after it each descriptor table
// with one row for each open file description. Whoever reads the kernel
// (fdstep's tables) fills one in; each output of it (the text rows, the
// DOT graph, the page's data, a JSON line, a sentence that explains the
// change) is a function of the value alone, so that it needs neither the
// tracer nor /proc.
//
// A table of 10,000 rows must not cost 10,000 rows at each call that
// changes one, so a frame can be the one before it with what changed put
// in: each table and each row has an identity that stays from frame to
// frame (a table's id, a row's key), and a table says which of its rows
// differ from the frame before (touched), or that all may (whole). An
// output that keeps what it made of the last frame (the text of its rows,
// the page's rows) makes again only those; one that is given a frame made
// whole, as fdquiz makes one, looks at every row.
#pragma once

#include <sys/types.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fdcore {

// What the call did to a row: nothing, changed it (a descriptor of it, its
// position, its flags, or the whole table, new), or took away the last
// descriptor that referred to it.
enum class Mark { none, changed, gone };

struct Row {
    std::string label;        // "A", "B", ...; "?" where the kernel could not tell
    std::map<int, bool> fds;  // descriptor -> close-on-exec; none for a row that is gone
    unsigned flags = 0;       // access mode and status flags (O_APPEND, O_NONBLOCK)
    long long pos = 0;
    std::string path;         // the file as the kernel names it
    bool deleted = false;     // path's " (deleted)" at its end is the kernel's: the file was removed
    Mark mark = Mark::none;
    // The description from frame to frame, in every table that shows it
    // (fdstep's order of first sight): the graph draws it once.
    long id = 0;
};

// A table's rows in the order they are shown, each under a key that both
// orders it and finds it again: the rows that have descriptors first, then
// those that are gone, from gone_from on. A frame made whole appends with
// push_back; a model that keeps one frame up to date puts and erases by
// key, each at the cost of that row.
class Rows {
    using Map = std::map<long long, Row>;

public:
    static constexpr long long gone_from = 1LL << 60;

    template <class Base, class Value> class Iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Row;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;
        Iterator() = default;
        explicit Iterator(Base at) : at_(at) {}
        reference operator*() const { return at_->second; }
        pointer operator->() const { return &at_->second; }
        long long key() const { return at_->first; }
        Iterator& operator++() { ++at_; return *this; }
        Iterator operator++(int) { Iterator was = *this; ++at_; return was; }
        Iterator& operator--() { --at_; return *this; }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }
        bool operator!=(const Iterator& other) const { return at_ != other.at_; }

    private:
        Base at_{};
    };
    using iterator = Iterator<Map::iterator, Row>;
    using const_iterator = Iterator<Map::const_iterator, const Row>;

    iterator begin() { return iterator(rows_.begin()); }
    iterator end() { return iterator(rows_.end()); }
    const_iterator begin() const { return const_iterator(rows_.begin()); }
    const_iterator end() const { return const_iterator(rows_.end()); }
    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    void clear()
    {
        rows_.clear();
        live_ = 0;
    }

    // After the last row: a gone one after the gone, any other after the
    // rows that have descriptors.
    void push_back(Row row)
    {
        const bool gone = row.mark == Mark::gone;
        auto last = gone ? rows_.end() : rows_.lower_bound(gone_from);
        long long key = gone ? gone_from : 0;
        if (last != rows_.begin()) {
            --last;
            if (!gone || last->first >= gone_from)
                key = last->first + 1;
        }
        put(key, std::move(row));
    }
    Row& put(long long key, Row row)
    {
        auto [at, made] = rows_.insert_or_assign(key, std::move(row));
        live_ += made && key < gone_from;
        return at->second;
    }
    bool erase(long long key)
    {
        const bool erased = rows_.erase(key) > 0;
        live_ -= erased && key < gone_from;
        return erased;
    }
    const Row* find(long long key) const
    {
        auto at = rows_.find(key);
        return at == rows_.end() ? nullptr : &at->second;
    }
    Row* find(long long key)
    {
        auto at = rows_.find(key);
        return at == rows_.end() ? nullptr : &at->second;
    }
    // The first row at key or after it.
    const_iterator lower_bound(long long key) const { return const_iterator(rows_.lower_bound(key)); }
    // The rows that have descriptors, and how many.
    const_iterator gone_begin() const { return lower_bound(gone_from); }
    size_t live() const { return live_; }

private:
    Map rows_;
    size_t live_ = 0;
};

// A file as a drawing tells it apart from others: by its link, and whether
// the link's " (deleted)" is the kernel's or the name's own.
inline std::string file_key(const Row& row)
{
    return row.deleted ? row.path + '\0' : row.path;
}

struct Table {
    // The table from frame to frame (fdstep's order of first sight).
    long id = 0;
    // The process it is shown under first, then those that share it.
    std::vector<pid_t> pids;
    // Made by clone(CLONE_FILES): one table of several processes.
    bool shared = false;
    std::string cwd; // against which a file under it is shown
    Rows rows;
    // What differs from the table of the same id in the frame before:
    // every row may (a new table, or a frame made whole), or only those
    // under the keys in touched (made, changed, marked or no longer marked,
    // gone, or taken out).
    bool whole = true;
    std::vector<long long> touched;
};

struct Call {
    pid_t pid = 0;
    std::string line;  // "dup(3) = 4", as the text frame shows it
    std::string name;  // "dup"
    // The result, unless the call failed; then error is its errno's name
    // ("EBADF"), or a restart's ("ERESTARTSYS") where there is no result.
    long long result = 0;
    std::string error;
};

struct Frame {
    Call call;
    std::vector<Table> tables;
    // The rule behind what changed, in a sentence; empty where none is
    // asked for or nothing changed.
    std::string explanation;
};

// A line between frames: how a process ended, or a signal it was sent.
struct Event {
    enum Kind { exited, killed, signal } kind = exited;
    pid_t pid = 0;
    std::string line;    // "+++ exited with 0 +++", as the text shows it
    int status = 0;      // the exit status, for exited
    std::string signal_name; // "SIGKILL", for killed and signal
    bool core = false;   // killed, with a core dump
};

} // namespace fdcore
