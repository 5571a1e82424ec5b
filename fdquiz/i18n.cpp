#include "i18n.h"

#include "fdcore/language.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace fdquiz {
namespace {

std::string& chosen()
{
    static std::string lang = "en";
    return lang;
}

// The catalogues where an installed program has them, found from the
// program itself, so that a tree installed or unpacked anywhere speaks
// its languages; beside the program in a build tree; or where the
// system keeps them.
std::string catalogue_dir()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string bin(self, static_cast<size_t>(n));
        bin.resize(bin.rfind('/'));
        for (const std::string& dir : {bin + "/" FDQUIZ_LOCALEDIR_FROM_BIN, bin + "/locale"})
            if (access((dir + "/ru/LC_MESSAGES/fdquiz.mo").c_str(), R_OK) == 0)
                return dir;
    }
    return FDQUIZ_LOCALEDIR;
}

} // namespace

bool choose_language(const std::string& lang)
{
    std::setlocale(LC_ALL, "");
    std::string want = lang;
    if (want.empty())
        want = fdcore::language_list_asks();
    if (want.empty())
        want = fdcore::locale_asks();
    if (want != "en" && want != "ru")
        return false;
    chosen() = want;
    // The language is fdquiz's choice, whether or not the system has a
    // locale of it: gettext follows LANGUAGE in any locale but C, and the
    // catalogue's texts come out in UTF-8 whatever the locale's charset.
    setenv("LANGUAGE", want.c_str(), 1);
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    if (!messages || std::strcmp(messages, "C") == 0 || std::strcmp(messages, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    bindtextdomain("fdquiz", catalogue_dir().c_str());
    bind_textdomain_codeset("fdquiz", "UTF-8");
    textdomain("fdquiz");
    return true;
}

std::string russian_catalogue()
{
    return catalogue_dir() + "/ru/LC_MESSAGES/fdquiz.mo";
}

const std::string& language()
{
    return chosen();
}

std::string format(const char* text, std::initializer_list<std::string> args)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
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

} // namespace fdquiz
