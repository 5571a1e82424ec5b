#include "i18n.h"

#include "fdcore/explain.h"
#include "fdcore/language.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fdquiz {
namespace {

std::string& chosen()
{
    static std::string lang = "en";
    return lang;
}

} // namespace

bool choose_language(const std::string& lang)
{
    // Only the categories fdquiz uses: its messages and the system's
    // (strerror, strsignal), and the characters they are in. Loading
    // every category was a quarter of a problem's instructions.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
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
    bindtextdomain("fdquiz", fdcore::catalogue_dir("fdquiz").c_str());
    bind_textdomain_codeset("fdquiz", "UTF-8");
    textdomain("fdquiz");
    // The frames' sentences are fdstep's, in fdcore's catalogue: in the
    // same language.
    return fdcore::choose_explanations(want);
}

std::string russian_catalogue()
{
    return fdcore::catalogue_dir("fdquiz") + "/ru/LC_MESSAGES/fdquiz.mo";
}

const std::string& language()
{
    return chosen();
}


} // namespace fdquiz
