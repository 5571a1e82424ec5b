// QTI 1.2, as Canvas imports a quiz: a zip with imsmanifest.xml, which
// names the assessment as a resource of type imsqti_xmlv1p2, and the
// assessment itself, a <questestinterop> whose section holds a section for
// each problem and an <item> for each of its questions. A number is a
// numerical_question, right when it equals the key; a text or groups a
// short_answer_question (fill in the blank) whose one answer is the key's;
// the rule, with the step's frame, is each item's general feedback.
#include "export.h"

#include "i18n.h"
#include "zip.h"

namespace fdquiz {
namespace {

const char assessment_path[] = "fdquiz/fdquiz.xml";

std::string field(const std::string& label, const std::string& entry)
{
    return "<qtimetadatafield><fieldlabel>" + label + "</fieldlabel><fieldentry>" + xml_escaped(entry) +
           "</fieldentry></qtimetadatafield>";
}

std::string material(const std::string& html)
{
    return "<material><mattext texttype=\"text/html\">" + xml_escaped(html) + "</mattext></material>";
}

std::string item(const Item& it, const std::string& ident)
{
    const bool number = it.form == Form::Number;
    const std::string answer = xml_escaped(it.answer);
    // QTI compares without case unless told: a text's case is part of it.
    std::string condition = std::string("<varequal respident=\"response1\"") + (number ? "" : " case=\"Yes\"") + ">" +
                            answer + "</varequal>";
    for (const std::string& also : it.also)
        condition += "<varequal respident=\"response1\" case=\"Yes\">" + xml_escaped(also) + "</varequal>";
    if (!it.also.empty())
        condition = "<or>" + condition + "</or>";
    if (number)
        // Canvas's own form of an exact answer: equal, or within a range
        // of width 0.
        condition = "<or>" + condition + "<and><vargte respident=\"response1\">" + answer +
                    "</vargte><varlte respident=\"response1\">" + answer + "</varlte></and></or>";
    return "        <item ident=\"" + ident + "\" title=\"" + xml_escaped(it.title) + "\">\n"
           "          <itemmetadata><qtimetadata>" +
           field("question_type", number ? "numerical_question" : "short_answer_question") +
           field("points_possible", "1") +
           "</qtimetadata></itemmetadata>\n"
           "          <presentation>\n            " +
           material(it.stem_html) +
           "\n            <response_str ident=\"response1\" rcardinality=\"Single\"><render_fib" +
           (number ? " fibtype=\"Decimal\"" : "") +
           "><response_label ident=\"answer1\" rshuffle=\"No\"/></render_fib></response_str>\n"
           "          </presentation>\n"
           "          <resprocessing>\n"
           "            <outcomes><decvar maxvalue=\"100\" minvalue=\"0\" varname=\"SCORE\" vartype=\"Decimal\"/></outcomes>\n"
           "            <respcondition continue=\"Yes\"><conditionvar><other/></conditionvar>"
           "<displayfeedback feedbacktype=\"Response\" linkrefid=\"general_fb\"/></respcondition>\n"
           "            <respcondition continue=\"No\"><conditionvar>" +
           condition +
           "</conditionvar><setvar action=\"Set\" varname=\"SCORE\">100</setvar></respcondition>\n"
           "          </resprocessing>\n"
           "          <itemfeedback ident=\"general_fb\"><flow_mat>" +
           material(it.feedback_html) + "</flow_mat></itemfeedback>\n        </item>\n";
}

std::string assessment(const std::vector<Solved>& set)
{
    std::string sections;
    for (const Solved& s : set) {
        const std::string seed = std::to_string(s.problem.seed);
        sections += "      <section ident=\"problem-" + seed + "\" title=\"" +
                    xml_escaped(format(_("Problem %1, level %2"), {seed, std::to_string(s.problem.level)})) +
                    "\">\n";
        int n = 0;
        for (const Item& it : items_of(s))
            sections += item(it, "problem-" + seed + "-question-" + std::to_string(++n));
        sections += "      </section>\n";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<questestinterop xmlns=\"http://www.imsglobal.org/xsd/ims_qtiasiv1p2\">\n"
           "  <assessment ident=\"fdquiz\" title=\"" +
           xml_escaped(_("fdquiz: each problem's questions, answered by a real run")) +
           "\">\n    <section ident=\"root_section\">\n" + sections + "    </section>\n  </assessment>\n</questestinterop>\n";
}

std::string manifest()
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<manifest identifier=\"fdquiz-manifest\" xmlns=\"http://www.imsglobal.org/xsd/imscp_v1p1\">\n"
                       "  <metadata>\n    <schema>IMS Content</schema>\n    <schemaversion>1.1.3</schemaversion>\n"
                       "  </metadata>\n  <organizations/>\n  <resources>\n"
                       "    <resource identifier=\"fdquiz-assessment\" type=\"imsqti_xmlv1p2\" href=\"") +
           assessment_path + "\">\n      <file href=\"" + assessment_path +
           "\"/>\n    </resource>\n  </resources>\n</manifest>\n";
}

} // namespace

std::string qti_zip(const std::vector<Solved>& set)
{
    return zip_archive({{"imsmanifest.xml", manifest(), 0644}, {assessment_path, assessment(set), 0644}});
}

} // namespace fdquiz
