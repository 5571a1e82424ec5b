// The language that the environment asks fdstep and fdquiz to speak, read
// as gettext reads it: LANGUAGE, a list such as "ru:en", first; then the
// locale, LC_ALL, LC_MESSAGES and LANG, the first that is set. A machine
// that has only C.UTF-8 generated still gets Russian from LANGUAGE=ru.
#pragma once

#include <initializer_list>
#include <string>

namespace fdcore {

// "ru" or "en": the first entry of LANGUAGE that is one of them; "" when
// LANGUAGE names neither (or is not set).
std::string language_list_asks();
// "ru" when the first of LC_ALL, LC_MESSAGES and LANG that is set names
// Russian, else "en".
std::string locale_asks();

// Where the catalogues of a gettext domain are: beside the program as it
// is installed (so that a tree installed or unpacked anywhere speaks its
// languages), in locale/ beside it in a build tree, or else where the
// system keeps them.
std::string catalogue_dir(const std::string& domain);

// text with %1, %2, ... replaced by the arguments, in the translation's
// own order.
std::string format(const char* text, std::initializer_list<std::string> args);

} // namespace fdcore
