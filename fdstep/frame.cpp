/*
 * Decides which descriptions a frame shows, under which labels, and whether a call left anything
 * to show. executed() opens a process's start-up, and called() then sorts what each of its calls
 * marked, either adding serials to startups_ or ending the start-up. shows() reads that set and
 * changed() goes through shows(), so called() has to see a call before changed() is asked about
 * it.
 */
#include "frame.h"

#include <algorithm>

namespace fdstep {

View::View(std::vector<std::string> paths, bool startup)
    : paths_(std::move(paths)), startup_(startup)
{
}

bool View::startup_file(const std::string& path)
{
    // The loader's, the libraries' (and their gconv modules') and the
    // locales' files, as the kernel names them: /lib is /usr/lib on most
    // systems, but not on all, and /usr/share/locale/locale.alias is
    // /etc/locale.alias on some.
    static const char* const places[] = {
        "/etc/ld.so.cache", "/etc/ld.so.preload", "/etc/locale.alias", "/lib/",
        "/lib32/",          "/lib64/",            "/libx32/",          "/usr/lib/",
        "/usr/lib32/",      "/usr/lib64/",        "/usr/libx32/",      "/usr/local/lib/",
        "/usr/share/locale/",
    };
    return std::any_of(std::begin(places), std::end(places), [&](const char* place) {
        const std::string prefix = place;
        // A directory matches by prefix, so "/lib/" takes "/lib/x.so"; a file must match in full,
        // so "/etc/ld.so.cache.old" has the prefix but is longer and fails.
        return path.compare(0, prefix.size(), prefix) == 0 &&
               (prefix.back() == '/' || path.size() == prefix.size());
    });
}

void View::executed(pid_t pid)
{
    if (startup_)
        starting_.insert(pid);
}

void View::called(const Tables& tables, pid_t pid)
{
    if (!startup_ || !starting_.count(pid))
        return;
    for (const Process* p : tables.processes()) {
        if (p->pid != pid &&
            std::find(p->sharing.begin(), p->sharing.end(), pid) == p->sharing.end())
            continue;
        // A new table (a clone's) is no start-up's.
        bool ends = p->changed;
        std::vector<long> made;
        for (const auto& [serial, row] : p->rows) {
            if (ends || !marked(*p, row) || startups_.count(serial))
                continue;
            if (startup_file(row.desc->path))
                made.push_back(serial);
            else
                ends = true;
        }
        // Losing one of the start-up's own descriptions, as when a library is closed, is still
        // start-up; losing one it inherited ends it.
        for (const Row& row : p->gone)
            ends = ends || !startups_.count(row.desc->serial);
        // The serials gathered count only if nothing ended the start-up: a call that marks both a
        // new library and another file leaves both shown.
        if (ends)
            starting_.erase(pid);
        else
            startups_.insert(made.begin(), made.end());
        return;
    }
}

bool View::shows(const Description& d) const
{
    if (startups_.count(d.serial))
        return false;
    if (paths_.empty())
        return true;
    // A file removed while open is named "PATH (deleted)", which is no
    // file of that whole name.
    const std::string deleted = " (deleted)";
    // For the path "/tmp/a", 6 characters, a deleted file's name must be exactly 16 long: the
    // path, then the 10 of the suffix.
    return std::any_of(paths_.begin(), paths_.end(), [&](const std::string& path) {
        return (d.path == path && !d.deleted) ||
               (d.deleted && d.path.size() == path.size() + deleted.size() &&
                d.path.compare(0, path.size(), path) == 0 &&
                d.path.compare(path.size(), deleted.size(), deleted) == 0);
    });
}

const std::string& View::label(const Description& d)
{
    if ((paths_.empty() && !startup_) || d.label == "?")
        return d.label;
    // The new entry is already counted in size(), hence the - 1: the first description gets number
    // 0, and a serial seen again keeps its label.
    auto [at, made] = labels_.try_emplace(d.serial);
    if (made)
        at->second = fdcore::label_for(static_cast<long>(labels_.size()) - 1);
    return at->second;
}

bool View::changed(const Tables& tables) const
{
    if (paths_.empty() && !startup_)
        return tables.changed();
    if (!tables.changed())
        return false;
    auto shown = [this](const Row& row) { return shows(*row.desc); };
    for (const Process* p : tables.processes()) {
        for (const auto& [serial, row] : p->rows)
            if (marked(*p, row) && shown(row))
                return true;
        if (std::any_of(p->gone.begin(), p->gone.end(), shown))
            return true;
    }
    return false;
}

} // namespace fdstep
