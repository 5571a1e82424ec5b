// The answer key, taken from the kernel: the problem's program run for
// real, in a child process, in a fresh private directory that holds only
// the problem's files, and what each call returned and each descriptor
// looked like after it, as the child itself reads it (lseek(fd, 0,
// SEEK_CUR), fcntl, and kcmp or fcntl(F_DUPFD_QUERY) for the sharing).
#pragma once

#include "problem.h"

#include "fdcore/frame.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fdquiz {

// One descriptor of a process, as it saw it after a step.
struct Seen {
    int fd = 0;
    long long pos = 0;
    unsigned flags = 0; // access mode and O_APPEND
    bool cloexec = false;
    int group = 0;      // the lowest descriptor of the process that shares its description
    std::string path;   // relative to the run's directory
};

// One step, as the process that made it saw it.
struct Outcome {
    long long result = 0;
    int error = 0;      // errno, when result is -1
    std::string bytes;  // what a read returned
    std::vector<Seen> table; // descriptors 3 and up, in order
    std::map<char, int> vars; // the program's variables, and the descriptors they hold
};

struct Run {
    // By (step, process); a fork's step has one for each process.
    std::map<std::pair<int, int>, Outcome> steps;
    std::vector<std::string> files; // each file's bytes at the end
    // By (step, process), as steps: each as fdstep shows it (frames.h).
    std::map<std::pair<int, int>, fdcore::Frame> frames;
    const Outcome* at(int step, int proc) const;
    const fdcore::Frame* frame(int step, int proc) const;
};

// Runs the problem's program. false, with the reason in error, when it
// could not be run.
bool run_problem(const Problem& p, Run& out, std::string& error);

// The program after an execve of its own: the problem's child goes on
// where it was. Called from main when argv says so; never returns.
[[noreturn]] void run_after_exec(int argc, char** argv);
bool is_run_after_exec(int argc, char** argv);

} // namespace fdquiz
