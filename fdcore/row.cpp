#include "fdcore/row.h"

#include "fdcore/call.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace fdcore {
namespace {

// Widths count bytes: "pos 0" in a column of 10 gets 5 blanks, and a value of exactly 10 bytes
// still gets one, so that cells never touch.
void cell(std::string& text, const std::string& value, size_t width)
{
    text += value;
    text.append(value.size() < width ? width - value.size() : 1, ' ');
}

// Counts the blank after the cell, so 31 bytes is the longest list that widens the column.
constexpr size_t widest_descriptors = 32;

// What the kernel puts after the name of a file removed while open.
constexpr std::string_view deleted_mark = " (deleted)";

// Whether a sequence of the right length, begun by lead and then second,
// is a character: not an overlong form, a surrogate, or past U+10FFFF,
// none of which a UTF-8 reader takes (a JSON reader would make them
// U+FFFD, and the name's bytes would be lost).
bool well_formed(unsigned char lead, unsigned char second)
{
    return !((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) ||
             (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second >= 0x90));
}

} // namespace

std::string label_for(long n)
{
    std::string label;
    // There is no zero digit, hence the - 1 in both steps. For n = 27 the loop starts at 28: 27 %
    // 26 gives B, 27 / 26 leaves 1, which gives A, so "AB". A negative n gives an empty label.
    for (++n; n > 0; n = (n - 1) / 26)
        label.insert(label.begin(), static_cast<char>('A' + (n - 1) % 26));
    return label;
}

std::string descriptors_text(const std::map<int, bool>& fds)
{
    // Made at every frame for each row that changed: no string is made
    // for a part of it.
    std::string text = "fd";
    for (const auto& [fd, cloexec] : fds) {
        // The blank stands at index 0 and the digits go after it; 15 bytes hold any int, so the
        // result's error is not looked at.
        char number[16] = " ";
        const auto made = std::to_chars(number + 1, number + sizeof number, fd);
        text.append(number, made.ptr);
        if (cloexec)
            text += "(cloexec)";
    }
    if (fds.empty())
        text += " -";
    return text;
}

std::string access_text(unsigned flags)
{
    std::string text;
    // The access mode is a field and not a set of bits: O_RDONLY is 0 and can only be found by
    // masking and comparing.
    switch (flags & O_ACCMODE) {
    case O_RDONLY: text = "read-only"; break;
    case O_WRONLY: text = "write-only"; break;
    default: text = "read-write"; break;
    }
    if (flags & O_APPEND)
        text += ",append";
    if (flags & O_NONBLOCK)
        text += ",nonblock";
    return text;
}

std::string pos_text(long long pos)
{
    char text[32] = "pos ";
    // Writes over the terminating null and adds none, so the string must end at made.ptr.
    const auto made = std::to_chars(text + 4, text + sizeof text, pos);
    return std::string(text, made.ptr);
}

std::string shown_path(const std::string& path, const std::string& cwd)
{
    if (cwd.empty() || cwd == "/" || path.size() <= cwd.size() + 1 ||
        path.compare(0, cwd.size(), cwd) != 0 || path[cwd.size()] != '/')
        return path;
    std::string name = path.substr(cwd.size() + 1);
    if (name.find(':') < name.find('/'))
        name.insert(0, "./");
    return name;
}

bool ends_deleted(const std::string& path)
{
    return path.size() > deleted_mark.size() &&
           path.compare(path.size() - deleted_mark.size(), deleted_mark.size(), deleted_mark) == 0;
}

std::string shown_file(const std::string& path, const std::string& cwd, bool deleted)
{
    const bool marked = deleted && ends_deleted(path);
    std::string text = printable_name(
        shown_path(marked ? path.substr(0, path.size() - deleted_mark.size()) : path, cwd));
    if (ends_deleted(text))
        text.replace(text.size() - deleted_mark.size(), 1, "\\040");
    if (marked)
        text += deleted_mark;
    return text;
}

bool Widths::fit(const std::string& label_cell, const std::string& descriptors_cell,
                 const std::string& access_cell, const std::string& pos_cell)
{
    bool widened = false;
    auto widen = [&widened](size_t& width, const std::string& value, size_t most) {
        // A cell past the limit is ignored, not cut to it: a list of 32 bytes leaves the width as
        // it was.
        if (value.size() + 1 > width && value.size() + 1 <= most) {
            width = value.size() + 1;
            widened = true;
        }
    };
    const size_t any = static_cast<size_t>(-1);
    widen(label, label_cell, any);
    widen(descriptors, descriptors_cell, widest_descriptors);
    widen(access, access_cell, any);
    widen(pos, pos_cell, any);
    return widened;
}

std::string row_text(const std::string& label, const std::string& descriptors,
                     const std::string& access, const std::string& pos, const std::string& path,
                     const Widths& widths)
{
    std::string text;
    text.reserve(widths.label + widths.descriptors + widths.access + widths.pos + path.size() + 8);
    cell(text, label, widths.label);
    cell(text, descriptors, widths.descriptors);
    cell(text, access, widths.access);
    cell(text, pos, widths.pos);
    text += path;
    text += '\n';
    return text;
}

std::string printable_name(const std::string& name)
{
    std::string text;
    append_printable(text, name);
    return text;
}

void append_printable(std::string& text, const std::string& name)
{
    // Most names are printable ASCII alone, and are taken whole.
    if (std::all_of(name.begin(), name.end(), [](char b) { return b >= 0x20 && b < 0x7f && b != '\\'; })) {
        text += name;
        return;
    }
    const size_t n = name.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A UTF-8 sequence of a character that is not a control one is kept
        // whole; any other byte past ASCII is escaped.
        const size_t length = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 && c < 0xf0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
        if (c >= 0x80 && length && i + length <= n &&
            std::all_of(name.begin() + static_cast<long>(i) + 1,
                        name.begin() + static_cast<long>(i + length),
                        [](char b) { return (static_cast<unsigned char>(b) & 0xc0) == 0x80; }) &&
            !(c == 0xc2 && static_cast<unsigned char>(name[i + 1]) < 0xa0) &&
            well_formed(c, static_cast<unsigned char>(name[i + 1]))) {
            text.append(name, i, length);
            i += length - 1;
            continue;
        }
        switch (c) {
        case '\n': text += "\\n"; continue;
        case '\t': text += "\\t"; continue;
        case '\r': text += "\\r"; continue;
        case '\\': text += "\\\\"; continue;
        default: break;
        }
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
            continue;
        }
        append_octal(text, c, i + 1 < n && name[i + 1] >= '0' && name[i + 1] <= '7');
    }
}

} // namespace fdcore
