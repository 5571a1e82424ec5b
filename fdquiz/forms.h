// The forms of the answers, in one place: how each is said to a student,
// how the key writes it, and how a student's answer is read, the same at
// a terminal, in an answer file, on a sheet and in the grades.
#pragma once

#include "runner.h"

#include <string>
#include <vector>

namespace fdquiz {

enum class Form { Number, Text, Groups, Table, Call };

// "a number, such as 4 or -1", in the chosen language.
std::string form_text(Form f);

// A student's answer read in form f: true with the answer written as the
// key writes it, or false with the reason. A number is decimal; a text is
// a C string literal with C's escapes; groups are the descriptors that
// share an open file description, each group two or more of them, in any
// order, a lone descriptor allowed as a group of its own, or "-" when
// none share; a table is each description's descriptors, a colon and its
// position, in any order; a call is written as the program writes its
// steps, its words spaced as the program spaces them (calls.h).
bool parse_answer(Form f, const std::string& text, std::string& normal, std::string& reason);

// The bytes of a text written as a C string literal, as a C compiler
// reads its escapes (which takes in every form that the key writes): true
// with the bytes, or false with the reason.
bool text_bytes(const std::string& text, std::string& bytes, std::string& reason);

// The key's groups for a table: the descriptors that share a description,
// "3 4 | 5 6", each group in order and the groups by their first, or "-".
std::string sharing_text(const std::vector<Seen>& table);

// The table as one answer: each description's descriptors and its
// position, "3 4: 2 | 5: 0", the descriptions by their first, or "-".
std::string table_text(const std::vector<Seen>& table);

} // namespace fdquiz
