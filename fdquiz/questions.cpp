/*
 * Words each question, gives its right answer and explains it. The answers come from what the run
 * recorded for a step and a process, except that a missing call is answered from the program
 * itself. The rules are fixed sentences, chosen by the kind of call and by how it came out, and
 * frame shows the process's table at that point. The problem, the run and the question must belong
 * together, since the indexes in a question are used without a check. Nothing is changed or kept
 * between calls.
 */
#include "questions.h"

#include "frames.h"
#include "i18n.h"

#include "fdcore/call.h"
#include "fdcore/row.h"
#include "fdcore/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

namespace fdquiz {
namespace {

// The program's number for a variable after a step, as the run knew it.
int fd_of(const Outcome& o, char var)
{
    // A variable with no value yet gives -1, which no row of a table has, so a later search by
    // descriptor finds nothing instead of a wrong row.
    auto it = o.vars.find(var);
    return it == o.vars.end() ? -1 : it->second;
}

} // namespace

// The form tells how an answer is to be written, not what is asked: the bytes of a read and the
// contents of a file are both quoted text. Result and Position are the kinds that reach the
// default and take a number.
Form form_of(const Question& q)
{
    switch (q.kind) {
    case Question::Bytes:
    case Question::FileEnd: return Form::Text;
    case Question::Sharing: return Form::Groups;
    case Question::Table: return Form::Table;
    case Question::Missing: return Form::Call;
    default: return Form::Number;
    }
}

// Without a fork the name is empty, and callers rely on that to leave out the process label.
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
    // The fork step itself counts, since both processes exist after it. With the fork at index 2,
    // a question about index 1 names no process and one about index 2 does. The second bound keeps
    // the loop inside the program.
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
    case Question::Table:
        return _("After the last step, what are the open file descriptions, from 3 up, each with its descriptors and its position?");
    case Question::Missing:
        return format(_("Step %1 is missing. After the last step the descriptors from 3 up are as shown below the program: which call is step %1? Any call after which the program ends with that table is right."),
                      {step});
    }
    return {};
}

// The three kinds handled first do not depend on the outcome at the question's own step and
// process, so they come before that lookup. A "?" stands for an answer that the run has no record
// of.
std::string expected(const Problem& p, const Run& run, const Question& q)
{
    if (q.kind == Question::FileEnd)
        return fdcore::quoted(run.files[static_cast<size_t>(q.file)]);
    if (q.kind == Question::Table) {
        // The final table is the parent's, taken after the last step whichever process made that
        // step.
        const Outcome* last = run.at(static_cast<int>(p.steps.size()) - 1, Parent);
        return last ? table_text(last->table) : "?";
    }
    if (q.kind == Question::Missing)
        return call_text(p, p.steps[static_cast<size_t>(q.step)]);
    const Outcome* o = run.at(q.step, q.proc);
    if (!o)
        return "?";
    switch (q.kind) {
    case Question::Bytes: return fdcore::quoted(o->bytes);
    case Question::Result: return std::to_string(o->result);
    // Goes from the letter to its number and from the number to its row. If c is 4 and the row of
    // 4 has position 5, the answer is 5. A letter without a value, or one whose descriptor is
    // closed by then, has no row.
    case Question::Position: {
        const int fd = fd_of(*o, q.var);
        const auto s = std::find_if(o->table.begin(), o->table.end(),
                                    [fd](const Seen& seen) { return seen.fd == fd; });
        return s == o->table.end() ? "?" : std::to_string(s->pos);
    }
    case Question::Sharing: return sharing_text(o->table);
    default: return "?";
    }
}

// A missing step may have several right calls, so its wording must not claim that the one shown is
// the only one. The two functions below make the same distinction.
std::string wrong_text(const Question& q, const std::string& want)
{
    return format(q.kind == Question::Missing ? _("Wrong: one right answer is %1.") : _("Wrong: the answer is %1."),
                  {want});
}

std::string wrong_given_text(const Question& q, const std::string& want, const std::string& given)
{
    return format(q.kind == Question::Missing ? _("wrong: one right answer is %1, given %2")
                                              : _("wrong: the answer is %1, given %2"),
                  {want, given});
}

// Gives the answer without judging one, for use where nothing was answered wrongly.
std::string answer_text(const Question& q, const std::string& want)
{
    return format(q.kind == Question::Missing ? _("One right answer is %1.") : _("The answer is %1."), {want});
}

namespace {

// The pointer leads into the outcome's own table, so it is good only while that outcome exists
// unchanged. It is null when the descriptor has no row there.
const Seen* seen_of(const Outcome& o, int fd)
{
    const auto s = std::find_if(o.table.begin(), o.table.end(), [fd](const Seen& seen) { return seen.fd == fd; });
    return s == o.table.end() ? nullptr : &*s;
}

// The process's own outcome of the step before, or nullptr.
const Outcome* previous(const Run& run, int step, int proc);

// Picks the sentence by the call and then by how it came out, the special cases before the general
// one. Without an outcome the step counts as not failed and the general sentence is used. Calls
// with no sentence here, such as fork and pipe, give an empty string.
std::string result_rule(const Step& s, const Outcome* o)
{
    const bool failed = o && o->result == -1;
    const int error = o ? o->error : 0;
    switch (s.op) {
    case Op::Open:
        if (failed && error == ENOENT)
            return _("Without O_CREAT, open of a file that is not there fails with ENOENT.");
        if (s.flags & O_CREAT)
            return _("With O_CREAT, open makes the file when it is not there; either way it returns the lowest descriptor number that is not in use.");
        return _("open returns the lowest descriptor number that is not in use.");
    case Op::Dup:
        if (failed)
            return _("dup of a descriptor that is not open (it was closed) fails with EBADF.");
        return _("dup returns the lowest free number, a new descriptor that shares the open file description.");
    case Op::Dup2:
        if (failed)
            return _("dup2 of a descriptor that is not open fails with EBADF.");
        // Has to come before the general sentence, which says that the second descriptor is closed
        // first; with dup2(a, a) that does not happen.
        if (s.fd == s.target)
            return _("dup2 with the same descriptor twice only checks that it is open: nothing changes, and it returns that descriptor.");
        return _("dup2 closes the second descriptor if it is open, makes it share the first one's open file description, and returns it.");
    case Op::Lseek:
        if (failed)
            return _("lseek fails with EINVAL when the new position would be before the start of the file; the position stays where it was.");
        if (s.whence == SEEK_SET)
            return _("lseek returns the new position: SEEK_SET counts from the start of the file.");
        if (s.whence == SEEK_CUR)
            return _("lseek returns the new position: SEEK_CUR counts from the position of the open file description.");
        return _("lseek returns the new position: SEEK_END counts from the end of the file, as long as it is now.");
    case Op::Read:
        if (failed)
            return _("A descriptor opened for writing only cannot be read: read fails with EBADF.");
        // Pipes come before the tests on the number of bytes, because the sentences there speak of
        // the end of a file and a pipe has no such end or position.
        if (o && seen_of(*o, fd_of(*o, s.fd)) && seen_of(*o, fd_of(*o, s.fd))->path == "pipe")
            return _("A read from a pipe returns the bytes written to it and not read yet, as many as it asks for at most, whichever process wrote them.");
        // Zero is tested before the short read, since 0 is below the count as well. With 2 bytes
        // left, read(a, 5) returns 2 and gets the sentence after this one; at the end it returns 0
        // and gets this one.
        if (o && o->result == 0)
            return _("A read at or past the end of the file returns 0 bytes.");
        if (o && o->result < s.count)
            return _("A read near the end of the file returns only the bytes that are left, and moves the position by as many.");
        return _("A read starts at its open file description's position and moves it by the bytes it returns.");
    case Op::Write: {
        if (failed)
            return _("write fails with EBADF on a descriptor whose open file description was opened read-only: it is not open for writing. Nothing is written, and the position stays.");
        const int fd = o ? fd_of(*o, s.fd) : -1;
        const Seen* d = o ? seen_of(*o, fd) : nullptr;
        // The flags are read from the descriptor's row, not from the step that opened the file, so
        // a write through a duplicate of an O_APPEND descriptor is recognised too.
        if (d && (d->flags & O_APPEND))
            return _("With O_APPEND, write first moves the position to the end of the file, then writes there; it returns the number of bytes written.");
        return _("write puts its bytes at the position of its open file description, moves the position past them, and returns their number.");
    }
    case Op::Close:
        if (failed)
            return _("close of a descriptor that is not open (it was closed already) fails with EBADF.");
        return _("close returns 0, and its number is free for the next open or dup.");
    default: return {};
    }
}

// Explains the position by who made the step and whether it touched the description asked about.
// The outcome is that of the process in the question, even when the other process made the step.
// Steps that move no position, and steps on some other description, end at the general sentence.
std::string position_rule(const Problem& p, const Run& run, const Question& q)
{
    const Step& s = p.steps[static_cast<size_t>(q.step)];
    const Outcome* o = run.at(q.step, q.proc);
    const bool moves = s.op == Op::Lseek || s.op == Op::Read || s.op == Op::Write;
    if (o && moves && s.proc == q.proc && o->result == -1)
        return _("The position belongs to the open file description; the step failed, and a call that fails leaves the position where it was.");
    if (o && moves && s.proc == q.proc) {
        const Seen* asked = seen_of(*o, fd_of(*o, q.var));
        const Seen* used = seen_of(*o, fd_of(*o, s.fd));
        // Equal groups mean one shared description, even under different descriptor numbers. If b
        // = dup(a) and the step reads from a, a question about b lands here. The next test would
        // match this case too, so the one with different letters must come first.
        if (asked && used && asked->group == used->group && s.fd != q.var)
            return _("The position belongs to the open file description: the step moved it for every descriptor that shares that description, this one too.");
        if (asked && used && asked->group == used->group)
            return _("The position belongs to the open file description, and the step moved it.");
    }
    if (o && moves && s.proc != q.proc) {
        // Whether the other process's step reached this one is seen from the position before and
        // after it. If it was 3 and is now 8, the description is shared. If it did not change, the
        // second sentence is used, which holds whether or not they share it.
        const Outcome* before = previous(run, q.step, q.proc);
        const Seen* now = seen_of(*o, fd_of(*o, q.var));
        const Seen* then = before ? seen_of(*before, fd_of(*before, q.var)) : nullptr;
        if (now && then && now->pos != then->pos)
            return _("After fork the parent and the child share each open file description that was open before it: a read, write or lseek in one process moves the position in the other too.");
        return _("The position belongs to the open file description: a step of the other process moves it only where the two share that description (one open before the fork, not one opened after it).");
    }
    return _("The position belongs to the open file description, where the last read, write or lseek on it left it: descriptors made by dup, dup2 or fork share it; a descriptor of a second open gets a description and a position of its own.");
}

// Chosen by the step after which the table is asked about. The outcome may be null; it is read
// only to tell a failed open, which adds no descriptor, from one that made a description.
std::string sharing_rule(const Problem& p, const Question& q, const Outcome* o)
{
    const Step& s = p.steps[static_cast<size_t>(q.step)];
    switch (s.op) {
    case Op::Execve:
        return _("execve closes the descriptors marked close-on-exec; the others keep their open file descriptions in the new program.");
    case Op::Fork:
        // The two sides need different sentences: the child has just received its table, while the
        // parent's is as it was.
        if (q.proc == Child)
            return _("fork copies the descriptor table: the child's descriptors share open file descriptions among themselves just as the parent's do, and each shares its description with the parent's descriptor of the same number.");
        return _("fork does not change the parent's table: its descriptors share what they shared before.");
    case Op::Open:
        if (o && o->result == -1)
            return _("A failed open makes no descriptor: the table is as it was.");
        return _("Every open makes a new open file description, which no other descriptor shares.");
    case Op::Dup:
    case Op::Dup2:
        return _("dup and dup2 make a descriptor that shares the open file description of the one they copy; every open makes a new one.");
    case Op::Pipe:
        return _("pipe makes two open file descriptions, one for each end of the pipe: its read end and its write end share nothing.");
    case Op::Close:
        return _("close takes one descriptor away; its open file description stays as long as another descriptor refers to it.");
    default:
        return _("dup, dup2 and fork make descriptors that share one open file description; every open makes a new one.");
    }
}

// The rule for a file's last bytes, said of what the program did to it.
std::string file_rule(const Problem& p, const Run& run, const Question& q)
{
    // These only ever turn from false to true while the run is gone through, so several writes or
    // opens of the file still give each sentence once.
    bool wrote = false, appended = false, truncated = false, created = false;
    for (const auto& [key, o] : run.steps) {
        const Step& s = p.steps[static_cast<size_t>(key.first)];
        // An open that failed neither made nor cut the file, so its flags do not count.
        if (s.op == Op::Open && s.file == q.file && o.result >= 0) {
            truncated = truncated || (s.flags & O_TRUNC);
            created = created || (s.flags & O_CREAT);
        }
        // A write that failed or wrote 0 bytes left nothing in the file.
        if (s.op != Op::Write || o.result <= 0)
            continue;
        // The file written to is found through the descriptor's row and its path. The step has
        // only a letter, which may stand for a duplicate or have been pointed at another file by
        // dup2.
        const Seen* d = seen_of(o, fd_of(o, s.fd));
        if (!d || d->path != p.files[static_cast<size_t>(q.file)].name)
            continue;
        wrote = true;
        appended = appended || (d->flags & O_APPEND);
    }
    const std::string& bytes = run.files[static_cast<size_t>(q.file)];
    std::string text;
    // Puts a space before each sentence but the first, so the sentences can be added in any
    // combination.
    auto add = [&text](const char* sentence) { text += (text.empty() ? "" : " ") + std::string(sentence); };
    // O_CREAT alone does not show that the file was new, since it is also allowed on one that
    // exists; made says that it was not there at the start.
    if (created && p.files[static_cast<size_t>(q.file)].made)
        add(_("O_CREAT made the file, empty, when it was first opened."));
    if (truncated)
        add(_("O_TRUNC cut the file to length 0 when it was opened."));
    // Ends here because the sentences below all describe writes.
    if (!wrote) {
        add(truncated || created ? _("Nothing wrote to it after that.") : _("Nothing wrote to it: it ends as it began."));
        return text;
    }
    add(_("Each write puts its bytes at its open file description's position, over what was there, and moves the position past them."));
    if (appended)
        add(_("With O_APPEND a write first moves the position to the end of the file."));
    // A zero byte in the final contents is taken as the sign of a hole. If a file of 3 bytes is
    // written at position 5, bytes 3 and 4 read as zero.
    if (bytes.find('\0') != std::string::npos)
        add(_("A write past the end of the file leaves a hole between the old end and its bytes, which reads as zero bytes (\\0)."));
    return text;
}

// Goes back step by step because a process need not have an outcome at the step just before: a
// child has none from before the fork. For step 0 there is nothing earlier and the result is null.
const Outcome* previous(const Run& run, int step, int proc)
{
    for (int i = step - 1; i >= 0; --i)
        if (const Outcome* o = run.at(i, proc))
            return o;
    return nullptr;
}

} // namespace

std::string rule(const Problem& p, const Run& run, const Question& q)
{
    // Questions about the end of the program are answered first, as no single step explains them.
    if (q.kind == Question::FileEnd)
        return file_rule(p, run, q);
    if (q.kind == Question::Table)
        return _("Descriptors made by dup and dup2 share one open file description and its position; every open makes a description of its own; the position is where the last read, write or lseek on the description left it.");
    const Step& s = p.steps[static_cast<size_t>(q.step)];
    const Outcome* o = run.at(q.step, q.proc);
    switch (q.kind) {
    case Question::Position: return position_rule(p, run, q);
    case Question::Sharing: return sharing_rule(p, q, o);
    case Question::Missing:
        // Says first that other calls may be right, then explains the program's own call by its
        // result.
        return _("The program's own call is the answer shown; any other that leaves the same table at the end is right too.") +
               std::string(" ") + result_rule(s, o);
    case Question::Bytes:
        // A zero byte among those read points to a hole, which needs explaining more than the read
        // itself, so this replaces the usual sentence for read.
        if (o && o->bytes.find('\0') != std::string::npos)
            return _("A read of a hole, the part of a file between its old end and a write past it, returns zero bytes (\\0).");
        return result_rule(s, o);
    default: return result_rule(s, o);
    }
}

// The rule as it is to be shown below a frame. It is empty when the frame's own sentence already
// says why, so the student does not read the same thing twice; in doubtful cases the whole rule
// stays.
std::string rule_after_frame(const Problem& p, const Run& run, const Question& q)
{
    std::string text = rule(p, run, q);
    if (q.kind != Question::Sharing && q.kind != Question::Position)
        return text;
    const fdcore::Frame* f = run.frame(q.step, q.proc);
    const Outcome* o = run.at(q.step, q.proc);
    const Step& s = p.steps[static_cast<size_t>(q.step)];
    // The frame's sentence is about the call itself. It cannot replace the rule when it is absent,
    // when the call failed, or when the other process made the step, because what matters then is
    // how that step affects this process.
    if (!f || f->explanation.empty() || !o || s.proc != q.proc || o->result == -1)
        return text;
    // For these four calls the frame's sentence tells what became of the descriptor and its
    // description. For the others, such as fork or read, the rule on sharing is still needed.
    if (q.kind == Question::Sharing)
        return s.op == Op::Open || s.op == Op::Dup || s.op == Op::Dup2 || s.op == Op::Close ? std::string() : text;
    // A read, write or lseek changes only a position: the sentence says
    // whose, and which descriptors see it.
    const bool moves = s.op == Op::Lseek || s.op == Op::Read || s.op == Op::Write;
    const Seen* asked = seen_of(*o, fd_of(*o, q.var));
    const Seen* used = seen_of(*o, fd_of(*o, s.fd));
    // The rule is dropped only if the call moved the very description asked about. After read(a,
    // 5), a question about b keeps its rule unless a and b share a group.
    return moves && asked && used && asked->group == used->group ? std::string() : text;
}

// One row for each open file description, from the parent's table after the last step. Without an
// outcome there the result is empty; with one but no rows, a line says that there are no
// descriptors.
std::string given_table(const Problem& p, const Run& run)
{
    const Outcome* o = run.at(static_cast<int>(p.steps.size()) - 1, Parent);
    if (!o)
        return {};
    // Descriptors of one description gather under its group number, and the map yields the groups
    // in ascending order, which fixes the order of the rows.
    std::map<int, std::vector<const Seen*>> groups;
    for (const Seen& seen : o->table)
        groups[seen.group].push_back(&seen);
    // Labels in the order of the rows, which tell nothing of the steps.
    std::string text;
    long next = 0;
    for (const auto& [first, members] : groups) {
        // Close-on-exec belongs to a single descriptor, so it is kept for each number; the map
        // also puts the numbers in order.
        std::map<int, bool> fds;
        for (const Seen* m : members)
            fds[m->fd] = m->cloexec;
        // Any member would do here: the access mode, position and file are the description's, the
        // same for all that share it.
        const Seen& d = *members.front();
        text += "     " + fdcore::row_text(fdcore::label_for(next++), fdcore::descriptors_text(fds),
                                          fdcore::access_text(d.flags), fdcore::pos_text(d.pos),
                                          fdcore::shown_file(d.path, std::string(), false));
    }
    if (groups.empty())
        text += "     " + std::string(_("(no descriptors from 3 up)")) + "\n";
    return text;
}

// Shows the call of a step and the table of one process after it, with the letters the problem
// uses. The result is empty when the run has no outcome, frame or table for that process.
std::string frame(const Problem& p, const Run& run, const Question& q)
{
    const bool end = q.kind == Question::FileEnd || q.kind == Question::Table;
    const int step = end ? static_cast<int>(p.steps.size()) - 1 : q.step;
    int proc = q.proc;
    // A question about the end is not tied to a process, so the one that made the last step is
    // shown.
    if (end)
        proc = p.steps[static_cast<size_t>(step)].proc;
    const Outcome* o = run.at(step, proc);
    const fdcore::Frame* f = run.frame(step, proc);
    if (!o || !f)
        return {};
    const Step& s = p.steps[static_cast<size_t>(step)];
    const std::string who = process_name(p, static_cast<Proc>(proc));
    // A frame can hold the tables of several processes; the wanted one is known by its first pid,
    // so each table must have at least one.
    const auto table = std::find_if(f->tables.begin(), f->tables.end(), [proc](const fdcore::Table& t) {
        return t.pids.front() == pid_of(static_cast<Proc>(proc));
    });
    if (table == f->tables.end())
        return {};
    // This process's table, printed by fdstep's printer: the call, the
    // sentence on what it did, the rows. After the other process's step,
    // the heading of this one, and the problem's names for the numbers,
    // come between the sentence and the rows.
    const bool other = s.proc != proc && s.op != Op::Fork;
    // The call line is labelled with the process that made the step. A fork is the exception: it
    // is shown from the side of the process asked about, so after a fork the child's frame is
    // labelled as the child's.
    const std::string maker = process_name(p, other ? s.proc : static_cast<Proc>(proc));
    fdcore::Frame shown;
    shown.call = f->call;
    shown.call.line = (maker.empty() ? "" : "[" + maker + "] ") + f->call.line;
    shown.explanation = f->explanation;
    shown.tables.push_back(*table);
    fdcore::TextFrames printer(false, false, false);
    std::string text;
    // The printer returns its output in pieces that point into memory, so they are copied into one
    // string before anything is inserted.
    for (const iovec& part : printer.frame(shown))
        text.append(static_cast<const char*>(part.iov_base), part.iov_len);
    std::string between = other ? "[" + who + "]\n" : std::string();
    // The problem names descriptors by letters, the frame by numbers.
    std::string names;
    // Only letters whose descriptors have a row are listed, for instance "a = 3, b = 4"; one that
    // was closed would name a number missing from the rows.
    for (const auto& [var, fd] : o->vars)
        if (seen_of(*o, fd))
            names += (names.empty() ? "" : ", ") + std::string(1, var) + " = " + std::to_string(fd);
    if (!names.empty())
        between += "     " + format(_("names: %1"), {names}) + "\n";
    // The place in bytes where the rows begin: the call line and its newline, then the sentence,
    // if there is one, with the 5 bytes the printer adds around it. A line of 10 bytes and a
    // sentence of 20 give 11 + 25 = 36. This depends on the printer's layout, and if that changes
    // the inserted lines would land in the middle of others.
    const size_t head = shown.call.line.size() + 1 +
                        (shown.explanation.empty() ? 0 : shown.explanation.size() + 5);
    text.insert(head, between);
    // A table without live rows prints nothing below the names, so a line says that it is empty.
    if (table->rows.live() == 0)
        text += "     " + std::string(_("(no descriptors from 3 up)")) + "\n";
    return text;
}

} // namespace fdquiz
