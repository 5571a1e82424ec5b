/*
 * Reads an answer file and grades it against a run. parse_answer_file gives the seed, if there is
 * one, and the answers in file order; grade pairs them with the problem's questions by position
 * alone. An answer that parse_answer can read goes in its normal form to judged, which sets it
 * against the key or, for a reversed question, against the table it leads to.
 */
#include "answers.h"

#include "calls.h"
#include "forms.h"
#include "i18n.h"
#include "questions.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace fdquiz {

bool parse_seed(const std::string& text, std::uint64_t& seed)
{
    // strtoull itself would take leading blanks and a sign, so digits alone pass. The largest
    // seed, 18446744073709551615, has 20 digits; 99999999999999999999 is as long but overflows,
    // and ERANGE catches it.
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || *end != '\0')
        return false;
    seed = value;
    return true;
}

bool parse_answer_file(const std::string& text, AnswerFile& out, std::string& error)
{
    // The byte-order mark that some editors put first is no answer.
    size_t at = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#')
            continue;
        line = line.substr(start);
        // "seed 7", "SEED 7", "seed  7": no answer begins with a letter.
        const bool seed_line = line.size() >= 4 && strncasecmp(line.c_str(), "seed", 4) == 0 &&
                               (line.size() == 4 || line[4] == ' ' || line[4] == '\t');
        // Blank lines and comments leave first set, so a seed may follow a # line, but not an
        // answer or another seed.
        if (seed_line && !first) {
            error = format(_("the seed line must be the first: %1"), {line});
            return false;
        }
        if (seed_line) {
            std::string number = line.substr(4);
            // For a bare "seed" nothing is found here: npos + 1 wraps to 0, and parse_seed refuses
            // the empty text.
            number.erase(0, number.find_first_not_of(" \t"));
            number.resize(number.find_last_not_of(" \t") + 1);
            std::uint64_t seed;
            if (!parse_seed(number, seed)) {
                error = format(_("the seed line names no seed: %1"), {line});
                return false;
            }
            out.seed = seed;
            first = false;
            continue;
        }
        first = false;
        out.answers.push_back(line);
    }
    return true;
}

bool judged(const Problem& p, const Run& run, const Question& q, const std::string& normal, std::string& reason)
{
    if (q.kind == Question::Missing)
        return same_table(p, run, q.step, normal, reason);
    return normal == expected(p, run, q);
}

std::vector<Verdict> grade(const Problem& p, const Run& run, const std::vector<std::string>& answers)
{
    std::vector<Verdict> out;
    for (size_t i = 0; i < p.questions.size(); ++i) {
        const Question& q = p.questions[i];
        Verdict v;
        v.expected = expected(p, run, q);
        // Questions past the end of the file get an empty answer and still a verdict; answers past
        // the last question are ignored.
        v.given = i < answers.size() ? answers[i] : std::string();
        if (parse_answer(form_of(q), v.given, v.normal, v.reason))
            v.right = judged(p, run, q, v.normal, v.reason);
        out.push_back(v);
    }
    return out;
}

} // namespace fdquiz
