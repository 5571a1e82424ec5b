/*
 * Reads a call typed as text, turns it into a step of the program, and judges it by running the
 * program with that step in place. tokens_of splits the text, parse_call_text checks the outer
 * shape and respaces it, and call_of gives the tokens to a Reader, which checks them against the
 * problem and fills a Step. same_table runs a copy of the problem holding that Step and compares
 * the parent's last table with the given run's; accepted_calls repeats this for a list of
 * candidates. A refusal comes back as false, and the reason travels by reference through all of
 * them.
 */
#include "calls.h"

#include "forms.h"
#include "i18n.h"

#include "fdcore/call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

namespace fdquiz {
namespace {

// One word of a call: "c = dup(a)" gives Name c, Mark =, Name dup, Mark (, Name a and Mark ).
struct Token {
    enum Kind { Name, Number, Text, Mark };
    Kind kind = Name;
    std::string text; // a text as the key writes it
};

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Scans from left to right, each branch leaving i just after what it took. Tokens are appended, so
// out should come in empty; after a failure it holds those read before the bad spot.
bool tokens_of(const std::string& t, std::vector<Token>& out, std::string& reason)
{
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (is_letter(c)) {
            size_t end = i;
            while (end < t.size() && (is_letter(t[end]) || is_digit(t[end])))
                ++end;
            out.push_back({Token::Name, t.substr(i, end - i)});
            i = end;
        } else if (is_digit(c) || (c == '-' && i + 1 < t.size() && is_digit(t[i + 1]))) {
            // A minus belongs to a number only with a digit right after it; otherwise it falls to
            // the last branch and is refused.
            size_t end = i + 1;
            while (end < t.size() && is_digit(t[end]))
                ++end;
            // The limit counts the minus too: -12345678901 has 12 characters and passes, 13 digits
            // do not. Whatever passes fits a long long, so std::stoll in number() cannot go out of
            // range.
            if (end - i > 12) {
                reason = _("a number in the call is too long");
                return false;
            }
            out.push_back({Token::Number, t.substr(i, end - i)});
            i = end;
        } else if (c == '"') {
            size_t end = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // text. When the backslash is the last character, end jumps beyond the size, hence >=
            // in the check below.
            while (end < t.size() && t[end] != '"')
                end += t[end] == '\\' ? 2 : 1;
            if (end >= t.size()) {
                reason = _("a text in the call has no closing double quote");
                return false;
            }
            // The token holds the spelling that parse_answer gives back for the quoted piece, not
            // the one typed.
            std::string normal;
            if (!parse_answer(Form::Text, t.substr(i, end + 1 - i), normal, reason))
                return false;
            out.push_back({Token::Text, normal});
            i = end + 1;
        } else if (c == '(' || c == ')' || c == ',' || c == '=' || c == '|') {
            out.push_back({Token::Mark, std::string(1, c)});
            ++i;
        } else {
            reason = format(_("%1 cannot be part of a call"), {std::string(1, c)});
            return false;
        }
    }
    return true;
}

// The program's variables before step `at`: each that an open, a dup or a
// pipe of an earlier step has set.
std::set<char> variables(const Problem& p, int at)
{
    // A close takes no name away, since the variable still exists after it. A pipe sets two names,
    // one in var and one in target.
    std::set<char> vars;
    for (int i = 0; i < at && i < static_cast<int>(p.steps.size()); ++i) {
        const Step& s = p.steps[static_cast<size_t>(i)];
        if (s.op == Op::Open || s.op == Op::Dup || s.op == Op::Pipe)
            vars.insert(s.var);
        if (s.op == Op::Pipe)
            vars.insert(s.target);
    }
    return vars;
}

// Reads one call in a single pass: each helper tests the token at i_ and steps over it when it
// fits, and the first false ends the reading. The problem and the reason are held by reference and
// must outlive the Reader.
class Reader {
public:
    Reader(const Problem& p, int at, std::vector<Token> t, std::string& reason)
        : p_(p), at_(at), vars_(variables(p, at)), t_(std::move(t)), reason_(reason)
    {
    }

    bool read(Step& s)
    {
        char assigned = 0;
        // In "c = dup(a)" the = at index 1 makes c the assigned name and reading goes on at index
        // 2. In "close(a)" index 1 is a bracket, so assigned stays 0 and reading starts at index
        // 0.
        if (t_.size() >= 2 && t_[1].kind == Token::Mark && t_[1].text == "=") {
            if (!fresh_name(assigned))
                return false;
            i_ = 2;
        }
        if (i_ >= t_.size() || t_[i_].kind != Token::Name)
            return form();
        const std::string call = t_[i_++].text;
        if (!mark("("))
            return form();
        static const std::map<std::string, Op> ops = {
            {"open", Op::Open}, {"dup", Op::Dup},     {"dup2", Op::Dup2},   {"lseek", Op::Lseek},
            {"read", Op::Read}, {"write", Op::Write}, {"close", Op::Close}, {"fcntl", Op::Cloexec}};
        const auto op = ops.find(call);
        if (op == ops.end()) {
            reason_ = _("the missing step is one of open, dup, dup2, lseek, read, write, close and fcntl");
            return false;
        }
        // same_table passes in the program's own step, so it is reset here to keep its old file,
        // flags or count out of the new call. A refusal before this point leaves s as it was.
        s = Step();
        s.op = op->second;
        s.proc = Parent;
        // Open and dup need a name on the left, and the other calls must have none.
        const bool gives = s.op == Op::Open || s.op == Op::Dup;
        if (gives != (assigned != 0)) {
            reason_ = gives ? format(_("%1 gives a descriptor: write it as c = %1(...)"), {call})
                            : format(_("%1 gives no descriptor to a name"), {call});
            return false;
        }
        s.var = assigned;
        if (!arguments(s))
            return false;
        // The closing bracket must also be the last token. "close(a) close(b)" has the outer shape
        // that parse_call_text asks for, and is refused here because tokens remain.
        if (!mark(")") || i_ != t_.size())
            return form();
        return true;
    }

private:
    bool form()
    {
        // A more exact reason set earlier, such as variable()'s, is kept. The caller must
        // therefore pass in an empty reason, or an old one would be shown again.
        if (reason_.empty())
            reason_ = _("not a call as the program writes its steps, such as c = dup(a)");
        return false;
    }

    // When another token is next, nothing moves and no reason is set, so this can also test for
    // optional parts, such as one more | between flags.
    bool mark(const char* m)
    {
        if (i_ < t_.size() && t_[i_].kind == Token::Mark && t_[i_].text == m) {
            ++i_;
            return true;
        }
        return false;
    }

    bool fresh_name(char& var)
    {
        const Token& t = t_[0];
        if (t.kind != Token::Name || t.text.size() != 1 || t.text[0] < 'a' || t.text[0] > 'z')
            return form();
        var = t.text[0];
        return true;
    }

    bool variable(char& var)
    {
        if (i_ >= t_.size() || t_[i_].kind != Token::Name)
            return form();
        const std::string& given = t_[i_++].text;
        // The size is tested first, so only a one-letter word is looked up. Steps count from 0 in
        // the code and from 1 in the message.
        if (given.size() != 1 || !vars_.count(given[0])) {
            reason_ = format(_("%1 is not one of the program's names before step %2"),
                             {given, std::to_string(at_ + 1)});
            return false;
        }
        var = given[0];
        return true;
    }

    bool number(long long& n)
    {
        if (i_ >= t_.size() || t_[i_].kind != Token::Number)
            return form();
        n = std::stoll(t_[i_++].text);
        return true;
    }

    bool text(std::string& bytes)
    {
        if (i_ >= t_.size() || t_[i_].kind != Token::Text)
            return form();
        return text_bytes(t_[i_++].text, bytes, reason_);
    }

    bool keyword(std::string& word)
    {
        if (i_ >= t_.size() || t_[i_].kind != Token::Name)
            return form();
        word = t_[i_++].text;
        return true;
    }

    bool flags(int& flags)
    {
        static const std::map<std::string, int> known = {
            {"O_RDONLY", O_RDONLY}, {"O_WRONLY", O_WRONLY}, {"O_RDWR", O_RDWR},      {"O_APPEND", O_APPEND},
            {"O_CREAT", O_CREAT},   {"O_TRUNC", O_TRUNC},   {"O_CLOEXEC", O_CLOEXEC}};
        // Access modes are counted by word because they cannot be told from the combined bits:
        // O_RDONLY is 0 on Linux. "O_APPEND" alone counts 0 and "O_RDONLY | O_RDWR" counts 2, and
        // both are refused.
        int modes = 0;
        flags = 0;
        do {
            std::string word;
            if (!keyword(word))
                return false;
            const auto f = known.find(word);
            if (f == known.end()) {
                reason_ = _("open's flags are one of O_RDONLY, O_WRONLY and O_RDWR, with O_APPEND, O_CREAT, O_TRUNC or O_CLOEXEC");
                return false;
            }
            modes += word == "O_RDONLY" || word == "O_WRONLY" || word == "O_RDWR";
            flags |= f->second;
        } while (mark("|"));
        if (modes != 1) {
            reason_ = _("open's flags are one of O_RDONLY, O_WRONLY and O_RDWR, with O_APPEND, O_CREAT, O_TRUNC or O_CLOEXEC");
            return false;
        }
        return true;
    }

    bool arguments(Step& s)
    {
        long long n = 0;
        std::string word;
        switch (s.op) {
        case Op::Open: {
            std::string file;
            if (!text(file) || !mark(",") || !flags(s.flags))
                return false;
            // A step refers to its file by its index in the problem's list, so only a file listed
            // there can be opened. The name is compared as decoded bytes, not as it was typed.
            const auto f = std::find_if(p_.files.begin(), p_.files.end(),
                                        [&file](const File& x) { return x.name == file; });
            if (f == p_.files.end()) {
                reason_ = format(_("%1 is not one of the problem's files"), {fdcore::quoted(file)});
                return false;
            }
            s.file = static_cast<int>(f - p_.files.begin());
            if (mark(",") && !number(n))
                return false;
            return true;
        }
        case Op::Dup:
        case Op::Close: return variable(s.fd);
        // Both descriptors must already be variables of the program. The chain stops at the first
        // part that fails, so the reason is that part's.
        case Op::Dup2: return variable(s.fd) && (mark(",") || form()) && variable(s.target);
        case Op::Lseek:
            if (!variable(s.fd) || !(mark(",") || form()) || !number(s.offset) || !(mark(",") || form()) ||
                !keyword(word))
                return false;
            if (word != "SEEK_SET" && word != "SEEK_CUR" && word != "SEEK_END") {
                reason_ = _("lseek's third argument is SEEK_SET, SEEK_CUR or SEEK_END");
                return false;
            }
            s.whence = word == "SEEK_SET" ? SEEK_SET : word == "SEEK_CUR" ? SEEK_CUR : SEEK_END;
            return true;
        case Op::Read:
            if (!variable(s.fd) || !(mark(",") || form()) || !number(n))
                return false;
            // The range is checked while n is still a long long; after the cast to int a 12-digit
            // count could look like a small one.
            if (n < 0 || n > 4096) {
                reason_ = _("read's count is from 0 to 4096 here");
                return false;
            }
            s.count = static_cast<int>(n);
            return true;
        case Op::Write:
            if (!variable(s.fd) || !(mark(",") || form()) || !text(s.data) || !(mark(",") || form()) ||
                !number(n))
                return false;
            // The count is of bytes after the escapes are decoded: "ab\n" has four characters
            // between its quotes but is three bytes long, so 3 is the count to give.
            if (n != static_cast<long long>(s.data.size())) {
                reason_ = format(_("write's count is the length of its text, %1"), {std::to_string(s.data.size())});
                return false;
            }
            return true;
        case Op::Cloexec:
            // form() at the end gives the general reason for a wrong word, but leaves variable()'s
            // in place when the name was the trouble.
            if (!variable(s.fd) || !(mark(",") || form()) || !keyword(word) || word != "F_SETFD" ||
                !(mark(",") || form()) || !keyword(word) || word != "FD_CLOEXEC")
                return form();
            return true;
        default: return form();
        }
    }

    const Problem& p_;
    int at_;
    std::set<char> vars_;
    std::vector<Token> t_;
    size_t i_ = 0;
    std::string& reason_;
};

bool same(const std::vector<Seen>& a, const std::vector<Seen>& b)
{
    // With both ends given, std::equal is false for tables of different lengths. Entries are
    // compared by position, so the order of the table counts too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Seen& x, const Seen& y) {
        return x.fd == y.fd && x.pos == y.pos && x.flags == y.flags && x.cloexec == y.cloexec &&
               x.group == y.group && x.path == y.path;
    });
}

// Points into the run's own outcome, so it is valid only while that run lives. It is null when the
// run has no outcome for the parent at the last step.
const std::vector<Seen>* last_table(const Problem& p, const Run& run)
{
    const Outcome* o = run.at(static_cast<int>(p.steps.size()) - 1, Parent);
    return o ? &o->table : nullptr;
}

} // namespace

// Needs no problem, so an answer's form can be checked by itself. For example "c=dup( a )" becomes
// "c = dup(a)", the spacing that accepted_calls also writes.
bool parse_call_text(const std::string& text, std::string& normal, std::string& reason)
{
    std::vector<Token> tokens;
    if (!tokens_of(text, tokens, reason))
        return false;
    // A call's shape, "[name =] call(...)"; what is between the brackets
    // is read against the program.
    const auto is = [&tokens](size_t i, Token::Kind kind, const char* text) {
        return i < tokens.size() && tokens[i].kind == kind && (!text || tokens[i].text == text);
    };
    const size_t call = is(1, Token::Mark, "=") ? 2 : 0;
    // For an empty text the test for the call's name already fails, so tokens.size() - 1 is not
    // reached with a size of 0.
    if ((call == 2 && !is(0, Token::Name, nullptr)) || !is(call, Token::Name, nullptr) ||
        !is(call + 1, Token::Mark, "(") || !is(tokens.size() - 1, Token::Mark, ")")) {
        reason = _("not a call as the program writes its steps, such as c = dup(a)");
        return false;
    }
    normal.clear();
    for (const Token& t : tokens) {
        if (t.kind == Token::Mark && t.text == ",")
            normal += ", ";
        else if (t.kind == Token::Mark && (t.text == "=" || t.text == "|"))
            normal += " " + t.text + " ";
        else
            normal += t.text;
    }
    return true;
}

// When the arguments are refused s may be partly filled, so use it only after true.
bool call_of(const Problem& p, int at, const std::string& normal, Step& s, std::string& reason)
{
    std::vector<Token> tokens;
    if (!tokens_of(normal, tokens, reason))
        return false;
    return Reader(p, at, tokens, reason).read(s);
}

// There are two kinds of false: with a reason, the call could not be read or run; with the reason
// still empty, it ran but the tables differ or one is missing. at must be the index of an existing
// step, as it is not checked here.
bool same_table(const Problem& p, const Run& run, int at, const std::string& normal, std::string& reason)
{
    Problem with = p;
    if (!call_of(p, at, normal, with.steps[static_cast<size_t>(at)], reason))
        return false;
    Run theirs;
    if (!run_problem(with, theirs, reason))
        return false;
    const std::vector<Seen>* given = last_table(p, run);
    const std::vector<Seen>* made = last_table(with, theirs);
    return given && made && same(*given, *made);
}

// Every candidate tried costs a real run. With three variables there are 3 closes and 6 dup2s, and
// 3 dups more if the missing step is a dup, so up to 12. The program's own call goes in first
// without a run, and items_of relies on that place.
std::vector<std::string> accepted_calls(const Problem& p, const Run& run, int at)
{
    const Step& own = p.steps[static_cast<size_t>(at)];
    std::vector<std::string> calls = {call_text(p, own)};
    const std::set<char> vars = variables(p, at);
    std::vector<std::string> candidates;
    for (char x : vars) {
        const std::string a(1, x);
        // A dup must assign a name, and the one used is the own step's, which later steps may
        // refer to.
        if (own.op == Op::Dup)
            candidates.push_back(std::string(1, own.var) + " = dup(" + a + ")");
        candidates.push_back("close(" + a + ")");
        for (char y : vars)
            if (y != x)
                candidates.push_back("dup2(" + a + ", " + std::string(1, y) + ")");
    }
    for (const std::string& c : candidates) {
        std::string reason;
        // The search comes first, so a call already in the list is not run again. It compares
        // strings, so candidates must be spaced exactly as call_text spaces them. A candidate that
        // fails is left out and its reason dropped.
        if (std::find(calls.begin(), calls.end(), c) == calls.end() && same_table(p, run, at, c, reason))
            calls.push_back(c);
    }
    return calls;
}

} // namespace fdquiz
