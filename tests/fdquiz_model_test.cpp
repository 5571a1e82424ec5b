// fdquiz's answer key against a second account of the rules, written here
// and nowhere else: open(2) (O_CREAT, and ENOENT without it), dup(2),
// dup2 (of a descriptor onto itself too), lseek(2) (EINVAL before the
// start), read(2), write(2), close(2) (EBADF on a closed descriptor),
// fcntl(2)'s FD_CLOEXEC, fork(2) and execve(2), modelled as a table of
// descriptors per process that point to shared open file descriptions,
// and pipe(2)'s two ends; a variable keeps its number after a close, as a
// C program's does. fdquiz takes its key from the kernel; this model reads
// only the program that fdquiz prints. Over many seeds the two must agree;
// a disagreement names its seed and level, and is a bug in fdquiz's run
// or in this model. Seeds that once disagreed stay in the list below.
#include "harness.h"

#include <fcntl.h>

#include <array>
#include <ctime>
#include <iomanip>

#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

struct Description {
    int file = 0;
    long long pos = 0;
    int flags = 0;
    std::shared_ptr<std::string> pipe; // the bytes in a pipe, for both its ends
};

// The close-on-exec flag sits here and not in Description, because it belongs to one descriptor: a
// duplicate shares the position but starts with the flag clear.
struct Slot {
    std::shared_ptr<Description> d;
    bool cloexec = false;
};

struct Process {
    std::map<int, Slot> fds; // from 3 up; 0, 1 and 2 are taken
    // Variable name to descriptor number, not to a Slot, so that after dup2 puts another
    // description under a number, the variable follows to the new one.
    std::map<std::string, int> vars;
};

// Expects the surrounding quotes in the text and skips them by running from 1 to size - 1. The \x
// escape takes exactly two hex digits, as c_quoted writes it: "A\x00B" with its quotes gives three
// bytes.
std::string unquoted(const std::string& text)
{
    std::string out;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// The bytes as the key writes them: C's named escapes for a newline, a
// tab, a carriage return, a vertical tab and a form feed, any other byte
// that is not printable in octal, in three digits only before an octal
// digit, which would otherwise be read as part of it.
std::string c_quoted(const std::string& bytes)
{
    static const std::map<char, const char*> named = {{'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"},
                                                      {'\v', "\\v"}, {'\f', "\\f"}, {'\\', "\\\\"},
                                                      {'"', "\\\""}};
    std::ostringstream out;
    out << '"';
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const bool digit_next = i + 1 < bytes.size() && bytes[i + 1] >= '0' && bytes[i + 1] <= '7';
        if (const auto n = named.find(bytes[i]); n != named.end())
            out << n->second;
        else if (c < 0x20 || c >= 0x7f)
            out << '\\' << std::oct << std::setw(digit_next ? 3 : 0) << std::setfill('0') << unsigned(c) << std::dec;
        else
            out << c;
    }
    out << '"';
    return out.str();
}

// The model's state after each step, and what each call returned.
struct Model {
    std::vector<std::string> names;
    std::vector<std::string> files;
    std::vector<bool> there;
    Process procs[2];
    // results, reads, owners and after each gain one entry per step, so step N is found at index N
    // - 1 in all four. reads holds an empty string for a call that reads nothing.
    std::vector<long long> results;
    std::vector<std::string> reads;
    std::vector<int> owners;
    // The tables after each step, copied: the descriptions change later.
    struct Seen {
        // The pointer serves only as an identity, to tell which descriptors of this snapshot share
        // a description; it must not be dereferenced later, as the description may be gone. The
        // copy beside it keeps the position as it was after the step.
        std::map<int, std::pair<const Description*, Description>> fds;
        std::map<std::string, int> vars;
    };
    std::vector<std::array<Seen, 2>> after;

    static Seen seen(const Process& p)
    {
        Seen s;
        for (const auto& [fd, slot] : p.fds)
            s.fds[fd] = {slot.d.get(), *slot.d};
        s.vars = p.vars;
        return s;
    }

    // The kernel hands out the lowest number not in use: with 3 and 5 open, the next is 4. Each
    // process has its own table, so parent and child may get the same number for different files.
    int lowest_free(const Process& p)
    {
        int fd = 3;
        while (p.fds.count(fd))
            ++fd;
        return fd;
    }

    int file_of(const std::string& name)
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        throw std::runtime_error("no file " + name);
    }

    static int flags_of(const std::string& text)
    {
        int flags = 0;
        if (text.find("O_WRONLY") != std::string::npos)
            flags |= O_WRONLY;
        if (text.find("O_RDWR") != std::string::npos)
            flags |= O_RDWR;
        if (text.find("O_APPEND") != std::string::npos)
            flags |= O_APPEND;
        if (text.find("O_CREAT") != std::string::npos)
            flags |= O_CREAT;
        if (text.find("O_TRUNC") != std::string::npos)
            flags |= O_TRUNC;
        if (text.find("O_CLOEXEC") != std::string::npos)
            flags |= O_CLOEXEC;
        return flags;
    }

    void step(int who, const std::string& call)
    {
        static const std::regex open_re(R"re((\w) = open\("(\w+)", ([A-Z_ |]+)(?:, 0644)?\))re");
        static const std::regex dup_re(R"re((\w) = dup\((\w)\))re");
        static const std::regex dup2_re(R"re(dup2\((\w), (\w)\))re");
        static const std::regex lseek_re(R"re(lseek\((\w), (-?\d+), (SEEK_\w+)\))re");
        static const std::regex read_re(R"re(read\((\w), (\d+)\))re");
        static const std::regex write_re(R"re(write\((\w), ("[A-Z]*"), (\d+)\))re");
        static const std::regex close_re(R"re(close\((\w)\))re");
        static const std::regex cloexec_re(R"re(fcntl\((\w), F_SETFD, FD_CLOEXEC\))re");
        static const std::regex pipe_re(R"re(pipe\((\w), (\w)\))re");
        Process& p = procs[who];
        std::smatch m;
        long long result = 0;
        std::string bytes;
        // The descriptor a variable holds, or nullptr where it holds a
        // number that is not open (a closed one, or -1).
        auto slot = [&p](const std::string& var) -> Slot* {
            const auto it = p.fds.find(p.vars.at(var));
            return it == p.fds.end() ? nullptr : &it->second;
        };
        if (std::regex_match(call, m, open_re)) {
            const int flags = flags_of(m[3]);
            const int fd = lowest_free(p);
            const size_t file = static_cast<size_t>(file_of(m[2]));
            if (!there[file] && !(flags & O_CREAT)) {
                p.vars[m[1]] = -1;
                results.push_back(-1);
                reads.emplace_back();
                owners.push_back(who);
                after.push_back({seen(procs[0]), seen(procs[1])});
                return;
            }
            there[file] = true;
            auto d = std::make_shared<Description>();
            d->file = file_of(m[2]);
            d->flags = flags & (O_ACCMODE | O_APPEND);
            if (flags & O_TRUNC)
                files[static_cast<size_t>(d->file)].clear();
            p.fds[fd] = {d, (flags & O_CLOEXEC) != 0};
            p.vars[m[1]] = fd;
            result = fd;
        } else if (std::regex_match(call, m, dup_re)) {
            const Slot* from = slot(m[2]);
            result = from ? lowest_free(p) : -1;
            if (from)
                p.fds[static_cast<int>(result)] = {from->d, false};
            p.vars[m[1]] = static_cast<int>(result);
        } else if (std::regex_match(call, m, dup2_re)) {
            const int from = p.vars.at(m[1]), to = p.vars.at(m[2]);
            if (!slot(m[1]))
                result = -1;
            else if (from != to)
                p.fds[to] = {p.fds.at(from).d, false};
            if (result == 0)
                result = to;
        } else if (std::regex_match(call, m, lseek_re)) {
            Description& d = *p.fds.at(p.vars.at(m[1])).d;
            const long long off = std::stoll(m[2]);
            const long long size = static_cast<long long>(files[static_cast<size_t>(d.file)].size());
            const long long to = m[3] == "SEEK_SET" ? off : m[3] == "SEEK_CUR" ? d.pos + off : size + off;
            if (to < 0) {
                result = -1;
            } else {
                d.pos = to;
                result = to;
            }
        } else if (std::regex_match(call, m, read_re)) {
            Description& d = *p.fds.at(p.vars.at(m[1])).d;
            const std::string& f = d.pipe ? *d.pipe : files[static_cast<size_t>(d.file)];
            if ((d.flags & O_ACCMODE) == O_WRONLY) {
                result = -1;
            } else if (d.pipe) {
                bytes = d.pipe->substr(0, std::stoul(m[2]));
                d.pipe->erase(0, bytes.size());
                result = static_cast<long long>(bytes.size());
            } else {
                const size_t n = std::stoul(m[2]);
                if (static_cast<size_t>(d.pos) < f.size())
                    bytes = f.substr(static_cast<size_t>(d.pos), n);
                d.pos += static_cast<long long>(bytes.size());
                result = static_cast<long long>(bytes.size());
            }
        } else if (std::regex_match(call, m, write_re)) {
            Description& d = *p.fds.at(p.vars.at(m[1])).d;
            std::string& f = d.pipe ? *d.pipe : files[static_cast<size_t>(d.file)];
            if ((d.flags & O_ACCMODE) == O_RDONLY) {
                result = -1;
            } else if (d.pipe) {
                const std::string data = unquoted(m[2]);
                *d.pipe += data;
                result = static_cast<long long>(data.size());
            } else {
                const std::string data = unquoted(m[2]);
                if (d.flags & O_APPEND)
                    d.pos = static_cast<long long>(f.size());
                if (f.size() < static_cast<size_t>(d.pos))
                    f.resize(static_cast<size_t>(d.pos), '\0');
                f.replace(static_cast<size_t>(d.pos), std::min(data.size(), f.size() - static_cast<size_t>(d.pos)), data);
                d.pos += static_cast<long long>(data.size());
                result = static_cast<long long>(data.size());
            }
        } else if (std::regex_match(call, m, close_re)) {
            result = p.fds.erase(p.vars.at(m[1])) ? 0 : -1;
        } else if (std::regex_match(call, m, cloexec_re)) {
            p.fds.at(p.vars.at(m[1])).cloexec = true;
        } else if (std::regex_match(call, m, pipe_re)) {
            auto bytes = std::make_shared<std::string>();
            for (const auto& [var, access] : {std::pair<std::string, int>{m[1], O_RDONLY}, {m[2], O_WRONLY}}) {
                auto d = std::make_shared<Description>();
                d->flags = access;
                d->pipe = bytes;
                const int fd = lowest_free(p);
                p.fds[fd] = {d, false};
                p.vars[var] = fd;
            }
        } else if (call == "fork()") {
            procs[1] = procs[0];
        } else if (call.rfind("execve(", 0) == 0) {
            for (auto it = p.fds.begin(); it != p.fds.end();)
                it = it->second.cloexec ? p.fds.erase(it) : std::next(it);
        } else {
            throw std::runtime_error("the model knows no call " + call);
        }
        results.push_back(result);
        reads.push_back(bytes);
        owners.push_back(who);
        after.push_back({seen(procs[0]), seen(procs[1])});
    }

    static std::string groups(const Seen& p)
    {
        std::map<const Description*, std::vector<int>> by;
        std::map<int, const Description*> first;
        for (const auto& [fd, slot] : p.fds) {
            if (by[slot.first].empty())
                first[fd] = slot.first;
            by[slot.first].push_back(fd);
        }
        std::string out;
        for (const auto& [fd, d] : first) {
            const auto& fds = by[d];
            // A descriptor alone in its description shares it with none.
            if (fds.size() < 2)
                continue;
            if (!out.empty())
                out += " | ";
            for (size_t i = 0; i < fds.size(); ++i)
                out += (i ? " " : "") + std::to_string(fds[i]);
        }
        return out.empty() ? "-" : out;
    }

    // Each description's descriptors and its position: "3 4: 2 | 5: 0".
    static std::string table(const Seen& p)
    {
        std::map<const Description*, std::vector<int>> by;
        std::map<int, const Description*> first;
        for (const auto& [fd, slot] : p.fds) {
            if (by[slot.first].empty())
                first[fd] = slot.first;
            by[slot.first].push_back(fd);
        }
        std::string out;
        for (const auto& [fd, d] : first) {
            out += out.empty() ? "" : " | ";
            for (size_t i = 0; i < by[d].size(); ++i)
                out += (i ? " " : "") + std::to_string(by[d][i]);
            out += ": " + std::to_string(p.fds.at(fd).second.pos);
        }
        return out.empty() ? "-" : out;
    }

    // The answer to one of fdquiz's questions, as the model has it.
    std::string answer(const std::string& question)
    {
        static const std::regex bytes_re(R"(What bytes does the read of step (\d+) return\?)");
        static const std::regex result_re(R"(What does step (\d+) return\?)");
        static const std::regex pos_re(R"(What is the position of (\w)(?: in the (parent|child))? after step (\d+)\?)");
        static const std::regex share_re(R"(After step (\d+), which descriptors(?: of the (parent|child))?, from 3 up, share an open file description\?)");
        static const std::regex file_re(R"(What does (\w+) hold at the end\?)");
        static const std::regex table_re(R"(After the last step, what are the open file descriptions, from 3 up, each with its descriptors and its position\?)");
        std::smatch m;
        auto at = [](const std::string& n) { return std::stoul(n) - 1; };
        auto proc = [&](const std::string& who, size_t step) {
            return who.empty() ? owners[step] : who == "parent" ? 0 : 1;
        };
        if (std::regex_match(question, m, bytes_re))
            return c_quoted(reads[at(m[1])]);
        if (std::regex_match(question, m, result_re))
            return std::to_string(results[at(m[1])]);
        if (std::regex_match(question, m, pos_re)) {
            const size_t s = at(m[3]);
            const Seen& p = after[s][static_cast<size_t>(proc(m[2], s))];
            return std::to_string(p.fds.at(p.vars.at(m[1])).second.pos);
        }
        if (std::regex_match(question, m, share_re)) {
            const size_t s = at(m[1]);
            return groups(after[s][static_cast<size_t>(proc(m[2], s))]);
        }
        if (std::regex_match(question, m, table_re))
            return table(after.back()[0]);
        if (std::regex_match(question, m, file_re))
            return c_quoted(files[static_cast<size_t>(file_of(m[1]))]);
        throw std::runtime_error("the model knows no question " + question);
    }
};

// The key fdquiz printed, and the model's answers to its questions.
struct Comparison {
    // The three run in parallel: entry i holds a question, fdquiz's answer and the model's answer
    // to it.
    std::vector<std::string> questions, keyed, modelled;
    bool execs = false;
};

Comparison compare(std::uint64_t seed, int level, std::string& failure)
{
    TempDir dir;
    Child c(program("fdquiz"), dir.path());
    c.arguments({"-s", std::to_string(seed), "-l", std::to_string(level), "-c", "--lang", "en"});
    const Result r = c.run();
    Comparison out;
    if (r.how() != "exit 0") {
        failure = r.how() + ": " + r.err;
        return out;
    }
    static const std::regex file_re(R"re(  (\w+) +("[^"]*")  \(\d+ bytes\))re");
    static const std::regex made_re(R"re(  (\w+) +\(not there at the start\))re");
    static const std::regex step_re(R"(  *(\d+)  (?:(parent|child): *)?(.*))");
    static const std::regex numbered_re(R"(  *(\d+)\. (.*))");
    static const std::regex row_re(R"( +[A-Z]+ +fd ([0-9 ]*[0-9]) +\S+ +pos (\d+) +\S+)");
    static const std::regex missing_re(R"(Step (\d+) is missing\. .*)");
    static const char* given_heading = "After the last step the descriptors from 3 up are:";
    Model model;
    // The program is played once it is read whole: a step to find ("?")
    // is played as the key's call, whose table at the end must be the one
    // the problem gives.
    std::vector<std::pair<int, std::string>> steps;
    std::string given;
    std::istringstream in(r.out);
    std::string line, part;
    while (std::getline(in, line)) {
        if (line == "Files:" || line == "Program:" || line == "Questions:" || line == "Answers:" ||
            line == given_heading) {
            part = line;
            continue;
        }
        std::smatch m;
        if (part == "Files:" && std::regex_match(line, m, file_re)) {
            model.names.push_back(m[1]);
            model.files.push_back(unquoted(m[2]));
            model.there.push_back(true);
        } else if (part == "Files:" && std::regex_match(line, m, made_re)) {
            model.names.push_back(m[1]);
            model.files.emplace_back();
            model.there.push_back(false);
        } else if (part == "Program:" && std::regex_match(line, m, step_re)) {
            const std::string call = m[3];
            if (call.rfind("execve(", 0) == 0)
                out.execs = true;
            steps.emplace_back(m[2] == "child" ? 1 : 0, call);
        } else if (part == given_heading && std::regex_match(line, m, row_re)) {
            given += (given.empty() ? "" : " | ") + std::string(m[1]) + ": " + std::string(m[2]);
        } else if (part == "Questions:" && std::regex_match(line, m, numbered_re)) {
            out.questions.push_back(m[2]);
        } else if (part == "Answers:" && std::regex_match(line, m, numbered_re)) {
            out.keyed.push_back(m[2]);
        }
    }
    if (out.questions.empty() || out.keyed.size() != out.questions.size()) {
        failure = "fdquiz printed no key to compare:\n" + r.out;
        return out;
    }
    size_t missing = out.questions.size();
    std::smatch m;
    for (size_t i = 0; i < out.questions.size(); ++i)
        if (std::regex_match(out.questions[i], m, missing_re)) {
            missing = i;
            steps.at(std::stoul(m[1]) - 1).second = out.keyed[i];
        }
    for (const auto& [owner, call] : steps)
        model.step(owner, call);
    for (size_t i = 0; i < out.questions.size(); ++i) {
        if (i != missing) {
            out.modelled.push_back(model.answer(out.questions[i]));
            continue;
        }
        const std::string ends = Model::table(model.after.back()[0]);
        out.modelled.push_back(ends == given ? out.keyed[i] : "a call that ends with " + ends + ", not " + given);
    }
    return out;
}

// Has to return void, because ASSERT_EQ leaves the function with a plain return. That ends only
// this function, so callers that loop ask HasFatalFailure. Differing answers use EXPECT_EQ, so all
// questions of a seed are reported.
void expect_agreement(std::uint64_t seed, int level)
{
    std::string failure;
    const Comparison c = compare(seed, level, failure);
    ASSERT_EQ(failure, "") << "seed " << seed << ", level " << level;
    for (size_t i = 0; i < c.questions.size(); ++i)
        EXPECT_EQ(c.keyed[i], c.modelled[i])
            << "the kernel and the model disagree: fdquiz -s " << seed << " -l " << level
            << " -c, question " << i + 1 << ": " << c.questions[i];
}

// Under the emulator an execve of an arm64 program cannot start it: those
// problems are compared natively only.
bool runs_execve()
{
    return variant() != "arm64";
}

// Fewer seeds where every run is slow (a memory checker, an emulator).
int seeds_per_level()
{
    return variant().empty() ? 300 : 5;
}

// The parameter is the level given to fdquiz's -l.
class ModelAgainstKernel : public ::testing::TestWithParam<int> {};

TEST_P(ModelAgainstKernel, AgreeOnTheFirstSeeds)
{
    const int level = GetParam();
    for (int seed = 1; seed <= seeds_per_level(); ++seed) {
        if (!runs_execve()) {
            // A problem's text needs no run: whether it has an execve is
            // there to see.
            TempDir dir;
            Child c(program("fdquiz"), dir.path());
            c.arguments({"-s", std::to_string(seed), "-l", std::to_string(level), "--lang", "en"});
            // A skipped seed still counts towards seeds_per_level, so fewer seeds may be compared
            // here than on a native run.
            if (c.run().out.find("execve(") != std::string::npos)
                continue;
        }
        expect_agreement(static_cast<std::uint64_t>(seed), level);
        if (HasFatalFailure())
            return;
    }
}

// Seeds anywhere in the 64-bit range, drawn afresh by each run; a failure
// names the one to try again.
TEST_P(ModelAgainstKernel, AgreeOnRandomSeeds)
{
    const int level = GetParam();
    // The clock counts in seconds, so runs with the same gtest seed within one second draw the
    // same numbers. The arithmetic is unsigned and wraps modulo 2^64.
    std::uint64_t state = static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()) ^
                          static_cast<std::uint64_t>(time(nullptr)) * 0x9e3779b97f4a7c15ULL;
    for (int i = 0; i < seeds_per_level(); ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of a linear congruential generator repeat with short periods; folding the
        // high bits into them makes the seeds vary there too.
        const std::uint64_t seed = state ^ (state >> 29);
        if (!runs_execve())
            break;
        expect_agreement(seed, level);
        if (HasFatalFailure())
            return;
    }
}

// Each test runs once per level, so a native run compares 3 × 300 = 900 problems per test.
INSTANTIATE_TEST_SUITE_P(Levels, ModelAgainstKernel, ::testing::Values(1, 2, 3));

// Seeds that once disagreed, kept: the model's tables after a step shared
// their descriptions with the later steps, which moved their positions.
struct Kept {
    std::uint64_t seed;
    int level;
};
class KeptSeeds : public ::testing::TestWithParam<Kept> {};
TEST_P(KeptSeeds, Agree)
{
    // The whole test is skipped, without looking at whether the seed's program contains an execve.
    if (!runs_execve())
        GTEST_SKIP() << "the emulator cannot execve an arm64 program";
    expect_agreement(GetParam().seed, GetParam().level);
}
// The first two seeds are the ends of the 64-bit range, 2^64 - 1 and 0; the ULL suffix is needed
// because the large values do not fit a signed 64-bit type.
INSTANTIATE_TEST_SUITE_P(Disagreed, KeptSeeds,
                         ::testing::Values(Kept{18446744073709551615ULL, 3}, Kept{0, 2},
                                           Kept{16661707598111402570ULL, 3}));

} // namespace
} // namespace fdshare
