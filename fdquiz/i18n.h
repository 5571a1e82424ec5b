// fdquiz's texts in the user's language, by gettext: English in the
// source, the others in po/, compiled into catalogues of the domain
// "fdquiz".
#pragma once

#include "fdcore/language.h"

#include <libintl.h>

#include <initializer_list>
#include <string>

#define _(text) gettext(text)
// A text that is translated where it is used, not where it is written.
#define N_(text) text

namespace fdquiz {

// Chooses the language: lang ("en" or "ru") when given, or else the one
// LANGUAGE names, or else the locale's (LC_ALL, LC_MESSAGES, LANG). false
// for one fdquiz does not speak.
bool choose_language(const std::string& lang);
// The Russian catalogue that fdquiz reads, wherever it was found.
std::string russian_catalogue();
// "en" or "ru", as chosen.
const std::string& language();

using fdcore::format;

} // namespace fdquiz
