// A problem and its key as text: for the terminal, as Markdown, and as a
// printable HTML page that needs nothing from the network.
#pragma once

#include "problem.h"
#include "runner.h"

#include <string>

namespace fdquiz {

// The files, the program and the questions, each with its answer's form;
// the run gives the table that a reversed question needs.
std::string problem_text(const Problem& p, const Run* run);
// Each answer with the rule behind it.
std::string key_text(const Problem& p, const Run& run);

enum class Sheet { Problem, Key };
std::string markdown(const Problem& p, const Run* run, Sheet what);
// A whole page, from a title and the bodies of one or more problems.
std::string html_page(const std::string& title, const std::string& body);
std::string html_body(const Problem& p, const Run* run, Sheet what);
// The problem without its questions, as HTML for a platform's editor:
// the heading, the files, the program and the notes.
std::string setting_html(const Problem& p, const Run* run);
// The same as plain text, for a page that shows it as text.
std::string setting_text(const Problem& p, const Run* run);
std::string html_escaped(const std::string& text);

} // namespace fdquiz
