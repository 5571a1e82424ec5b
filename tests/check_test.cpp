// fdstep --check, run as a teacher runs it from a shell: on this machine as
// it is, under a seccomp filter that refuses ptrace or kcmp (the fixture
// fdstep_deny), under a locale that is not UTF-8, in Russian by the locale,
// by LANGUAGE or by --lang, with a descriptor left open, without dash, and
// with the manual pages installed, beside the programs, in a build
// directory or nowhere. Each row names the lines that must say what to do;
// every other line must say "ok", and the status is 0 only when all do. An
// interactive bash on a terminal keeps its own 255, which is no leak.
#include "harness.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

struct CheckCase {
    const char* name;
    const char* deny;     // the call that the seccomp filter refuses, or ""
    const char* locale;   // the environment's locale variables
    bool descriptor_open; // descriptor 7 open, as an IDE leaves one
    bool from_shell;      // started from sh, or straight from the test
    const char* path;     // PATH: "installed" (the copy's bin, then the
                          // system's), "beside" (the system's: the pages are
                          // beside the program only), "built" (the system's,
                          // the program and its pages laid out as in a build
                          // directory), "bare" (the copy's bin alone: no
                          // dash, no man)
    std::vector<std::string> fixes; // the beginnings of the lines that say
                                    // what to do, in order
    const char* lang = nullptr;     // --check --lang's
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << c.name;
}

class Check : public testing::TestWithParam<CheckCase> {};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_P(Check, SaysWhatToDo)
{
    const CheckCase& c = GetParam();
    if (*c.deny && std::string(FDSTEP_DENY).empty())
        GTEST_SKIP() << "no libseccomp: the seccomp fixture is not built";
    if (std::string(c.path) != "bare" && std::string(MAN).empty())
        GTEST_SKIP() << "man is not installed (Debian package man-db)";

    // The program and its Russian page where an installation puts them.
    TempDir dir;
    namespace fs = std::filesystem;
    const bool built = std::string(c.path) == "built";
    const std::string bin = built ? "build" : "bin";
    const std::string pages = built ? "build/man" : "share/man";
    fs::create_directories(dir.file(bin));
    fs::create_directories(dir.file(pages + "/ru/man1"));
    fs::copy_file(program("fdstep"), dir.file(bin + "/fdstep"));
    fs::copy_file(FDSHARE_RU_PAGE, dir.file(pages + "/ru/man1/fdstep.1.gz"));

    const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
    std::string path = system_path;
    if (std::string(c.path) == "installed")
        path = dir.file("bin") + ":" + system_path;
    else if (std::string(c.path) == "bare")
        path = dir.file("bin");
    // env -i: no locale but the row's, whatever the test runner's is.
    std::string command = std::string("/usr/bin/env -i PATH=\"$1\" ") + c.locale + " \"$0\" --check" +
                          (c.lang ? std::string(" --lang ") + c.lang : "");
    Child child(*c.deny ? FDSTEP_DENY : "/bin/sh", dir.path());
    std::vector<std::string> args;
    if (*c.deny)
        args = {c.deny, "/bin/sh"};
    if (!c.from_shell)
        command = "exec " + command;
    else
        command += "; exit $?"; // so that the shell stays fdstep's parent
    args.insert(args.end(), {"-c", command, dir.file(bin + "/fdstep"), path});
    child.arguments(args);
    if (c.descriptor_open)
        child.open(7, "/dev/null", O_RDONLY);
    Result r = child.run();
    ASSERT_TRUE(WIFEXITED(r.status)) << r.how();
    EXPECT_EQ(r.err, "");

    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 10U) << r.out;
    std::vector<std::string> fixes;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("ok    ", 0) != 0)
            fixes.push_back(lines[i]);
    }
    ASSERT_EQ(fixes.size(), c.fixes.size()) << r.out;
    for (size_t i = 0; i < fixes.size(); ++i)
        EXPECT_EQ(fixes[i].substr(0, c.fixes[i].size()), c.fixes[i]) << r.out;
    if (built) {
        EXPECT_NE(r.out.find("ok    Russian manual pages: built in the build directory (" +
                             dir.file("build/man/ru/man1/fdstep.1.gz") +
                             "); man -L ru fdstep reads them there with MANPATH=" +
                             dir.file("build/man") + ":"),
                  std::string::npos)
            << r.out;
    }
    const bool well = c.fixes.empty();
    EXPECT_EQ(WEXITSTATUS(r.status), well ? 0 : 1) << r.out;
    const std::string locale = c.locale;
    const bool russian = c.lang ? std::string(c.lang) == "ru"
                                : locale.find("LANGUAGE=ru") != std::string::npos ||
                                      locale.find("ru_RU") != std::string::npos;
    EXPECT_EQ(lines.front(), russian ? "fdstep --check: можно ли на этой машине пройти весь урок?"
                                     : "fdstep --check: can this machine run the whole lesson?")
        << r.out;
    EXPECT_EQ(lines.back(), well ? (russian ? "всё в порядке" : "all is well")
                                 : (russian ? "не всё в порядке: см. строки с пометкой НУЖНО"
                                            : "not all is well: see the lines marked FIX"))
        << r.out;
}

// Whether ru_RU.UTF-8 is generated here decides one more line in Russian.
bool russian_generated()
{
    locale_t l = newlocale(LC_CTYPE_MASK, "ru_RU.UTF-8", static_cast<locale_t>(nullptr));
    if (l)
        freelocale(l);
    return l != nullptr;
}

std::vector<std::string> russian_fixes()
{
    std::vector<std::string> fixes = {"НУЖНО kcmp: запрещён (Operation not permitted)"};
    if (!russian_generated())
        fixes.push_back("НУЖНО UTF-8: LANG=ru_RU.UTF-8: эта локаль здесь не создана");
    return fixes;
}

INSTANTIATE_TEST_SUITE_P(
    Machines, Check,
    testing::Values(
        CheckCase{"AllIsWell", "", "LC_ALL=C.UTF-8", false, true, "installed", {}},
        CheckCase{"PtraceRefused", "ptrace", "LC_ALL=C.UTF-8", false, true, "installed",
                  {"FIX   ptrace: refused (Operation not permitted): fdstep cannot trace."}},
        CheckCase{"KcmpRefused", "kcmp", "LC_ALL=C.UTF-8", false, true, "installed",
                  {"FIX   kcmp: refused (Operation not permitted): labels would be \"?\" across "
                   "processes (before Linux 6.10, every label)."}},
        CheckCase{"NotUtf8", "", "LC_ALL=C", false, true, "installed",
                  {"FIX   UTF-8: LC_ALL=C is not a UTF-8 locale, and the programs speak Russian "
                   "in UTF-8. UTF-8 locales here: C.UTF-8; use one: export LC_ALL=C.UTF-8"}},
        CheckCase{"InRussian", "kcmp", "LANG=ru_RU.UTF-8", false, true, "installed",
                  russian_fixes()},
        CheckCase{"RussianByLanguage", "", "LANG=C.UTF-8 LANGUAGE=ru", false, true, "installed",
                  {}},
        CheckCase{"RussianByLanguageWithNoLocale", "", "LANGUAGE=ru:en", false, true, "installed",
                  {"НУЖНО UTF-8: LANG= — не локаль UTF-8"}},
        CheckCase{"RussianByOption", "", "LC_ALL=C.UTF-8", false, true, "installed", {}, "ru"},
        CheckCase{"EnglishByOption", "", "LANG=C.UTF-8 LANGUAGE=ru", false, true, "installed", {},
                  "en"},
        CheckCase{"DescriptorLeftOpen", "", "LC_ALL=C.UTF-8", true, true, "installed",
                  {"FIX   descriptors: inherited above 2: 7 (/dev/null)."}},
        CheckCase{"NotFromAShell", "", "LC_ALL=C.UTF-8", false, false, "installed",
                  {"FIX   shell: started from "}},
        CheckCase{"NoDashNoMan", "", "LC_ALL=C.UTF-8", false, true, "bare",
                  {"FIX   dash: not found, and exercises 13 and 14 run it by name",
                   "FIX   Russian manual pages: man is not installed (Debian package man-db)"}},
        CheckCase{"PagesBesideThePrograms", "", "LC_ALL=C.UTF-8", false, true, "beside",
                  {"FIX   Russian manual pages: beside the programs, where man does not look: "
                   "export MANPATH="}},
        CheckCase{"BuildDirectory", "", "LC_ALL=C.UTF-8", false, true, "built", {}}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// An interactive bash keeps its terminal as 255, close-on-exec, which
// ls -l /proc/$$/fd shows: the check names it as the shell's own, not as a
// leak, and a descriptor that the shell does pass on is still one.
TEST(CheckFromBash, TellsTheShellsOwnFromALeak)
{
    if (access("/bin/bash", X_OK) != 0)
        GTEST_SKIP() << "bash is not installed";
    TempDir dir;
    for (const bool leak : {false, true}) {
        Child child("/bin/bash", dir.path());
        child.arguments({"--norc", "--noprofile", "-i"});
        child.terminal(true).start();
        child.send(std::string(leak ? "exec 7</dev/null; " : "") + "LC_ALL=C.UTF-8 '" +
                   program("fdstep") + "' --check; exit\n");
        const Result r = child.finish();
        const std::string out = r.out;
        if (leak) {
            EXPECT_NE(out.find("FIX   descriptors: inherited above 2: 7 (/dev/null)."),
                      std::string::npos)
                << out;
        } else {
            EXPECT_NE(out.find("ok    descriptors: only 0, 1 and 2 are passed on, as the "
                               "exercises show; the shell's own, close-on-exec, which "
                               "ls -l /proc/$$/fd shows but no program gets: 255 (/dev/pts/"),
                      std::string::npos)
                << out;
        }
    }
}

} // namespace
} // namespace fdshare
