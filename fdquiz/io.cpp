/*
 * Works on descriptors through the system calls and reports failure as false, with either errno or
 * a ready message for the caller to show. Reading has a plain form and one that limits the type
 * and size of what it takes. All file writing goes through write_files, which makes temporaries,
 * syncs, renames and then syncs the directory; write_file_atomically splits a path and hands it a
 * map of one. write_files changes the process's signal mask, its SIGXFSZ action and, for a moment,
 * its umask, so every way out of it must pass the lines that restore them.
 */
#include "io.h"

#include "i18n.h"

#include "fdcore/fd.h"
#include "fdcore/write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace fdquiz {
using fdcore::write_all;

bool out(const std::string& text)
{
    return write_all(STDOUT_FILENO, text);
}

void warn(const std::string& message)
{
    // Nowhere else to tell it if this fails.
    (void)write_all(STDERR_FILENO, "fdquiz: " + message + "\n");
}

bool read_file(const std::string& path, std::string& bytes)
{
    const fdcore::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    // Cleared only once the file is open: a failed open leaves the caller's bytes as they were, a
    // failed read leaves what came before it.
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == -1 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

bool read_answer_file(const std::string& path, std::string& bytes, std::string& error)
{
    constexpr off_t limit = 1 << 20;
    // O_NONBLOCK, so that opening a FIFO does not wait for a writer.
    const fdcore::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
        return false;
    }
    struct stat st {};
    bool done = false;
    // Asked of the descriptor, not the path, so the file checked is the one that is read.
    if (fstat(fd.get(), &st) == -1) {
        error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
    } else if (!S_ISREG(st.st_mode)) {
        error = format(_("%1 is not a regular file"), {path});
    } else if (st.st_size > limit) {
        error = format(_("%1 is larger than 1 MB: no answer file is"), {path});
    } else {
        bytes.clear();
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n == -1 && errno == EINTR)
                continue;
            if (n < 0) {
                error = format(_("cannot read %1: %2"), {path, std::strerror(errno)});
                break;
            }
            if (n == 0) {
                done = true;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(n));
            // It may grow while it is read.
            if (bytes.size() > static_cast<size_t>(limit)) {
                error = format(_("%1 is larger than 1 MB: no answer file is"), {path});
                break;
            }
        }
    }
    return done;
}

bool write_files(const std::string& dir, const std::map<std::string, std::string>& files, std::string& error)
{
    // Held, and delivered once the temporaries are renamed or gone.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&ending, sig);
    sigprocmask(SIG_BLOCK, &ending, &before);
    struct sigaction ignore {}, old_xfsz {};
    ignore.sa_handler = SIG_IGN;
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG and takes the ordinary error
    // path, cleanup included.
    sigaction(SIGXFSZ, &ignore, &old_xfsz);

    // The mode a new file would get, not mkstemp's 0600.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so the old one goes straight back.
    umask(mask);
    std::vector<std::pair<std::string, std::string>> made; // temporary, name
    bool done = true;
    for (const auto& [name, bytes] : files) {
        std::string path = dir;
        path.append("/").append(name);
        std::string temporary = dir;
        temporary.append("/.").append(name).append(".XXXXXX");
        // mkostemp writes the name it chose over the X's, so temporary is final only after this
        // call. It lies in dir itself because rename cannot cross file systems.
        fdcore::Fd fd(mkostemp(temporary.data(), O_CLOEXEC));
        if (!fd) {
            error.assign(temporary).append(": ").append(std::strerror(errno));
            done = false;
            break;
        }
        // Listed before a byte is written, so that a failed write still has its temporary removed
        // below.
        made.emplace_back(temporary, path);
        const bool written = fchmod(fd.get(), 0666 & ~mask) == 0 && write_all(fd.get(), bytes);
        const int saved = errno;
        // close stands first so that it runs even after a failed write; it may change errno, hence
        // saved. Its own failure counts too, since a file system can report a lost write there.
        if (!fd.close() || !written) {
            error.assign(path).append(": ").append(std::strerror(written ? errno : saved));
            done = false;
            break;
        }
    }
    // One sync for all the files, before any is renamed: after a crash each
    // name holds its old file or its new one, whole.
    const fdcore::Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (done && (!dir_fd || syncfs(dir_fd.get()) == -1)) {
        error = dir + ": " + std::strerror(errno);
        done = false;
    }
    // The first failed rename turns done false, so its temporary and those after it are unlinked;
    // names already renamed keep their new files.
    for (const auto& [temporary, path] : made) {
        if (done && rename(temporary.c_str(), path.c_str()) == -1) {
            error = path + ": " + std::strerror(errno);
            done = false;
        }
        if (!done)
            unlink(temporary.c_str());
    }
    // The renames themselves, once.
    if (done && fsync(dir_fd.get()) == -1) {
        error = dir + ": " + std::strerror(errno);
        done = false;
    }
    sigaction(SIGXFSZ, &old_xfsz, nullptr);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return done;
}

bool write_file_atomically(const std::string& path, const std::string& bytes, std::string& error)
{
    const size_t slash = path.rfind('/');
    // "out/a.csv" gives "out" and "a.csv"; "a.csv" gives "."; "/a.csv" gives an empty dir, made
    // "/" below.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return write_files(dir.empty() ? "/" : dir, {{name, bytes}}, error);
}

} // namespace fdquiz
