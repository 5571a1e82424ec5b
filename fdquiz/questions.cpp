/*
 * Words the questions, takes their answers from the run, reads a student's answer and draws the
 * descriptor table of the step asked about. A question's kind picks the form of its answer, and
 * its step and process pick an Outcome through Run::at; a question about a file's final contents
 * uses the run's files instead. expected and parse_answer have to write equal answers as equal
 * strings, so both go through quoted for texts and order groups by their lowest descriptor. Steps
 * count from 0 in the data and from 1 in the wording.
 */
#include "questions.h"

#include "i18n.h"

#include "fdcore/row.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

namespace fdquiz {
namespace {

// Cuts blanks at the ends only, so spaces inside a quoted answer survive. Text of nothing but
// blanks gives an empty string, and the npos test must come before the substr that depends on it.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

const char* errno_name(int error)
{
    switch (error) {
    case EBADF: return "EBADF";
    case EINVAL: return "EINVAL";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EMFILE: return "EMFILE";
    default: return "E?";
    }
}

// Writes the groups in order of their key, the lowest descriptor in each. If 3 and 5 share a
// description and 4 has its own, the result is "3 5 | 4"; an empty table gives "-". parse_answer
// brings a student's answer to this same form.
std::string groups_text(const std::vector<Seen>& table)
{
    std::map<int, std::vector<int>> groups;
    for (const Seen& s : table)
        groups[s.group].push_back(s.fd);
    std::string out;
    for (const auto& [first, fds] : groups) {
        if (!out.empty())
            out += " | ";
        for (size_t i = 0; i < fds.size(); ++i)
            out += (i ? " " : "") + std::to_string(fds[i]);
    }
    return out.empty() ? "-" : out;
}

// The program's number for a variable after a step, as the run knew it.
int fd_of(const Outcome& o, char var)
{
    auto it = o.vars.find(var);
    // -1 stands for a variable with no descriptor: either nothing has set it yet, or the run
    // dropped it when it was closed.
    return it == o.vars.end() ? -1 : it->second;
}

// Labels for the descriptions of every step, as fdstep gives them: a new
// description takes the next letter, and keeps it while a descriptor that
// the step did not touch still refers to it.
std::map<std::pair<int, int>, std::map<int, std::string>> labels(const Problem& p, const Run& run)
{
    std::map<std::pair<int, int>, std::map<int, std::string>> out;
    // What each process's descriptors were called after its latest step, indexed by Parent or
    // Child.
    std::map<int, std::string> last[2];
    long next = 0;
    // Relies on the keys coming in order, by step and then by process, so that letters are given
    // out in the order of the program.
    for (const auto& [key, o] : run.steps) {
        const Step& s = p.steps[static_cast<size_t>(key.first)];
        std::map<int, std::string>& before = last[key.second];
        // The child starts with the parent's letters, so a description that both refer to has one
        // letter in both tables.
        if (s.op == Op::Fork && key.second == Child)
            before = last[Parent];
        // The number that open, dup or dup2 returns may have stood for another description before,
        // so its old letter must not be used. After dup2(3, 4), with 3 on A and 4 on B, descriptor
        // 4 is touched and its group takes A from 3.
        int touched = -1;
        if ((s.op == Op::Open || s.op == Op::Dup || s.op == Op::Dup2) && o.result >= 0)
            touched = static_cast<int>(o.result);
        std::map<int, std::string> now;
        std::map<int, std::string> of_group;
        // Old letters are settled for the whole table before new ones are given out. After dup2(5,
        // 3) the touched 3 comes first in its group, and the letter is found only at 5; in a
        // single pass the group would have got a new letter at 3.
        for (const Seen& seen : o.table) {
            if (seen.fd != touched && before.count(seen.fd) && !of_group.count(seen.group))
                of_group[seen.group] = before[seen.fd];
        }
        // try_emplace leaves a carried letter alone and reports an insertion only for a group
        // without one, so the counter moves only when a new description appears.
        for (const Seen& seen : o.table) {
            auto [at, made] = of_group.try_emplace(seen.group);
            if (made)
                at->second = fdcore::label_for(next++);
            now[seen.fd] = at->second;
        }
        out[key] = now;
        before = now;
    }
    return out;
}

// The variables' numbers are looked up in the outcome before the step, because a close takes its
// variable out of the outcome after it. That is how a closed descriptor can still be shown as
// close(4) = 0.
std::string call_line(const Problem& p, const Step& s, const Outcome& o, const Outcome* before)
{
    // Numbers where the program has names, as strace shows the call.
    auto num = [&](char var) {
        // Without an earlier outcome, or without a number in it, the variable's letter is shown
        // instead.
        const int fd = before ? fd_of(*before, var) : -1;
        return fd >= 0 ? std::to_string(fd) : std::string(1, var);
    };
    std::string call;
    switch (s.op) {
    case Op::Open:
        call = "open(" + quoted(p.files[static_cast<size_t>(s.file)].name) + ", " +
               flags_text(s.flags) + ")";
        break;
    case Op::Dup: call = "dup(" + num(s.fd) + ")"; break;
    case Op::Dup2: call = "dup2(" + num(s.fd) + ", " + num(s.target) + ")"; break;
    case Op::Lseek:
        call = "lseek(" + num(s.fd) + ", " + std::to_string(s.offset) + ", " + whence_text(s.whence) + ")";
        break;
    case Op::Read:
        // The bytes shown are those the run read, so a failed read has none and gets dots.
        call = "read(" + num(s.fd) + ", " + (o.result >= 0 ? quoted(o.bytes) : std::string("...")) +
               ", " + std::to_string(s.count) + ")";
        break;
    case Op::Write:
        call = "write(" + num(s.fd) + ", " + quoted(s.data) + ", " + std::to_string(s.data.size()) + ")";
        break;
    case Op::Close: call = "close(" + num(s.fd) + ")"; break;
    case Op::Cloexec: call = "fcntl(" + num(s.fd) + ", F_SETFD, FD_CLOEXEC)"; break;
    case Op::Fork: call = "fork()"; break;
    case Op::Execve: call = "execve(\"/proc/self/exe\", argv, envp)"; break;
    }
    // No result for these two: the run records 0 for both processes at a fork, which is not what
    // fork returns to the parent.
    if (s.op == Op::Fork || s.op == Op::Execve)
        return call;
    call += " = " + std::to_string(o.result);
    if (o.result == -1)
        call += std::string(" ") + errno_name(o.error);
    return call;
}

// The outcome of the step before, in the same process: the variables'
// numbers when the step was made.
const Outcome* before_step(const Run& run, int step, int proc)
{
    // Goes back to the nearest step this process made. The child has no records before the fork,
    // so there the parent's stand in for them: the child's table and variables are copies of the
    // parent's. The result is null for the first step.
    for (int i = step - 1; i >= 0; --i) {
        if (const Outcome* o = run.at(i, proc))
            return o;
        if (proc == Child)
            if (const Outcome* o = run.at(i, Parent))
                return o;
    }
    return nullptr;
}

} // namespace

// Must agree with what expected writes for each kind. Result and Position both fall to the
// default, a number.
Form form_of(const Question& q)
{
    switch (q.kind) {
    case Question::Bytes:
    case Question::FileEnd: return Form::Text;
    case Question::Sharing: return Form::Groups;
    default: return Form::Number;
    }
}

std::string form_text(Form f)
{
    switch (f) {
    case Form::Number: return _("a number, such as 4 or -1");
    case Form::Text: return _("a text in double quotes, with C escapes, such as \"ab\\n\"");
    case Form::Groups: return _("groups of descriptors, such as 3 4 | 5, or - for none");
    }
    return {};
}

// Empty for a program without fork; frame leaves out the brackets when it gets an empty name.
std::string process_name(const Problem& p, Proc proc)
{
    if (!p.forks())
        return {};
    return proc == Parent ? _("parent") : _("child");
}

std::string question_text(const Problem& p, const Question& q)
{
    const std::string step = std::to_string(q.step + 1);
    // From the fork on there are two processes, and the question names one.
    bool two = false;
    // The range takes in the question's own step, so a question about the fork itself already says
    // which process it means.
    for (int i = 0; i <= q.step && i < static_cast<int>(p.steps.size()); ++i)
        two = two || p.steps[static_cast<size_t>(i)].op == Op::Fork;
    switch (q.kind) {
    case Question::Bytes: return format(_("What bytes does the read of step %1 return?"), {step});
    case Question::Result: return format(_("What does step %1 return?"), {step});
    case Question::Position:
        if (two)
            return format(q.proc == Parent ? _("What is the position of %1 in the parent after step %2?")
                                           : _("What is the position of %1 in the child after step %2?"),
                          {std::string(1, q.var), step});
        return format(_("What is the position of %1 after step %2?"), {std::string(1, q.var), step});
    case Question::Sharing:
        if (two)
            return format(q.proc == Parent ? _("After step %1, which descriptors of the parent, from 3 up, share an open file description?")
                                           : _("After step %1, which descriptors of the child, from 3 up, share an open file description?"),
                          {step});
        return format(_("After step %1, which descriptors, from 3 up, share an open file description?"), {step});
    case Question::FileEnd:
        return format(_("What does %1 hold at the end?"), {p.files[static_cast<size_t>(q.file)].name});
    }
    return {};
}

std::string expected(const Problem& p, const Run& run, const Question& q)
{
    // Taken before the lookup by step, since final contents belong to no single step. run.files is
    // in the order of Problem::files, so the question's index fits both.
    if (q.kind == Question::FileEnd)
        return quoted(run.files[static_cast<size_t>(q.file)]);
    (void)p;
    const Outcome* o = run.at(q.step, q.proc);
    // The named process made no such step, so the run holds nothing to answer from.
    if (!o)
        return "?";
    switch (q.kind) {
    case Question::Bytes: return quoted(o->bytes);
    case Question::Result: return std::to_string(o->result);
    case Question::Position: {
        const int fd = fd_of(*o, q.var);
        // The position is the one recorded right after the step, not a later one. A variable
        // without a descriptor gives -1, which no table entry has, since tables start at 3; the
        // answer is then a question mark.
        const auto s = std::find_if(o->table.begin(), o->table.end(),
                                    [fd](const Seen& seen) { return seen.fd == fd; });
        return s == o->table.end() ? "?" : std::to_string(s->pos);
    }
    case Question::Sharing: return groups_text(o->table);
    default: return "?";
    }
}

// The kind is looked at first and the call only after that: a question about a position or about
// sharing is decided by how descriptions are shared, whichever call the step makes. Only a
// question about a result or about the bytes read gets the sentence for its call.
std::string rule(const Problem& p, const Run& run, const Question& q)
{
    if (q.kind == Question::FileEnd)
        return _("A write puts its bytes at its description's position and moves it; with O_APPEND it first moves to the end of the file; O_TRUNC empties the file when it is opened.");
    const Step& s = p.steps[static_cast<size_t>(q.step)];
    const Outcome* o = run.at(q.step, q.proc);
    if (q.kind == Question::Position)
        return _("The position belongs to the open file description: descriptors made by dup, dup2 or fork share it and move it together; a second open has its own.");
    if (q.kind == Question::Sharing) {
        // These two calls change the table as a whole, so they get their own sentences rather than
        // the general one about dup and open.
        if (s.op == Op::Execve)
            return _("execve closes the descriptors marked close-on-exec; the others keep their open file descriptions in the new program.");
        if (s.op == Op::Fork)
            return _("fork gives the child a copy of the descriptor table: each of its descriptors shares the parent's open file description.");
        return _("dup, dup2 and fork make descriptors that share one open file description; every open makes a new one.");
    }
    const bool failed = o && o->result == -1;
    switch (s.op) {
    case Op::Open: return _("open returns the lowest descriptor number that is not in use.");
    case Op::Dup: return _("dup returns the lowest free number, a new descriptor that shares the open file description.");
    case Op::Dup2: return _("dup2 closes the second descriptor if it is open, makes it share the first one's open file description, and returns it.");
    case Op::Lseek: return _("lseek returns the new position: SEEK_SET counts from the start of the file, SEEK_CUR from the position, SEEK_END from the end.");
    case Op::Read:
        if (failed)
            return _("A descriptor opened for writing only cannot be read: read fails with EBADF.");
        if (o && o->result == 0)
            return _("A read at or past the end of the file returns 0 bytes.");
        // -1 and 0 are below the count too, so those cases have to be settled above. A read of 10
        // with 4 bytes left returns 4 and gets this sentence; a read of 4 that returns 4 gets the
        // next one.
        if (o && o->result < s.count)
            return _("A read near the end of the file returns only the bytes that are left, and moves the position by as many.");
        return _("A read starts at its open file description's position and moves it by the bytes it returns.");
    case Op::Write:
        if (failed)
            return _("A descriptor opened read-only cannot be written: write fails with EBADF.");
        return _("write returns the number of bytes written; with O_APPEND they go to the end of the file.");
    case Op::Close: return _("close returns 0, and its number is free for the next open or dup.");
    // No sentence for the result of the other calls: the string is empty.
    default: return {};
    }
}

// Sets normal only when it returns true and reason only when it returns false. The other one keeps
// what the caller had in it.
bool parse_answer(Form f, const std::string& text, std::string& normal, std::string& reason)
{
    const std::string t = trimmed(text);
    switch (f) {
    case Form::Number: {
        // The sign is skipped only if something follows it. A lone minus stays at index 0, fails
        // the digit test and is refused.
        size_t i = (t.size() > 1 && t[0] == '-') ? 1 : 0;
        // At most 18 characters, sign included, always fit a long long, so the stoll below cannot
        // go out of range.
        if (t.empty() || i == t.size() || t.size() > 18 ||
            !std::all_of(t.begin() + static_cast<long>(i), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            reason = _("not a number");
            return false;
        }
        // Going through a number drops the differences in spelling: 007 becomes 7 and -0 becomes
        // 0.
        normal = std::to_string(std::stoll(t));
        return true;
    }
    case Form::Text: {
        // The length test comes first, so that a single quote mark is not taken for both the
        // opening and the closing one.
        if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
            reason = _("not a text in double quotes");
            return false;
        }
        std::string bytes;
        // Runs over what lies between the outer quotes; the last character is left out of the
        // range.
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            char c = t[i];
            if (c == '"') {
                reason = _("a double quote inside the text must be written \\\"");
                return false;
            }
            if (c != '\\') {
                bytes += c;
                continue;
            }
            // At least one character must stand between the backslash and the closing quote. In
            // "ab\" the backslash comes right before the last quote, which would otherwise be read
            // as the escaped character.
            if (i + 2 >= t.size()) {
                reason = _("the text ends in the middle of an escape");
                return false;
            }
            c = t[++i];
            switch (c) {
            case 'n': bytes += '\n'; break;
            case 't': bytes += '\t'; break;
            case 'r': bytes += '\r'; break;
            case '0': bytes += '\0'; break;
            case '\\': bytes += '\\'; break;
            case '"': bytes += '"'; break;
            case 'x': {
                auto digit = [](char h) {
                    return h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                    : h >= 'A' && h <= 'F'   ? h - 'A' + 10 : -1;
                };
                // i is at the x here. The bounds keep the closing quote from being read as a
                // digit, so \x4 before the end is refused. Exactly two digits are taken: \x41
                // gives 4 * 16 + 1 = 65, the letter A.
                const int hi = i + 2 < t.size() ? digit(t[i + 1]) : -1;
                const int lo = i + 3 < t.size() ? digit(t[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    reason = _("\\x needs two hexadecimal digits");
                    return false;
                }
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                reason = format(_("unknown escape \\%1"), {std::string(1, c)});
                return false;
            }
        }
        // Quoting the decoded bytes again makes different spellings equal: "\x41" and "A" both
        // come out the same.
        normal = quoted(bytes);
        return true;
    }
    case Form::Groups: {
        // The form groups_text gives to an empty table.
        if (t == "-") {
            normal = "-";
            return true;
        }
        // One group is open from the start and each bar opens the next. A bar at either end, two
        // bars in a row or an empty answer therefore leave an empty group, which is refused below.
        std::vector<std::set<int>> groups(1);
        std::set<int> all;
        size_t i = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == ' ' || c == '\t') {
                ++i;
            } else if (c == '|') {
                groups.emplace_back();
                ++i;
            } else if (c >= '0' && c <= '9') {
                size_t end = i;
                while (end < t.size() && t[end] >= '0' && t[end] <= '9' && end - i < 6)
                    ++end;
                const int fd = std::stoi(t.substr(i, end - i));
                // The set spans all the groups, because a descriptor refers to one description
                // only: "3 4 | 4" is refused, and so is "3 3".
                if (!all.insert(fd).second) {
                    reason = format(_("descriptor %1 is given twice"), {std::to_string(fd)});
                    return false;
                }
                groups.back().insert(fd);
                i = end;
            } else {
                reason = _("only descriptor numbers, spaces and | are allowed");
                return false;
            }
        }
        // Sets sort the members and the map sorts the groups by their lowest member, so "5 | 4 3"
        // becomes "3 4 | 5". No descriptor occurs twice, so two groups cannot have the same key.
        std::map<int, std::set<int>> ordered;
        for (const auto& g : groups) {
            if (g.empty()) {
                reason = _("a group is empty");
                return false;
            }
            // The emptiness test above must come first, since begin() of an empty set cannot be
            // dereferenced.
            ordered[*g.begin()] = g;
        }
        normal.clear();
        for (const auto& [first, g] : ordered) {
            if (!normal.empty())
                normal += " | ";
            bool head = true;
            for (int fd : g) {
                normal += (head ? "" : " ") + std::to_string(fd);
                head = false;
            }
        }
        return true;
    }
    }
    return false;
}

std::string frame(const Problem& p, const Run& run, const Question& q)
{
    // A question about a file's final contents has no step of its own, so the last step of the
    // program is shown, in the process that made it.
    const int step = q.kind == Question::FileEnd ? static_cast<int>(p.steps.size()) - 1 : q.step;
    int proc = q.proc;
    if (q.kind == Question::FileEnd)
        proc = p.steps[static_cast<size_t>(step)].proc;
    const Outcome* o = run.at(step, proc);
    if (!o)
        return {};
    const Step& s = p.steps[static_cast<size_t>(step)];
    const auto all = labels(p, run);
    // The entry exists, because labels makes one for each outcome in the run and this outcome was
    // just found there.
    const auto& label = all.at({step, proc});
    std::string text;
    const std::string who = process_name(p, static_cast<Proc>(proc));
    if (!who.empty())
        text += "[" + who + "] ";
    text += call_line(p, s, *o, before_step(run, step, proc)) + "\n";
    int touched = -1;
    if ((s.op == Op::Open || s.op == Op::Dup || s.op == Op::Dup2) && o->result >= 0)
        touched = static_cast<int>(o->result);
    // One row for each description, with all its descriptors in it; the map puts the rows in order
    // of the lowest number.
    std::map<int, std::vector<const Seen*>> groups;
    for (const Seen& seen : o->table)
        groups[seen.group].push_back(&seen);
    for (const auto& [first, members] : groups) {
        std::map<int, bool> fds;
        bool changed = false;
        for (const Seen* m : members) {
            fds[m->fd] = m->cloexec;
            changed = changed || m->fd == touched;
        }
        // These calls return no descriptor but can move a position, so the row to mark is the one
        // that holds the descriptor they worked on.
        if (s.op == Op::Lseek || s.op == Op::Read || s.op == Op::Write) {
            const int fd = fd_of(*o, s.fd);
            changed = changed || fds.count(fd);
        }
        // Flags, position and path are the same for every descriptor of a description, so the
        // first member can speak for all. Close-on-exec belongs to the single descriptor, so it is
        // kept for each one.
        const Seen& d = *members.front();
        std::string row = "     " + fdcore::row_text(label.at(d.fd), fdcore::descriptors_text(fds),
                                                   fdcore::access_text(d.flags), fdcore::pos_text(d.pos),
                                                   d.path);
        // Index 2 lies within the five spaces of indentation, so the mark overwrites no text of
        // the row.
        if (changed)
            row[2] = '>';
        text += row;
    }
    if (groups.empty())
        text += "     " + std::string(_("(no descriptors from 3 up)")) + "\n";
    return text;
}

} // namespace fdquiz
