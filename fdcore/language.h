// The language that the environment asks fdstep and fdquiz to speak, read
// as gettext reads it: LANGUAGE, a list such as "ru:en", first; then the
// locale, LC_ALL, LC_MESSAGES and LANG, the first that is set. A machine
// that has only C.UTF-8 generated still gets Russian from LANGUAGE=ru.
#pragma once

#include <string>

namespace fdcore {

// "ru" or "en": the first entry of LANGUAGE that is one of them; "" when
// LANGUAGE names neither (or is not set).
std::string language_list_asks();
// "ru" when the first of LC_ALL, LC_MESSAGES and LANG that is set names
// Russian, else "en".
std::string locale_asks();

} // namespace fdcore
