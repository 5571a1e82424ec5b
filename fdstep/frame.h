// How a frame looks: the call as strace shows it, then each process's
// table, one row for each open file description:
//
//   dup(3) = 4
//        A  fd 0 1 2      read-write  pos 0     /dev/pts/0
//     >  B  fd 3 4        read-only   pos 0     log
//
// ">" marks what the call changed; "-" a description that no descriptor of
// the process refers to any more; "(cloexec)" a descriptor that exec
// closes.
#pragma once

#include "table.h"

#include <string>

namespace fdstep {

class Printer {
public:
    // Frames go to descriptor out; with follow, each table is headed by its
    // process and each call by the pid that made it.
    Printer(int out, bool follow);

    // Writes the call's line and the tables. false, with errno set, when
    // the frame could not be written.
    bool frame(pid_t pid, const std::string& call, Tables& tables);
    // A line of its own, such as "+++ exited with 0 +++".
    bool line(pid_t pid, const std::string& text);

private:
    std::string row_text(const Process& p, const Row& row) const;
    bool put(const std::string& text);

    int out_;
    bool follow_;
    std::string buffer_;
};

// The file as a student knows it: relative to the working directory when
// it lies under it.
std::string shown_path(const std::string& path, const std::string& cwd);

} // namespace fdstep
