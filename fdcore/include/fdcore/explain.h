// One sentence under a call that names the rule behind what it changed:
//
//   dup(3) = 4
//     # 4 now refers to the open file description of 3 (C): they share its
//       position and its status flags
//
// made from the frames before and after the call alone, as what the call
// did to which row (a descriptor that came to a description, a new
// description, a position that moved, a close-on-exec that closed), never
// from the call's name alone: the name is only the sentence's verb. The
// sentences are one catalogue, English in the source and the others
// through gettext (the domain "fdcore").
#pragma once

#include "fdcore/frame.h"

#include <string>

namespace fdcore {

// The sentences' language: "en" or "ru", or, empty, the one the
// environment asks for (LANGUAGE, then the locale: fdcore/language.h).
// false for another. The catalogue is read here, once: the
// process's locale and environment are as they were after it, so that a
// program started later, and the C library's error texts, see none of it.
bool choose_explanations(const std::string& lang);

// The sentence for after, against before, the frame shown before it (none
// for the first); empty when nothing changed that a rule names.
std::string explain(const Frame* before, const Frame& after);

} // namespace fdcore
