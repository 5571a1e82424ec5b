/*
 * Chooses the language from the environment, finds the directory of the message catalogues and
 * fills in translated templates. The functions share no state and read the environment or the file
 * system anew at each call. The two that read variables are separate, so a caller can tell a
 * LANGUAGE that names neither language, which gives an empty string, from a locale, which gives
 * "ru" or "en" in every case.
 */
#include "fdcore/language.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

// Where an installed program finds the catalogues, as the build sets it; a
// program built without (a test's variant) looks where the system keeps
// catalogues.
#ifndef FDCORE_LOCALEDIR
#define FDCORE_LOCALEDIR "/usr/share/locale"
#endif
#ifndef FDCORE_LOCALEDIR_FROM_BIN
// Must stay a string literal, since catalogue_dir joins it to "/" by literal concatenation.
#define FDCORE_LOCALEDIR_FROM_BIN "../share/locale"
#endif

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
        // A letter in third place means a longer code, so "rus" is not taken for "ru", while
        // "ru_RU" is.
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
        // An empty variable counts as not set. The first one with a value decides alone: LC_ALL=C
        // gives "en" even with LANG=ru_RU.UTF-8.
        if (value && *value)
            return std::strncmp(value, "ru", 2) == 0 ? "ru" : "en";
    }
    return "en";
}

std::string catalogue_dir(const std::string& domain)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        // readlink adds no terminator, so the length comes from n.
        std::string bin(self, static_cast<size_t>(n));
        bin.resize(bin.rfind('/'));
        const std::string catalogue = "/ru/LC_MESSAGES/" + domain + ".mo";
        // The Russian catalogue serves as the probe, but the directory above "/ru" is returned.
        // The installed place is tried before the build tree's.
        for (const std::string& dir : {bin + "/" FDCORE_LOCALEDIR_FROM_BIN, bin + "/locale"})
            if (access((dir + catalogue).c_str(), R_OK) == 0)
                return dir;
    }
    return FDCORE_LOCALEDIR;
}

std::string format(const char* text, std::initializer_list<std::string> args)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        // One digit is read, so "%10" is argument 1 followed by "0". A number without an argument
        // stays as written, and inserted text is not searched again for markers.
        if (*p == '%' && p[1] >= '1' && p[1] <= '9' &&
            static_cast<size_t>(p[1] - '1') < args.size()) {
            out += *(args.begin() + (p[1] - '1'));
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

} // namespace fdcore
