// GIFT, the plain-text form of the same questions: one a paragraph, its
// text as HTML, a number as {#N:0}, a text or groups as a short answer,
// the rule as the general feedback. Every character that GIFT reads as
// its own (~ = # { } : and the backslash) is escaped with a backslash, and
// a newline, which would end the paragraph, is written \n.
#include "export.h"

#include "i18n.h"

namespace fdquiz {
namespace {

std::string escaped(const std::string& text)
{
    std::string escaped_text;
    for (char c : text) {
        switch (c) {
        case '~': case '=': case '#': case '{': case '}': case ':': case '\\':
            escaped_text += '\\';
            escaped_text += c;
            break;
        case '\n': escaped_text += "\\n"; break;
        default: escaped_text += c;
        }
    }
    return escaped_text;
}

} // namespace

std::string gift(const std::vector<Solved>& set)
{
    std::string text = "// " + std::string(_("fdquiz: each problem's questions, answered by a real run")) + "\n\n";
    for (const Solved& s : set) {
        text += "$CATEGORY: $course$/top/" + category_of(s.problem) + "\n\n";
        for (const Item& item : items_of(s)) {
            std::string answer = item.form == Form::Number ? "#" + item.answer + ":0" : "=" + escaped(item.answer);
            for (const std::string& also : item.also)
                answer += " =" + escaped(also);
            text += "::" + escaped(item.title) + "::[html]" + escaped(item.stem_html) + "{" + answer +
                    " ####" + escaped(item.feedback_html) + "}\n\n";
        }
    }
    return text;
}

} // namespace fdquiz
