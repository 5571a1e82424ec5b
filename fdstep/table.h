// The descriptor tables of the traced processes, and the open file
// descriptions their descriptors refer to: the model that the printers
// read (Tables, Process, Row, Description), and the marks of what changed
// since the last frame. What a descriptor is, is read from /proc
// (proc.h); which descriptors share a description, only the kernel tells
// (identity.h), and place.cpp finds by it the description a descriptor
// refers to. A descriptor that is of another file than its description
// (its mount and inode in fdinfo) refers to another description, whatever
// its name: one that fdstep did not see replace it.
//
// A call changes one or two descriptors, and only those are read again,
// and only for what the call itself does not tell: a frame must not cost a
// read of the whole table when the process has a thousand descriptors
// open. An open makes a description of its own, which nothing needs to be
// compared with; a dup's copy shares its source's description, position
// and flags; lseek returns the position; close takes the descriptor away.
// A read or a write of a regular file moves the position by its result
// while only this table holds the description. The file's name changes
// with a rename, an unlink or a mount, which fdstep sees when a traced
// process makes it; one made by another process is seen at the next call
// that reads the descriptor from /proc again (an fcntl, a call on a
// description whose position the calls do not tell).
//
// Only the thread that made a call is stopped while its table is read: the
// other threads of its process, which share the table, and every other
// traced process run on, and may already have closed or reused a
// descriptor whose change fdstep has not yet seen; their own calls, each
// stopped and read in its turn, show their changes. What holds is that a
// row is as the kernel had it when it was read, after the call that it is
// read for. So kcmp is asked
// through the stopped process's own descriptors wherever they can answer,
// and through another process's only for a description that the stopped
// one does not hold; and each table keeps its own descriptions in kcmp's
// order, decided while it was stopped itself, never through another
// process's descriptors.
//
// Which processes hold which table (a fork's copy, a clone(CLONE_FILES)'s
// one table under several pids, an execve's or an unshare's end of that,
// the thread a table is read through) is processes.cpp's; the rows, the
// descriptions and their marks are table.cpp's, and place.cpp's the search.
#pragma once

#include "identity.h"
#include "proc.h"

#include <sys/stat.h>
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
    // path's " (deleted)" is the kernel's mark of a file removed while
    // open, not the end of the file's own name.
    bool deleted = false;
    unsigned flags = 0; // access mode and status flags (O_APPEND, O_NONBLOCK)
    long long pos = 0;
    bool changed = false; // since the last frame
    // The file's mount and inode, as fdinfo gives them, which never change
    // for a description: a descriptor that is of another file now refers
    // to another description; and where kcmp is refused, only descriptions
    // of the same file are asked about. 0 until read.
    long mnt = -1;
    unsigned long long ino = 0;
    void file(const Fdinfo& info)
    {
        mnt = info.mnt;
        ino = info.ino;
    }
    bool of(const Fdinfo& info) const { return info.ino == 0 || (info.ino == ino && info.mnt == mnt); }
    // Every descriptor that refers to it: (process, descriptor).
    std::set<std::pair<pid_t, int>> refs;
    // Its position follows from the calls alone: made by an open that
    // fdstep saw, and held by one table only, which no process has shared
    // unseen since (a fork not followed, a message with descriptors).
    bool exact = false;
    // Whether it is of a regular file, whose position a read or a write
    // moves by the bytes it returns: 1, 0, or -1 until needed.
    signed char regular = -1;
};

// A description as one process sees it: the descriptors of that process
// that refer to it.
struct Row {
    Description* desc = nullptr;
    std::map<int, bool> fds; // descriptor -> close-on-exec
    bool changed = false;
};

// One descriptor table, and the process it is shown under. Processes made
// by clone(CLONE_FILES) share one table: it is kept, and shown, once.
struct Process {
    pid_t pid = 0;
    std::vector<pid_t> sharing;        // the other processes whose table it is too
    long seen = 0;                     // the order in which processes were first seen
    std::string cwd;
    bool changed = false;              // new
    std::map<int, Row*> slots;         // descriptor -> its row
    std::map<long, Row> rows;          // by Description::serial
    std::vector<Row> gone;             // rows that lost their last descriptor
    // A read of its table was refused (it is not dumpable): once one is
    // not, the whole table is read again, for it may have changed unseen.
    bool hidden = false;
    // The thread that /proc and kcmp are asked through: the leader until
    // it has exited while other threads work on (a zombie leader has no
    // table to read).
    pid_t reader = 0;
    // The table's descriptions in the kernel's order, as kcmp gives it,
    // for a binary search; those it could not place (kcmp refused for one
    // of them), searched one by one; and the new ones not placed yet, which
    // the next search places first: until a descriptor comes that only a
    // search can place, a new description costs no kcmp.
    std::vector<Description*> ordered;
    std::vector<Description*> loose;
    std::vector<Description*> unplaced;
};

class Tables {
public:
    // warn says what cannot be had, once.
    // same, where kcmp is refused: whether descriptors a and b of one
    // process share a description (1, 0, or -1 when it cannot be told).
    explicit Tables(std::function<void(const std::string&)> warn, Identity::Query same = nullptr);

    // Every descriptor of a process, read afresh.
    void scan(pid_t pid);
    // A descriptor that has just been made, or made to refer elsewhere;
    // like, most likely, the descriptor like_fd of process like_pid (the
    // one it duplicates, or the parent's of the same number), which kcmp is
    // asked first.
    void add(pid_t pid, int fd, pid_t like_pid = 0, int like_fd = -1);
    // What an open told of the description it made, so that it need not
    // be read: its flags, its descriptor's close-on-exec, and the name it
    // was opened by, relative to dirfd.
    struct Told {
        unsigned flags = 0;
        bool cloexec = false;
        int dirfd = -100; // AT_FDCWD
        std::string path;
    };
    // A descriptor of a description that the call has just made (an open,
    // a socket, a pipe's end): none other shares it, nothing is compared.
    // The file's name, where the same name from the same directory was
    // opened before and nothing renamed since, is the one read then.
    void opened(pid_t pid, int fd, const Told* told = nullptr);
    // fd is now a copy of from (dup, dup2, dup3, fcntl(F_DUPFD)), with the
    // close-on-exec the call gave it: nothing is read.
    void duplicated(pid_t pid, int fd, int from, bool cloexec);
    // The position that lseek returned.
    void moved(pid_t pid, int fd, long long pos);
    // A read or a write of n bytes: of a description whose position
    // follows from the calls, n further on (a write to append aside);
    // otherwise read again, as by touch.
    void advanced(pid_t pid, int fd, long long n, bool writes);
    // A file's name given or taken away (rename, unlink): the names of the
    // descriptions it could be read again.
    void renamed(const std::string& name);
    void remove(pid_t pid, int fd);
    // Its position and flags, and its close-on-exec, read again.
    void touch(pid_t pid, int fd);
    // A new working directory marks the rows whose file it shows
    // otherwise.
    void chdir(pid_t pid);

    bool changed() const;
    // After a frame: the marks cleared, the descriptions that are gone
    // forgotten.
    void settle();

    bool compares() const { return identity_.orders(); }
    // The rows that the next frame marks, by the serials of their
    // descriptions, for each table that has one: found from what was
    // marked, so that a frame of only what changed costs what changed.
    // A new process has every row marked.
    std::map<const Process*, std::set<long>> marked_rows() const;

    // processes.cpp: which processes hold which table.
    //
    // A new process: a copy of its parent's table, read from the child; or,
    // made by clone(CLONE_FILES), the parent's very table, as kcmp's
    // KCMP_FILES tells.
    void fork(pid_t parent, pid_t child);
    void exit(pid_t pid);
    // The thread the table of pid is read through has ended, and tid, which
    // holds the same table, goes on.
    void read_through(pid_t pid, pid_t tid);
    // The process may have given its descriptions to one that fdstep does
    // not follow: their positions are read again from now on.
    void shared_unseen(pid_t pid);
    // The processes in the order they were first seen: the command, then
    // each child after the one that made it. Not by pid, which wraps round.
    std::vector<const Process*> processes() const;

private:
    void scan(Process& p, Process* like);
    void add(Process& p, int fd, Process* like, int like_fd);
    // place.cpp: the description, known or new, that descriptor fd of p
    // refers to, and where it goes in p's order (-1: loose).
    Description* find_or_make(Process& p, int fd, const Fdinfo& info, Process* like, int like_fd,
                              long& at);
    // kcmp of descriptor fd of p with description d, through a descriptor
    // of q that refers to it: 0, 1, 2, or -1 when none of q's can answer
    // (errno EPERM, or ESRCH, when kcmp is refused for the two).
    int kcmp(const Process& p, int fd, const Process& q, const Description& d);
    // Binary search of q's ordered descriptions: the one found, or null and
    // where fd's would go; unknown when a comparison failed.
    Description* search(const Process& p, int fd, Process& q, long& at, bool& unknown);
    // q's new descriptions into its order, through its own descriptors.
    void place(Process& q);
    Description* make(const Process& p, int fd, const std::string& label,
                      const std::string* path = nullptr);
    // The key under which an open's name is kept: empty when it is not
    // kept (a name in /proc, whose links say what a descriptor is now).
    std::string name_key(const Process& p, const Told& told) const;
    // at: where d goes in p's order; -1 loose, unplaced to be placed by the
    // next search.
    static constexpr long unplaced = -2;
    void attach(Process& p, int fd, Description* d, bool cloexec, long at);
    void detach(Process& p, int fd);
    bool fdinfo(Process& p, int fd, Fdinfo& info);
    std::string link(const Process& p, int fd);
    // Whether path, the link of descriptor fd of p, ends in the kernel's
    // mark of a file removed while open: a name can end so too.
    bool removed(const Process& p, int fd, const std::string& path);
    // A table that /proc refuses to show (a non-dumpable process): said
    // once.
    void refused(Process& p, int error);
    // A table that was hidden and can be read again: read whole.
    void reveal(Process& p);
    // touch() of a table at hand.
    void refresh(Process& p, int fd);
    // What changed since the last frame, so that settle() clears only that.
    void mark(Description* d);
    void mark(Process& p, Row& row);
    void mark(Process& p);
    std::string cwd_of(pid_t pid);

    // place.cpp, without kcmp: the process itself asked about its own
    // descriptors.
    Description* find_within(Process& p, int fd, const Fdinfo& info, int like_fd, std::string& label);

    // processes.cpp.
    //
    // The table that pid holds: through the table's first process for one
    // that shares it; null for a process not seen.
    const Process* table_of(pid_t pid) const;
    Process* table_of(pid_t pid);
    // The table pid holds, about to be read whole: for one that shared a
    // table and whose execve or unshare gave it a copy of its own, that
    // copy; for a process not seen before, a new one (new_table: empty,
    // marked, shown after the processes seen before it).
    Process& own_table(pid_t pid);
    Process& new_table(pid_t pid);
    // Reading through p's reader failed: whether another thread, alive,
    // can be read through now.
    bool revive(Process& p);
    // A process no longer has the table it shared (it has exited, or
    // executed a program): the others keep it.
    void leave(Process& p, pid_t pid);
    // The table's first process has left it: it goes on under the next.
    void rekey(Process& p, pid_t pid);

    std::function<void(const std::string&)> warn_;
    Identity identity_;
    ProcFiles files_;
    std::map<pid_t, Process> procs_;   // by the pid of the table's first process
    std::map<pid_t, pid_t> shared_;    // a process that shares a table -> its key
    long processes_seen_ = 0;
    std::map<long, std::unique_ptr<Description>> all_; // by serial
    std::vector<Description*> marked_;
    std::vector<std::pair<pid_t, long>> marked_rows_;
    std::vector<pid_t> marked_procs_;
    std::vector<long> unreferred_; // descriptions that lost their last descriptor
    // The links of files opened by a name, by name_key: until a rename, an
    // unlink or a mount, the same name opens a file of the same name.
    std::map<std::string, std::string> names_;
    static constexpr size_t max_names = 256;
    long serial_ = 0;
    long labels_ = 0;
    bool told_refused_ = false;
    bool told_no_proc_ = false;
    bool dirty_ = false;
};

// A file as a drawing tells it apart from others: by its link, and whether
// the link's " (deleted)" is the kernel's or the name's own.
inline std::string file_key(const Description& d)
{
    return d.deleted ? d.path + '\0' : d.path;
}

} // namespace fdstep
