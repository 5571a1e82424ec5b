/*
 * Turns a typed answer into the one spelling the key uses, so that an answer and the key can be
 * compared as plain strings. parse_answer trims the input and hands it to the parser for its form;
 * that parser either fills in the normal spelling and returns true, or sets a reason and returns
 * false. sharing_text and table_text go the other way and write a run's table in the same
 * notation. Each writer must therefore agree with its parser to the character: separators, order,
 * and "-" for nothing. The parsers keep no state between calls.
 */
#include "forms.h"

#include "calls.h"
#include "i18n.h"
#include "problem.h"

#include "fdcore/call.h"

#include <algorithm>
#include <map>
#include <set>

namespace fdquiz {
namespace {

// An input of blanks alone comes back empty, which the number, text, groups and table parsers each
// refuse with a reason of their own.
std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Groups in the key's order; a group of one shares with nothing, so it is
// no part of the answer.
std::string groups_text(const std::map<int, std::set<int>>& groups)
{
    // The map's key must be the lowest descriptor of its group. It sorts the groups, and the loop
    // below uses it to tell which descriptor takes no space before it.
    std::string out;
    for (const auto& [first, fds] : groups) {
        if (fds.size() < 2)
            continue;
        if (!out.empty())
            out += " | ";
        for (int fd : fds)
            out += (fd == first ? "" : " ") + std::to_string(fd);
    }
    // With {3: {3, 4}, 5: {5}, 6: {6, 7}} the lone 5 is skipped and the result is "3 4 | 6 7";
    // with only lone groups, or none at all, it is "-".
    return out.empty() ? "-" : out;
}

// Gives 0 to 15, so 'b' is 11, or -1 for any other character, which is how the \x loop in
// text_bytes finds the end of its digits.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Going through an integer drops spellings that mean the same number: "007" becomes "7" and "-0"
// becomes "0". A plus sign is refused.
bool parse_number(const std::string& t, std::string& normal, std::string& reason)
{
    // A minus counts as a sign only with something after it; a lone "-" keeps sign at 0 and then
    // fails the digit test.
    const size_t sign = (t.size() > 1 && t[0] == '-') ? 1 : 0;
    // At most 18 characters, sign included, always fit a long long, so std::stoll below cannot
    // throw for range.
    if (t.empty() || sign == t.size() || t.size() > 18 ||
        !std::all_of(t.begin() + static_cast<long>(sign), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        reason = _("not a number");
        return false;
    }
    normal = std::to_string(std::stoll(t));
    return true;
}

// The literal is decoded and then quoted afresh, so two spellings of the same bytes, such as
// "\x41" and "A", come out alike.
bool parse_text(const std::string& t, std::string& normal, std::string& reason)
{
    std::string bytes;
    if (!text_bytes(t, bytes, reason))
        return false;
    normal = fdcore::quoted(bytes);
    return true;
}

bool parse_groups(const std::string& t, std::string& normal, std::string& reason)
{
    if (t == "-") {
        normal = "-";
        return true;
    }
    // Starts with one open group, and each | opens another. Empty input, or a | at either end,
    // thus leaves an empty group for the check below to refuse.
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
            // The set spans all groups, so a descriptor repeated in another group is refused just
            // as one repeated in its own.
            if (!all.insert(fd).second) {
                reason = format(_("descriptor %1 is given twice"), {std::to_string(fd)});
                return false;
            }
            groups.back().insert(fd);
            i = end;
        } else {
            reason = _("only descriptor numbers, spaces and | are allowed, or - alone");
            return false;
        }
    }
    // Keyed by lowest descriptor, as groups_text needs. No group can overwrite another, since no
    // descriptor is in two. "6 5 | 4 3" becomes "3 4 | 5 6", and a lone "3" becomes "-".
    std::map<int, std::set<int>> ordered;
    for (const auto& g : groups) {
        if (g.empty()) {
            reason = _("a group is empty");
            return false;
        }
        ordered[*g.begin()] = g;
    }
    normal = groups_text(ordered);
    return true;
}

// "3 4: 2 | 5: 0": the groups in any order, each group's descriptors in
// any order; written back as the key writes it.
bool parse_table(const std::string& t, std::string& normal, std::string& reason)
{
    if (t == "-") {
        normal = t;
        return true;
    }
    std::map<int, std::pair<std::set<int>, long long>> groups;
    std::set<int> all;
    size_t at = 0;
    // The <= gives an empty last part one pass too, so empty input or a trailing | is refused
    // rather than ignored. After the last part, at is size + 1 and the loop ends.
    while (at <= t.size()) {
        size_t end = t.find('|', at);
        if (end == std::string::npos)
            end = t.size();
        const std::string part = t.substr(at, end - at);
        at = end + 1;
        const size_t colon = part.find(':');
        std::set<int> fds;
        size_t i = 0;
        while (colon != std::string::npos && i < colon) {
            if (part[i] == ' ' || part[i] == '\t') {
                ++i;
                continue;
            }
            size_t digits = i;
            while (digits < colon && digits - i < 6 && part[digits] >= '0' && part[digits] <= '9')
                ++digits;
            // Stopping here leaves i short of the colon, which the check after the loop takes as a
            // sign of a stray character.
            if (digits == i)
                break;
            const int fd = std::stoi(part.substr(i, digits - i));
            if (!all.insert(fd).second) {
                reason = format(_("descriptor %1 is given twice"), {std::to_string(fd)});
                return false;
            }
            fds.insert(fd);
            i = digits;
        }
        // For a position of blanks alone, both searches give npos: the first erase empties the
        // string, and in the second npos + 1 wraps to 0, which is harmless on an empty string.
        std::string pos = colon == std::string::npos ? std::string() : part.substr(colon + 1);
        pos.erase(0, pos.find_first_not_of(" \t"));
        pos.erase(pos.find_last_not_of(" \t") + 1);
        // Twelve digits at most keep std::stoll in range. A minus sign is not a digit, so negative
        // positions are refused.
        if (colon == std::string::npos || i < colon || fds.empty() || pos.empty() || pos.size() > 12 ||
            pos.find_first_not_of("0123456789") != std::string::npos) {
            reason = _("each group is its descriptors, a colon and a position, such as 3 4: 2");
            return false;
        }
        groups[*fds.begin()] = {fds, std::stoll(pos)};
    }
    // Written only once every part has passed, so a refused answer leaves normal as it was. "5: 0
    // | 4 3: 02" becomes "3 4: 2 | 5: 0".
    normal.clear();
    for (const auto& [first, g] : groups) {
        if (!normal.empty())
            normal += " | ";
        bool head = true;
        for (int fd : g.first) {
            normal += (head ? "" : " ") + std::to_string(fd);
            head = false;
        }
        normal += ": " + std::to_string(g.second);
    }
    return true;
}

} // namespace

// C's escapes, as a compiler reads them: an octal escape takes one to
// three octal digits, \x every hexadecimal digit after it.
bool text_bytes(const std::string& t, std::string& bytes, std::string& reason)
{
    // The length test matters for a single quote mark, which is both front and back but has no
    // closing partner.
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') {
        reason = _("not a text in double quotes");
        return false;
    }
    const size_t end = t.size() - 1; // the closing quote
    bytes.clear();
    for (size_t i = 1; i < end; ++i) {
        const char c = t[i];
        if (c == '"') {
            reason = _("a double quote inside the text must be written \\\"");
            return false;
        }
        if (c != '\\') {
            bytes += c;
            continue;
        }
        // A backslash just before the closing quote would otherwise take that quote as its escaped
        // character.
        if (i + 1 >= end) {
            reason = _("the text ends in the middle of an escape");
            return false;
        }
        const char e = t[++i];
        static const std::map<char, char> simple = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                                    {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'\\', '\\'},
                                                    {'"', '"'},  {'\'', '\''}, {'?', '?'}};
        if (const auto s = simple.find(e); s != simple.end()) {
            bytes += s->second;
        } else if (e >= '0' && e <= '7') {
            const size_t from = i;
            unsigned value = 0;
            // The loop leaves i one past the last digit, so it is stepped back for the for loop's
            // own increment. "\101B" reads 101 as 65, giving A, and then B as a plain character.
            while (i < end && i < from + 3 && t[i] >= '0' && t[i] <= '7')
                value = value * 8 + static_cast<unsigned>(t[i++] - '0');
            --i;
            if (value > 0377) {
                reason = format(_("\\%1 is more than a byte (\\377 at most)"), {t.substr(from, i + 1 - from)});
                return false;
            }
            bytes += static_cast<char>(value);
        } else if (e == 'x') {
            const size_t from = i + 1;
            unsigned value = 0;
            // Stopping once the value passes 0xff keeps it from overflowing on a long run of
            // digits. "\x41B" goes 4, 65, 1051 and is refused.
            while (i + 1 < end && hex_digit(t[i + 1]) >= 0 && value <= 0xff)
                value = value * 16 + static_cast<unsigned>(hex_digit(t[++i]));
            if (i + 1 == from) {
                reason = _("\\x needs a hexadecimal digit");
                return false;
            }
            if (value > 0xff) {
                reason = format(_("\\x%1 is more than a byte: as in C, \\x takes every hexadecimal digit "
                                  "after it (\\x41 then B is written \\101B)"),
                                {t.substr(from, i + 1 - from)});
                return false;
            }
            bytes += static_cast<char>(value);
        } else {
            reason = format(_("unknown escape \\%1"), {std::string(1, e)});
            return false;
        }
    }
    return true;
}

std::string form_text(Form f)
{
    switch (f) {
    case Form::Number: return _("a number, such as 4 or -1");
    case Form::Text: return _("a text in double quotes, with C escapes, such as \"ab\\n\"");
    case Form::Groups: return _("groups of descriptors that share a description, such as 3 4 | 5 6, or - when none share");
    case Form::Table: return _("each description's descriptors, a colon and its position, such as 3 4: 2 | 5: 0, or - for none");
    case Form::Call: return _("a call as the program writes its steps, such as c = dup(a)");
    }
    return {};
}

// Trimming here lets the parsers compare with "-" or look for the opening quote directly.
bool parse_answer(Form f, const std::string& text, std::string& normal, std::string& reason)
{
    const std::string t = trimmed(text);
    switch (f) {
    case Form::Number: return parse_number(t, normal, reason);
    case Form::Text: return parse_text(t, normal, reason);
    case Form::Groups: return parse_groups(t, normal, reason);
    case Form::Table: return parse_table(t, normal, reason);
    case Form::Call: return parse_call_text(t, normal, reason);
    }
    return false;
}

// Sets put each group's descriptors in order whatever the table's order; s.group must be the
// group's lowest descriptor, as groups_text requires.
std::string sharing_text(const std::vector<Seen>& table)
{
    std::map<int, std::set<int>> groups;
    for (const Seen& s : table)
        groups[s.group].insert(s.fd);
    return groups_text(groups);
}

// Each description's descriptors and position: "3 4: 2 | 5: 0", or "-".
std::string table_text(const std::vector<Seen>& table)
{
    // Unlike sharing_text, this keeps a group's descriptors in the table's own order, so the table
    // must list them ascending to match what parse_table writes. The pointers refer into the
    // caller's table and last only for this call.
    std::map<int, std::vector<const Seen*>> groups;
    for (const Seen& s : table)
        groups[s.group].push_back(&s);
    std::string out;
    for (const auto& [first, members] : groups) {
        if (!out.empty())
            out += " | ";
        for (size_t i = 0; i < members.size(); ++i)
            out += (i ? " " : "") + std::to_string(members[i]->fd);
        // Descriptors of one description share its position, so the first member's stands for the
        // group. Lone descriptors are written too, so "-" means an empty table.
        out += ": " + std::to_string(members.front()->pos);
    }
    return out.empty() ? "-" : out;
}

} // namespace fdquiz
