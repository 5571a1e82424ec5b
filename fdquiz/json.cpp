#include "json.h"

#include "fdcore/json.h"

namespace fdquiz {
namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
size_t utf8_length(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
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
    unsigned code = c & (0x3fu >> (n - 1));
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3fu);
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (code < lowest || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
        return 0;
    return n;
}

} // namespace

std::string json_string(const std::string& text)
{
    std::string valid;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            valid += static_cast<char>(c);
        } else if (const size_t n = utf8_length(text, i)) {
            valid += text.substr(i, n);
            i += n - 1;
        } else {
            valid += '\\';
            valid += static_cast<char>('0' + (c >> 6));
            valid += static_cast<char>('0' + ((c >> 3) & 7));
            valid += static_cast<char>('0' + (c & 7));
        }
    }
    return fdcore::json_string(valid);
}

} // namespace fdquiz
