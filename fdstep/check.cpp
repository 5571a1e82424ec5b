// fdstep --check: whether this machine can run the whole lesson, told line
// by line before a class, each line "ok" or what to do, in the user's
// language (Russian where --lang or LANGUAGE asks for it, or the locale
// asks for it and shows UTF-8; else English). What the lesson needs of a machine that a teacher does not
// control: ptrace of a child, as fdstep traces its command; kcmp, without
// which every label is "?"; dash, which exercises 13 and 14 run by name; a
// shell that the exercises are written for; a UTF-8 locale, for the
// programs speak Russian in UTF-8; no descriptors above 2 left open by a
// terminal or an IDE, which would change the numbers the exercises show
// (an interactive bash's own 255 is not one: it is close-on-exec); and the
// Russian manual pages where man finds them.
//
// The exit status is 0 only when every line is "ok", 1 otherwise.

#include "check.h"

#include "fdcore/fd.h"
#include "fdcore/language.h"
#include "fdcore/sharing.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fdstep {
namespace {

class Speaker {
public:
    explicit Speaker(bool russian) : russian_(russian) {}
    std::string operator()(const std::string& english, const std::string& russian) const
    {
        return russian_ ? russian : english;
    }

private:
    bool russian_;
};

// The locale that the environment names, and whether it is UTF-8: a locale
// that is not generated here falls back to C, which is not.
std::string locale_named()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::string(name) + "=" + value;
    }
    return "LANG=";
}

// The UTF-8 locales that are generated here, of those a lesson may use.
std::vector<std::string> utf8_locales()
{
    std::vector<std::string> found;
    for (const char* name : {"C.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8", "en_GB.UTF-8"}) {
        locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
        if (l) {
            found.emplace_back(name);
            freelocale(l);
        }
    }
    return found;
}

// 0 when this process may trace a child of its own, as fdstep does
// (PTRACE_SEIZE), or the errno with which that is refused.
int ptrace_refused()
{
    const pid_t child = fork();
    if (child == -1)
        return errno;
    if (child == 0) {
        kill(getpid(), SIGSTOP);
        _exit(0);
    }
    int refused = 0;
    if (ptrace(PTRACE_SEIZE, child, 0, PTRACE_O_EXITKILL) == -1)
        refused = errno;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return refused;
}

// The program's full path where PATH finds it, or "".
std::string on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        size_t end = dirs.find(':', from);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > from ? dirs.substr(from, end - from) : ".";
        std::string file = dir;
        file += "/";
        file += program;
        if (access(file.c_str(), X_OK) == 0)
            return file;
        from = end + 1;
    }
    return "";
}

// The name of the program that started fdstep (the shell it was typed at).
std::string parent_name()
{
    std::ifstream in("/proc/" + std::to_string(getppid()) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Whether descriptor fd of the process whose /proc directory is proc is
// close-on-exec, as its fdinfo's flags (octal) say.
bool close_on_exec(const std::string& proc, const char* fd)
{
    std::ifstream in(proc + "/fdinfo/" + fd);
    for (std::string key; in >> key;) {
        if (key == "flags:") {
            unsigned long flags = 0;
            in >> std::oct >> flags;
            return (flags & O_CLOEXEC) != 0;
        }
    }
    return false;
}

// The descriptors above 2 of a process ("self", or a pid), with what they
// are: with cloexec, only those that exec closes, else only those it keeps.
// fdstep's own at its start are those it inherited; its shell's that exec
// closes are the shell's alone, such as an interactive bash's 255.
std::vector<std::string> above_two(const std::string& pid, bool cloexec)
{
    std::vector<std::string> found;
    const std::string proc = "/proc/" + pid;
    DIR* dir = opendir((proc + "/fd").c_str());
    if (!dir)
        return found;
    const int own = pid == "self" ? dirfd(dir) : -1;
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (*end || end == e->d_name || fd <= 2 || fd == own ||
            close_on_exec(proc, e->d_name) != cloexec)
            continue;
        char target[4096];
        const std::string link = proc + "/fd/" + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        found.push_back(std::string(e->d_name) +
                        (n > 0 ? " (" + std::string(target, static_cast<size_t>(n)) + ")" : ""));
    }
    closedir(dir);
    return found;
}

// Where man finds the Russian page of fdstep: its path, "" when it finds
// none in Russian, "-" when there is no man to ask. With manpath, man is
// asked with MANPATH set to it.
std::string russian_page(const std::string& manpath = "")
{
    const std::string man = on_path("man");
    int pipe_fds[2];
    if (man.empty() || pipe2(pipe_fds, O_CLOEXEC) == -1)
        return "-";
    const fdcore::Fd from(pipe_fds[0]);
    fdcore::Fd to(pipe_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"man", "-w", "-L", "ru", "fdstep", nullptr};
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (manpath.empty() || std::strncmp(*e, "MANPATH=", 8) != 0)
            env_text.emplace_back(*e);
    if (!manpath.empty())
        env_text.push_back("MANPATH=" + manpath);
    std::vector<char*> env(env_text.size() + 1, nullptr);
    for (size_t k = 0; k < env_text.size(); ++k)
        env[k] = env_text[k].data();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, man.c_str(), &actions, nullptr,
                                   const_cast<char* const*>(argv), env.data());
    posix_spawn_file_actions_destroy(&actions);
    to.reset();
    std::string out;
    char buf[4096];
    for (ssize_t n; !failed && (n = read(from.get(), buf, sizeof buf)) != 0;) {
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    int status = 0;
    if (failed || waitpid(pid, &status, 0) == -1)
        return "-";
    // Without a Russian page, man -L ru gives the English one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.find("/ru/") == std::string::npos)
        return "";
    return out.substr(0, out.find('\n'));
}

// The directory this program is in.
std::string own_dir()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    std::string dir(exe, static_cast<size_t>(n));
    dir.resize(dir.rfind('/'));
    return dir;
}

// The manual pages' directory beside this program, if it holds the Russian
// page: the build directory's man (DIR/man), or where an installation or
// the unpacked archive has them (BIN/../share/man).
std::string pages_beside(bool build)
{
    const std::string dir = own_dir();
    if (dir.empty())
        return "";
    const std::string pages = build ? dir + "/man" : dir.substr(0, dir.rfind('/')) + "/share/man";
    return access((pages + "/ru/man1/fdstep.1.gz").c_str(), R_OK) == 0 ? pages : "";
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

} // namespace

int check(const char* lang)
{
    // Before anything here opens a descriptor of its own.
    const std::vector<std::string> descriptors = above_two("self", false);
    // The character set, as the locale tells it; a locale that is not
    // generated here is C, whatever its name says. The name is what the
    // terminal was set up for.
    const bool generated = setlocale(LC_CTYPE, "") != nullptr;
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    const std::string named = locale_named();
    const bool named_utf8 = named.find("UTF-8") != std::string::npos ||
                            named.find("utf8") != std::string::npos;
    // --lang and LANGUAGE are asked for by name; a Russian locale whose
    // terminal shows no UTF-8 would show the Russian garbled.
    const std::string listed = fdcore::language_list_asks();
    const Speaker say(lang ? std::strcmp(lang, "ru") == 0
                           : !listed.empty() ? listed == "ru"
                                             : fdcore::locale_asks() == "ru" && (utf8 || named_utf8));

    std::string report;
    bool all_ok = true;
    auto line = [&](bool ok, const std::string& what) {
        report += std::string(ok ? "ok    " : say("FIX   ", "НУЖНО ")) + what + "\n";
        all_ok = all_ok && ok;
    };
    report += say("fdstep --check: can this machine run the whole lesson?\n",
                  "fdstep --check: можно ли на этой машине пройти весь урок?\n");

    if (const int refused = ptrace_refused())
        line(false, std::string(say("ptrace: refused (", "ptrace: запрещён (")) +
                        std::strerror(refused) +
                        say("): fdstep cannot trace. Allow ptrace of a child: "
                            "kernel.yama.ptrace_scope at 1 or 0, and in a container "
                            "docker run --cap-add=SYS_PTRACE",
                            "): fdstep не может трассировать. Разрешите ptrace дочернего "
                            "процесса: установите kernel.yama.ptrace_scope в 1 или 0, а в "
                            "контейнере docker run --cap-add=SYS_PTRACE"));
    else
        line(true, say("ptrace: allowed, fdstep can trace its command",
                       "ptrace: разрешён, fdstep может трассировать команду"));

    // Without /proc (a chroot, a minimal container) fdstep sees no table.
    if (access("/proc/self/fd", R_OK) != 0)
        line(false, std::string(say("/proc: cannot be read (", "/proc: не читается (")) +
                        std::strerror(errno) +
                        say("): fdstep cannot see a descriptor. Mount it: mount -t proc proc /proc",
                            "): fdstep не видит ни одного дескриптора. Смонтируйте его: "
                            "mount -t proc proc /proc"));
    else
        line(true, say("/proc: mounted, fdstep can read the tables",
                       "/proc: смонтирован, fdstep может читать таблицы"));

    if (const int refused = fdcore::kcmp_refused())
        line(false, std::string(say("kcmp: refused (", "kcmp: запрещён (")) +
                        std::strerror(refused) +
                        say("): labels would be \"?\" across processes (before Linux 6.10, "
                            "every label). In a container, "
                            "docker run --cap-add=SYS_PTRACE; elsewhere a kernel with kcmp "
                            "(CONFIG_KCMP)",
                            "): метки будут «?» там, где описания сравниваются между "
                            "процессами (до Linux 6.10 — все метки). В контейнере — "
                            "docker run --cap-add=SYS_PTRACE; в остальных случаях нужно ядро "
                            "с kcmp (CONFIG_KCMP)"));
    else
        line(true, say("kcmp: allowed, fdstep can tell which descriptors share a description",
                       "kcmp: разрешён, fdstep различает, у каких дескрипторов общее описание"));

    const std::string dash = on_path("dash");
    if (dash.empty())
        line(false, say("dash: not found, and exercises 13 and 14 run it by name: "
                        "sudo apt-get install dash",
                        "dash: не найден, а упражнения 13 и 14 запускают его по имени: "
                        "sudo apt-get install dash"));
    else
        line(true, std::string("dash: ") + dash + say(", for exercises 13 and 14",
                                                       ", для упражнений 13 и 14"));

    const std::string shell = parent_name();
    const bool from_shell = shell == "bash" || shell == "dash" || shell == "sh";
    if (from_shell)
        line(true, std::string(say("shell: ", "оболочка: ")) + shell +
                       say(", as the exercises are written for", ", для неё и написаны упражнения"));
    else
        line(false, std::string(say("shell: started from ", "оболочка: fdstep запущен из ")) +
                        (shell.empty() ? "?" : shell) +
                        say("; the exercises are written for bash and dash: type them in bash",
                            "; упражнения написаны для bash и dash: выполняйте их в bash"));

    const std::vector<std::string> generated_locales = utf8_locales();
    const std::string here =
        generated_locales.empty() ? say("none", "нет") : joined(generated_locales);
    // The variable that decides is the one to set: LANG does not override
    // LC_ALL.
    const std::string variable = named.substr(0, named.find('='));
    const std::string value = named.substr(named.find('=') + 1);
    const std::string fix = generated_locales.empty()
                                ? say("generate one: sudo dpkg-reconfigure locales",
                                      "создайте её: sudo dpkg-reconfigure locales")
                                : say("use one: export ", "выберите одну из созданных: export ") +
                                      variable + "=" + generated_locales.front();
    if (utf8)
        line(true, "UTF-8: " + named +
                       say(", the Russian output shows as it is (UTF-8 locales here: ",
                           ", русский вывод виден как есть (созданные локали UTF-8: ") +
                       here + ")");
    else if (named_utf8 && !generated && generated_locales.empty())
        line(false, "UTF-8: " + named +
                        say(" is not generated here, so man and other programs fall back to "
                            "ASCII and drop the Cyrillic. UTF-8 locales here: none; generate it: "
                            "sudo dpkg-reconfigure locales",
                            ": эта локаль здесь не создана, и man, и "
                            "другие программы переходят на ASCII и теряют кириллицу. Созданных "
                            "локалей UTF-8 нет; создайте её: sudo dpkg-reconfigure locales"));
    else if (named_utf8 && !generated)
        line(false, "UTF-8: " + named +
                        say(" is not generated here, so man and other programs fall back to "
                            "ASCII and drop the Cyrillic. UTF-8 locales here: ",
                            ": эта локаль здесь не создана, и man, и "
                            "другие программы переходят на ASCII и теряют кириллицу. Созданные "
                            "локали UTF-8: ") +
                        here + say("; generate it (sudo dpkg-reconfigure locales), or ",
                                   std::string(". Создайте ") + value +
                                       " (sudo dpkg-reconfigure locales) или ") +
                        fix);
    else
        line(false, "UTF-8: " + named +
                        say(" is not a UTF-8 locale, and the programs speak Russian in UTF-8. "
                            "UTF-8 locales here: ",
                            " — не локаль UTF-8, а программы выводят русский текст в UTF-8. "
                            "Созданные локали UTF-8: ") +
                        here + "; " + fix);

    // The shell's own descriptors that exec closes, which ls -l /proc/$$/fd
    // shows but no program gets: an interactive bash keeps its terminal as
    // 255 so. Another program's are not the lesson's business.
    const std::vector<std::string> shells_own =
        descriptors.empty() && from_shell ? above_two(std::to_string(getppid()), true)
                                          : std::vector<std::string>();
    if (descriptors.empty() && shells_own.empty())
        line(true, say("descriptors: only 0, 1 and 2 are open, as the exercises show",
                       "дескрипторы: открыты только 0, 1 и 2, как в упражнениях"));
    else if (descriptors.empty())
        line(true, say("descriptors: only 0, 1 and 2 are passed on, as the exercises show; the "
                       "shell's own, close-on-exec, which ls -l /proc/$$/fd shows but no program "
                       "gets: ",
                       "дескрипторы: программам передаются только 0, 1 и 2, как в упражнениях; "
                       "собственные дескрипторы оболочки с флагом close-on-exec, которые "
                       "показывает ls -l /proc/$$/fd, но не получает ни одна программа: ") +
                       joined(shells_own));
    else
        line(false, std::string(say("descriptors: inherited above 2: ",
                                    "дескрипторы: унаследованы номера выше 2 — ")) +
                        joined(descriptors) +
                        say(". They change the numbers the exercises show: work in a plain "
                            "terminal, or close them in bash (exec N<&-)",
                            ". Они меняют номера в упражнениях: работайте в обычном терминале "
                            "или закройте их в bash (exec N<&-)"));

    // In the build directory, the pages it built, which man reads with
    // MANPATH set to them.
    const std::string page = russian_page();
    const std::string built = page.empty() ? pages_beside(true) : "";
    const std::string built_page = built.empty() ? "" : russian_page(built + ":");
    const std::string beside = page.empty() && built_page.empty() ? pages_beside(false) : "";
    if (page == "-")
        line(false, say("Russian manual pages: man is not installed (Debian package man-db)",
                        "русские страницы руководства: man не установлен (пакет Debian "
                        "man-db)"));
    else if (!page.empty())
        line(true, say("Russian manual pages: man -L ru fdstep finds ",
                       "русские страницы руководства: man -L ru fdstep находит ") +
                       page);
    else if (!built_page.empty() && built_page != "-")
        line(true, say("Russian manual pages: built in the build directory (",
                       "русские страницы руководства: собраны в каталоге сборки (") +
                       built_page +
                       say("); man -L ru fdstep reads them there with MANPATH=",
                           "); man -L ru fdstep читает их там при MANPATH=") +
                       built + say(":, and installed with no MANPATH",
                                   ":, а установленные — без MANPATH"));
    else if (!beside.empty())
        line(false, say("Russian manual pages: beside the programs, where man does not look: "
                        "export MANPATH=",
                        "русские страницы руководства: лежат рядом с программами, где man их "
                        "не ищет: export MANPATH=") +
                        beside + ":");
    else
        line(false, say("Russian manual pages: man -L ru fdstep finds none. Install them "
                        "(cmake --install build), or add their directory to MANPATH",
                        "русские страницы руководства: man -L ru fdstep их не находит. "
                        "Установите их (cmake --install build) или добавьте их каталог в "
                        "MANPATH"));

    report += all_ok ? say("all is well\n", "всё в порядке\n")
                     : say("not all is well: see the lines marked FIX\n",
                           "не всё в порядке: см. строки с пометкой НУЖНО\n");
    // A report that cannot be written is a failure too.
    size_t done = 0;
    while (done < report.size()) {
        const ssize_t n = write(1, report.data() + done, report.size() - done);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        done += static_cast<size_t>(n);
    }
    return all_ok ? 0 : 1;
}

} // namespace fdstep
