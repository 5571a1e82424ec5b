// A problem: one or two small files, a short program of descriptor calls
// made by one process or, from a fork on, by two taking turns, and the
// questions asked about it. It says what the program does, never what the
// kernel answers: the answers come from running it (runner.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fdquiz {

enum class Op { Open, Dup, Dup2, Lseek, Read, Write, Close, Cloexec, Fork, Execve, Pipe };

// The two processes of a fork problem; a problem without fork has only
// the first.
enum Proc { Parent = 0, Child = 1 };

struct File {
    std::string name;
    std::string bytes;
    bool made = false; // not there at the start: an open with O_CREAT makes it
};

// One call. Descriptors are named by the program's variables, 'a', 'b',
// ...: a variable is given the number that open or dup returns, and keeps
// it.
struct Step {
    Op op = Op::Open;
    Proc proc = Parent;
    char var = 0;    // the variable that open and dup set; pipe's read end
    char fd = 0;     // the descriptor the call works on (dup2's old one)
    char target = 0; // dup2's new one; pipe's write end
    int file = 0;    // open's file, an index into Problem::files
    int flags = 0;   // open's flags
    long long offset = 0;
    int whence = 0;  // SEEK_SET, SEEK_CUR, SEEK_END
    int count = 0;   // read's
    std::string data; // write's
};

struct Question {
    // Missing: step `step` is shown as "?" and the table after the last
    // step is given; which call is it?
    enum Kind { Bytes, Result, Position, Sharing, FileEnd, Table, Missing };
    Kind kind = Result;
    int step = 0;    // an index into Problem::steps
    Proc proc = Parent;
    char var = 0;    // Position's descriptor
    int file = 0;    // FileEnd's
};

struct Problem {
    std::uint64_t seed = 0;
    int level = 1;
    std::vector<File> files;
    std::vector<Step> steps;
    std::vector<Question> questions;
    bool forks() const;
    // The step that a reversed question hides, or -1.
    int missing() const;
};

constexpr int min_level = 1;
constexpr int max_level = 3;

// The same seed and level make the same problem, everywhere.
Problem generate(std::uint64_t seed, int level);

// Raised whenever a change of the generator changes any seed's problem: a
// sheet records the version that made it, and grade refuses a sheet of
// another, whose seeds stand for other problems.
constexpr int generator_version = 4;

// The mode that an open with O_CREAT gives the file it makes.
constexpr unsigned created_mode = 0644;

// The call as the program states it, as C writes it: "b = dup(a)",
// "read(c, 5)", "a = open(\"log\", O_WRONLY | O_APPEND)".
std::string call_text(const Problem& p, const Step& s);

} // namespace fdquiz
