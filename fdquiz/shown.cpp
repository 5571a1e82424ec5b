/*
 * Turns text of unknown content into a form that can be printed. utf8_length decides whether a
 * valid UTF-8 sequence starts at a position; shown walks the text with it, copies what is valid
 * and writes other bytes in octal; csv_cell then fits shown's result to a spreadsheet's rules.
 * Nothing is kept between calls.
 */
#include "shown.h"

#include "i18n.h"

#include <algorithm>

namespace fdquiz {

// The first byte is read unchecked, so at must be below text.size().
size_t utf8_length(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    unsigned lowest = 0;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
        lowest = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        lowest = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + n > text.size())
        return 0;
    // The mask is 0x1f, 0x0f or 0x07 for 2, 3 or 4 bytes. For e2 82 ac the code grows from 0x2 to
    // 0x82 to 0x20ac.
    unsigned code = c & (0x3fu >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3fu);
    }
    // No overlong form, no surrogate, nothing past U+10FFFF, and no C1
    // control, which a terminal obeys as it does ESC.
    if (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff || (code >= 0x80 && code < 0xa0))
        return 0;
    return n;
}

std::string shown(const std::string& text, size_t limit)
{
    std::string out;
    size_t i = 0;
    // The limit is tested before a step that adds up to four bytes, so the output may pass it by
    // three, but no sequence is cut in half.
    for (; i < text.size() && out.size() < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x20 || c == 0x7f ? 0 : utf8_length(text, i);
        if (n == 0) {
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            out.append(text, i, n);
            i += n - 1;
        }
    }
    if (i < text.size())
        out += format(_("... (%1 bytes more)"), {std::to_string(text.size() - i)});
    return out;
}

std::string csv_cell(const std::string& text)
{
    std::string cell = shown(text);
    const bool digits = cell.size() > 1 && std::all_of(cell.begin() + 1, cell.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!cell.empty() && (cell[0] == '=' || cell[0] == '+' || cell[0] == '@' ||
                          (cell[0] == '-' && cell.size() > 1 && !digits)))
        cell.insert(0, "'");
    if (cell.find_first_of(",\"\n\r") == std::string::npos)
        return cell;
    // The ' is already in place and so lands inside the quotes: =a,b becomes "'=a,b".
    std::string quoted = "\"";
    for (char c : cell)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace fdquiz
