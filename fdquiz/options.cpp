#include "options.h"

#include "i18n.h"
#include "io.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>

namespace fdquiz {

namespace {

// Characters, not bytes: the Russian words take two bytes a letter.
size_t width_of(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

// The long options that have no short one.
enum : int { lang = 256, answers, seeds, format_option, gradescope, prairielearn, roster, student,
             html, force, json };

const option long_options[] = {
    {"seed", required_argument, nullptr, 's'},
    {"level", required_argument, nullptr, 'l'},
    {"lang", required_argument, nullptr, lang},
    {"answers", required_argument, nullptr, answers},
    {"seeds", required_argument, nullptr, seeds},
    {"format", required_argument, nullptr, format_option},
    {"gradescope", required_argument, nullptr, gradescope},
    {"prairielearn", required_argument, nullptr, prairielearn},
    {"roster", required_argument, nullptr, roster},
    {"student", required_argument, nullptr, student},
    {"html", required_argument, nullptr, html},
    {"key", no_argument, nullptr, 'c'},
    {"force", no_argument, nullptr, force},
    {"json", no_argument, nullptr, json},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Whether WORD ("--name" or "--name=value") names a long option whole.
bool whole_name(const char* word)
{
    const char* name = word + 2;
    const size_t length = std::strcspn(name, "=");
    return std::any_of(std::begin(long_options), std::end(long_options), [&](const option& o) {
        return o.name && std::strlen(o.name) == length && std::strncmp(o.name, name, length) == 0;
    });
}

// The first operand that names a mode is the mode; the others are the
// mode's operands.
void operand(const std::string& word, Options& options)
{
    if (options.mode.empty() && options.operands.empty() &&
        (word == "sheet" || word == "grade" || word == "export" || word == "autograder"))
        options.mode = word;
    else
        options.operands.push_back(word);
}

} // namespace

// The forms of the command, each after the first lined up under its
// "fdquiz", past the "fdquiz: " that warn() puts first and the words
// "usage: " in the chosen language.
std::string usage_text()
{
    const std::string first = _("usage:") + std::string(" ");
    const char* forms[] = {
        N_("fdquiz [-s SEED] [-l LEVEL] [--lang en|ru] [-c | --answers FILE]"),
        N_("fdquiz sheet --seeds FIRST-LAST [--roster FILE] [-l LEVEL] [--lang en|ru] -o DIR [--force]"),
        N_("fdquiz grade DIR ANSWERS... [--roster FILE] [--json] [--lang en|ru]"),
        N_("fdquiz export --format moodle|gift|qti --seeds FIRST-LAST [-l LEVEL] [--lang en|ru] -o FILE"),
        N_("fdquiz grade --gradescope|--prairielearn DIR [--seeds SEED | --roster FILE --student ID] [-l LEVEL] [-o RESULTS]"),
        N_("fdquiz autograder --seeds SEED | --seeds FIRST-LAST --roster FILE [-l LEVEL] [--lang en|ru] -o ZIP"),
        N_("fdquiz --html FILE --seeds FIRST-LAST [-l LEVEL] [--lang en|ru]"),
    };
    const std::string indent(width_of("fdquiz: " + first), ' ');
    std::string text = first;
    for (const char* form : forms)
        text += (text == first ? "" : "\n" + indent) + _(form);
    return text;
}

int usage(const std::string& message)
{
    warn(message);
    warn(usage_text());
    return 2;
}

std::optional<int> parse(int argc, char* argv[], Options& options)
{
    // "-": operands in order, as option 1; ":": a missing value is
    // returned as ':', and getopt says nothing itself.
    for (;;) {
        const int at = optind; // the word being read
        const int opt = getopt_long(argc, argv, "-:s:l:o:ch", long_options, nullptr);
        if (opt == -1)
            break;
        const std::string word = at < argc ? argv[at] : "";
        const bool is_long = word.compare(0, 2, "--") == 0;
        // The option as it was typed, without its value.
        const std::string typed =
            is_long ? word.substr(0, word.find('=')) : "-" + std::string(1, static_cast<char>(opt == ':' ? optopt : opt));
        if (is_long && !whole_name(word.c_str()))
            return usage(format(_("unknown option: %1"), {word}));
        if (opt == '?')
            return usage(format(_("unknown option: %1"),
                                {is_long ? word : "-" + std::string(1, static_cast<char>(optopt))}));
        if (opt == ':')
            return usage(format(_("%1 needs a value"), {typed}));
        // A value that is empty is no seed, level, language or file.
        const std::string value = optarg ? optarg : "";
        if (opt != 1 && optarg && value.empty())
            return usage(format(_("%1 needs a value"), {typed}));
        switch (opt) {
        case 1:
            operand(value, options);
            break;
        case 's':
            options.seed_text = value;
            break;
        case 'l':
            options.level_text = value;
            break;
        case 'o':
            options.dir = value;
            break;
        case 'c':
            options.key = true;
            break;
        case 'h':
            options.help = true;
            break;
        case lang:
            break; // chosen already
        case answers:
            options.answers_path = value;
            break;
        case seeds:
            options.seeds_text = value;
            break;
        case format_option:
            options.format_text = value;
            break;
        case gradescope:
            options.gradescope = value;
            break;
        case prairielearn:
            options.prairielearn = value;
            break;
        case roster:
            options.roster = value;
            break;
        case student:
            options.student = value;
            break;
        case html:
            options.page = value;
            break;
        case force:
            options.force = true;
            break;
        default: // json
            options.json = true;
            break;
        }
    }
    // After "--", every word is an operand.
    for (int i = optind; i < argc; ++i)
        operand(argv[i], options);
    return std::nullopt;
}

} // namespace fdquiz
