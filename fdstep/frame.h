// What a frame shows of the tables: which descriptions, by which labels,
// and which rows the call marked. How it looks is fdcore's (text.h).
#pragma once

#include "table.h"

#include "fdcore/row.h"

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

} // namespace fdstep
