#include "fdcore/language.h"

#include <cstdlib>
#include <cctype>
#include <cstring>

namespace fdcore {

std::string language_list_asks()
{
    const char* list = std::getenv("LANGUAGE");
    if (!list)
        return "";
    const std::string entries = list;
    for (size_t from = 0; from < entries.size();) {
        size_t end = entries.find(':', from);
        if (end == std::string::npos)
            end = entries.size();
        // "ru", "ru_RU", "en_GB.UTF-8": the language is the first two letters.
        const std::string entry = entries.substr(from, end - from);
        const bool two_letters =
            entry.size() == 2 || !std::isalpha(static_cast<unsigned char>(entry[2]));
        for (const char* lang : {"ru", "en"})
            if (two_letters && entry.compare(0, 2, lang) == 0)
                return lang;
        from = end + 1;
    }
    return "";
}

std::string locale_asks()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "ru", 2) == 0 ? "ru" : "en";
    }
    return "en";
}

} // namespace fdcore
