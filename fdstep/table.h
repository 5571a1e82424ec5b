// The descriptor tables of the traced processes, and the open file
// descriptions their descriptors refer to, as the kernel tells them: the
// file from /proc/PID/fd, the position and flags from /proc/PID/fdinfo,
// and which descriptors share a description from kcmp(KCMP_FILE) alone.
//
// A call changes one or two descriptors, and only those are read again:
// a frame must not cost a read of the whole table when the process has a
// thousand descriptors open.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fdstep {

// One open file description.
struct Description {
    std::string label;  // "A", "B", ..., "AA", ...; "?" when kcmp cannot tell
    long serial = 0;    // the order in which descriptions were first seen
    std::string path;   // the /proc/PID/fd link
    unsigned flags = 0; // access mode and status flags (O_APPEND, O_NONBLOCK)
    long long pos = 0;
    bool changed = false; // since the last frame
    // Every descriptor that refers to it: (process, descriptor).
    std::set<std::pair<pid_t, int>> refs;
};

// A description as one process sees it: the descriptors of that process
// that refer to it. text is the printer's, kept while nothing changes.
struct Row {
    Description* desc = nullptr;
    std::map<int, bool> fds; // descriptor -> close-on-exec
    bool changed = false;
    mutable std::string text;
};

struct Process {
    pid_t pid = 0;
    long seen = 0;                     // the order in which processes were first seen
    std::string cwd;
    bool changed = false;              // new, or its working directory moved
    std::map<int, Row*> slots;         // descriptor -> its row
    std::map<long, Row> rows;          // by Description::serial
    std::vector<Row> gone;             // rows that lost their last descriptor
};

class Tables {
public:
    // warn says what cannot be had, once.
    // same, where kcmp is refused: whether descriptors a and b of one
    // process share a description (1, 0, or -1 when it cannot be told).
    explicit Tables(std::function<void(const std::string&)> warn,
                    std::function<int(pid_t, int, int)> same = nullptr);

    // Every descriptor of a process, read afresh.
    void scan(pid_t pid);
    // A new process: a copy of its parent's table, read from the child.
    void fork(pid_t parent, pid_t child);
    void exit(pid_t pid);
    // A descriptor that has just been made, or made to refer elsewhere;
    // like, most likely, the descriptor like_fd of process like_pid (the
    // one it duplicates, or the parent's of the same number), which kcmp is
    // asked first.
    void add(pid_t pid, int fd, pid_t like_pid = 0, int like_fd = -1);
    void remove(pid_t pid, int fd);
    // Its position and flags, and its close-on-exec, read again.
    void touch(pid_t pid, int fd);
    void chdir(pid_t pid);

    bool changed() const;
    // After a frame: the marks cleared, the descriptions that are gone
    // forgotten.
    void settle();

    // The processes in the order they were first seen: the command, then
    // each child after the one that made it. Not by pid, which wraps round.
    std::vector<const Process*> processes() const;
    bool compares() const { return kcmp_works_; }

private:
    void scan(pid_t pid, pid_t like_pid);
    Description* find_or_make(pid_t pid, int fd, pid_t like_pid, int like_fd);
    int kcmp(pid_t pid1, int fd1, const Description& d);
    void attach(Process& p, int fd, Description* d, bool cloexec);
    void detach(Process& p, int fd);
    // What changed since the last frame, so that settle() clears only that.
    void mark(Description* d);
    void mark(Process& p, Row& row);
    void mark(Process& p);
    std::string cwd_of(pid_t pid);

    Description* find_within(Process& p, int fd, int like_fd, std::string& label);
    std::function<void(const std::string&)> warn_;
    std::function<int(pid_t, int, int)> same_;
    std::map<pid_t, Process> procs_;
    std::map<long, std::unique_ptr<Description>> all_; // by serial
    // The described descriptions in the kernel's own order, as kcmp gives
    // it, for a binary search; only those whose label kcmp decided.
    std::vector<Description*> ordered_;
    std::vector<Description*> marked_;
    std::vector<std::pair<pid_t, long>> marked_rows_;
    std::vector<pid_t> marked_procs_;
    std::vector<long> unreferred_; // descriptions that lost their last descriptor
    long serial_ = 0;
    long processes_seen_ = 0;
    long labels_ = 0;
    bool kcmp_works_ = true;
    bool dirty_ = false;
};

// What /proc says of one descriptor.
struct Fdinfo {
    long long pos = 0;
    unsigned flags = 0;
    bool cloexec = false;
};
bool read_fdinfo(pid_t pid, int fd, Fdinfo& info);

} // namespace fdstep
