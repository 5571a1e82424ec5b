// A frame as a plain value: the call, and after it each descriptor table
// with one row for each open file description. Whoever reads the kernel
// (fdstep's tables) fills one in; each output of it (a JSON line, a
// sentence that explains the change) is a function of the value alone, so
// that it needs neither the tracer nor /proc.
#pragma once

#include <sys/types.h>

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
};

struct Table {
    // The process it is shown under first, then those that share it.
    std::vector<pid_t> pids;
    // Made by clone(CLONE_FILES): one table of several processes.
    bool shared = false;
    std::string cwd; // against which a file under it is shown
    std::vector<Row> rows;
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
