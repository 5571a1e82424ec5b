/*
 * Makes any bytes valid UTF-8 first, then leaves the JSON quoting to fdcore.
 */
#include "json.h"

#include "shown.h"

#include "fdcore/json.h"

namespace fdquiz {

std::string json_string(const std::string& text)
{
    std::string valid;
    for (size_t i = 0; i < text.size();) {
        if (const size_t n = utf8_length(text, i)) {
            valid.append(text, i, n);
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        // Two bits, then three and three: the byte 0xE9 (233) gives 3, 5 and 1, so \351.
        valid += '\\';
        valid += static_cast<char>('0' + (c >> 6));
        valid += static_cast<char>('0' + ((c >> 3) & 7));
        valid += static_cast<char>('0' + (c & 7));
    }
    return fdcore::json_string(valid);
}

} // namespace fdquiz
