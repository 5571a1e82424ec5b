#include "options.h"

#include "say.h"

#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace fdstep {

namespace {

const char usage[] =
    "usage: fdstep [-f] [-a] [-c] [-s] [-o FILE] [-P PATH]... [--dot DIR] [--html FILE] [--json FILE]\n"
    "              [--explain] [--lang LANG] [--] COMMAND [ARG...]\n"
    "       fdstep --check [--lang LANG]\n";

int usage_error(const std::string& text)
{
    say(text);
    [[maybe_unused]] const ssize_t n = write(2, usage, sizeof usage - 1);
    return 125;
}

// The usage asked for, on standard output: a failed write is fdstep's
// failure, as any other output's.
int help()
{
    if (write(1, usage, sizeof usage - 1) == static_cast<ssize_t>(sizeof usage - 1))
        return 0;
    say(std::string("cannot write the usage: ") + std::strerror(errno));
    return 125;
}

// PATH as the kernel names a file in /proc/PID/fd: absolute, with symbolic
// links resolved. A file that does not exist yet (the log that a command
// will make) is its directory's real path and its own name.
std::string kernel_path(const std::string& path)
{
    char real[PATH_MAX];
    if (realpath(path.c_str(), real))
        return real;
    // dirname and basename may write into what they are given.
    std::string for_dir = path;
    std::string for_base = path;
    const std::string dir = dirname(for_dir.data());
    const std::string base = basename(for_base.data());
    if (realpath(dir.c_str(), real))
        return std::string(real) + (std::string(real) == "/" ? "" : "/") + base;
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The long options that have no short one.
enum : int { dot = 256, html, json, explain, lang, check };

const option long_options[] = {
    {"help", no_argument, nullptr, 'h'},        {"dot", required_argument, nullptr, dot},
    {"html", required_argument, nullptr, html}, {"json", required_argument, nullptr, json},
    {"explain", no_argument, nullptr, explain}, {"lang", required_argument, nullptr, lang},
    {"check", no_argument, nullptr, check},     {nullptr, 0, nullptr, 0},
};

// Whether WORD ("--name" or "--name=value") names a long option whole.
bool whole_name(const char* word)
{
    const char* name = word + 2;
    const size_t length = std::strcspn(name, "=");
    for (const option* o = long_options; o->name; ++o)
        if (std::strlen(o->name) == length && std::strncmp(o->name, name, length) == 0)
            return true;
    return false;
}

// What an option that needs a value and was given none, or an empty one,
// is told.
std::string needs(int opt)
{
    switch (opt) {
    case 'o':
        return "-o needs a file";
    case 'P':
        return "-P needs a path";
    case dot:
        return "--dot needs a directory";
    case html:
        return "--html needs a file";
    case json:
        return "--json needs a file";
    default:
        return "--lang needs a language";
    }
}

} // namespace

std::optional<int> parse(int argc, char* argv[], Options& options)
{
    // "+": no permutation; ":": a missing value is returned as ':', and
    // getopt says nothing itself.
    for (;;) {
        const int at = optind; // the word being read
        const int opt = getopt_long(argc, argv, "+:facso:P:h", long_options, nullptr);
        if (opt == -1)
            break;
        const bool is_long = at < argc && std::strncmp(argv[at], "--", 2) == 0;
        if (is_long && !whole_name(argv[at]))
            return usage_error(std::string("unknown option ") + argv[at]);
        if (opt == '?')
            return usage_error("unknown option " +
                               (is_long ? std::string(argv[at]) : std::string("-") + static_cast<char>(optopt)));
        if (opt == ':')
            return usage_error(needs(optopt));
        // getopt sets a value for each option that takes one. An empty
        // value is none, but for -o, whose file is then not found.
        const char* value = optarg ? optarg : "";
        if (optarg && !*optarg && opt != 'o')
            return usage_error(needs(opt));
        switch (opt) {
        case 'h':
            return help();
        case 'f':
            options.follow = true;
            break;
        case 'a':
            options.all = true;
            break;
        case 'c':
            options.changes_only = true;
            break;
        case 's':
            options.startup = true;
            break;
        case 'o':
            options.output = value;
            break;
        case 'P':
            options.paths.push_back(kernel_path(value));
            break;
        case dot:
            options.graphs = value;
            break;
        case html:
            options.page = value;
            break;
        case json:
            options.json = value;
            break;
        case explain:
            options.explain = true;
            break;
        case lang:
            options.lang = value;
            break;
        default: // check
            options.check = true;
            break;
        }
    }
    options.command.assign(argv + optind, argv + argc);

    const char* lang = options.lang;
    const bool lang_known = !lang || std::strcmp(lang, "en") == 0 || std::strcmp(lang, "ru") == 0;
    if (options.check) {
        // The check is a run of its own, not of a command.
        if (!options.command.empty() || options.follow || options.all || options.changes_only ||
            options.startup || options.output || options.graphs || options.page || options.json ||
            options.explain || !options.paths.empty())
            return usage_error("--check takes no command and no option but --lang");
        if (!lang_known)
            return usage_error(std::string("--lang ") + lang + ": the check speaks en or ru");
        return std::nullopt;
    }
    if (options.command.empty())
        return usage_error("no command given");
    if (!lang_known)
        return usage_error(std::string("--lang ") + lang + ": the page is in en or ru");
    if (lang && !options.page && !options.explain)
        return usage_error("--lang is the language of the page of --html");
    return std::nullopt;
}

} // namespace fdstep
