// A class's problems for a course platform: every seed's problem run for
// real, and each of its questions as an item that a platform can ask and
// mark by itself (Moodle XML, GIFT, QTI 1.2 for Canvas).
#pragma once

#include "problem.h"
#include "questions.h"
#include "runner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdquiz {

// A problem with the run that answers it.
struct Solved {
    Problem problem;
    Run run;
};

// Each seed's problem at the level, and its run; false, told on standard
// error, when one cannot be run.
bool solve(const std::vector<std::uint64_t>& seeds, int level, std::vector<Solved>& set);

// One question as a platform asks it: the problem's setting and the
// question, as HTML; the one answer in the form that the platform compares
// as a string (or the number); the rule, with the step's frame, as the
// feedback.
struct Item {
    std::string title;     // "Problem 7, question 2"
    std::string stem_html;
    Form form = Form::Number;
    std::string answer;
    // Other strings that are right too: for a reversed question, the calls
    // of dup, dup2 and close on the program's names that end with the
    // given table (calls.h); fdquiz itself takes any call that does.
    std::vector<std::string> also;
    std::string feedback_html;
};
std::vector<Item> items_of(const Solved& s);
// The category of a problem's items: "fdquiz/level 2/problem 7".
std::string category_of(const Problem& p);
// Text as XML character data or an attribute's value.
std::string xml_escaped(const std::string& text);

enum class Format { Moodle, Gift, Qti };
bool parse_format(const std::string& text, Format& f);
// The file of the format for the whole class.
std::string moodle_xml(const std::vector<Solved>& set);
std::string gift(const std::vector<Solved>& set);
// A zip for Canvas: imsmanifest.xml and the assessment in QTI 1.2.
std::string qti_zip(const std::vector<Solved>& set);

struct ExportOptions {
    Format format = Format::Moodle;
    std::vector<std::uint64_t> seeds;
    int level = 1;
    std::string path;
};
int write_export(const ExportOptions& o);

} // namespace fdquiz
