// Moodle XML, as Moodle's question import reads it: a <quiz> of
// <question>s, a category for each problem and then one question for each
// of its questions, a number as "numerical" with tolerance 0, a text or
// groups as "shortanswer", case-sensitive, in the one form that the
// question states.
#include "export.h"

namespace fdquiz {
namespace {

std::string text_element(const std::string& tag, const std::string& text, bool html)
{
    return "<" + tag + (html ? " format=\"html\"" : "") + "><text>" + xml_escaped(text) + "</text></" + tag + ">";
}

// A short answer's * matches anything; the answer's own is written \*.
std::string literal(const std::string& answer)
{
    std::string escaped_text;
    for (char c : answer)
        escaped_text += c == '*' ? std::string("\\*") : std::string(1, c);
    return escaped_text;
}

std::string question(const Item& item)
{
    const bool number = item.form == Form::Number;
    std::string text = std::string("  <question type=\"") + (number ? "numerical" : "shortanswer") + "\">\n    " +
                       text_element("name", item.title, false) + "\n    " +
                       text_element("questiontext", item.stem_html, true) + "\n    " +
                       text_element("generalfeedback", "", true) +
                       "\n    <defaultgrade>1</defaultgrade>\n    <penalty>0</penalty>\n    <hidden>0</hidden>\n";
    if (!number)
        text += "    <usecase>1</usecase>\n";
    const std::string feedback = text_element("feedback", item.feedback_html, true);
    text += "    <answer fraction=\"100\" format=\"moodle_auto_format\">\n      <text>" +
            xml_escaped(number ? item.answer : literal(item.answer)) + "</text>\n" +
            (number ? "      <tolerance>0</tolerance>\n" : "") + "      " + feedback + "\n    </answer>\n";
    for (const std::string& also : item.also)
        text += "    <answer fraction=\"100\" format=\"moodle_auto_format\">\n      <text>" + xml_escaped(literal(also)) +
                "</text>\n      " + feedback + "\n    </answer>\n";
    // Any other answer: marked wrong, with the same rule as its feedback.
    text += "    <answer fraction=\"0\" format=\"moodle_auto_format\">\n      <text>*</text>\n" +
            std::string(number ? "      <tolerance>0</tolerance>\n" : "") + "      " + feedback +
            "\n    </answer>\n";
    if (number)
        text += "    <unitgradingtype>0</unitgradingtype>\n    <unitpenalty>0</unitpenalty>\n"
                "    <showunits>3</showunits>\n    <unitsleft>0</unitsleft>\n";
    return text + "  </question>\n";
}

} // namespace

std::string moodle_xml(const std::vector<Solved>& set)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quiz>\n";
    for (const Solved& s : set) {
        text += "  <question type=\"category\">\n    <category><text>$course$/top/" +
                xml_escaped(category_of(s.problem)) + "</text></category>\n  </question>\n";
        for (const Item& item : items_of(s))
            text += question(item);
    }
    return text + "</quiz>\n";
}

} // namespace fdquiz
