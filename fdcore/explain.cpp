/*
 * Turns the difference between two frames into at most one sentence. explain finds the calling
 * process's table in both frames, tries forked first for a process that is new, and otherwise
 * joins the first two clauses that changes returns. Rows of the two tables are paired by label,
 * and their descriptor sets, positions and flags compared. Every clause goes through said, which
 * looks the English text up in the map that choose_explanations fills, so that has to run before
 * explain for any language but English. Until then, or for a text the map lacks, the English
 * itself is used.
 */
#include "fdcore/explain.h"

#include "fdcore/language.h"
#include "fdcore/row.h"

#include <fcntl.h>
#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <vector>

namespace fdcore {
namespace {

// The catalogue: every sentence, each with %1, %2, ... for what it names.
const char* const texts[] = {
    "%1 and %2",
    "%1 now refers to the open file description of %2 (%3): they share its position and its status flags",
    "%1 now refer to the open file description of %2 (%3): they share its position and its status flags",
    "a second open of %1 makes a new open file description (%2), with its own position",
    "%1 refers to a new open file description (%2), with its own position",
    "%1 refer to new open file descriptions (%2), each with its own position",
    "%1 no longer refers to %2, which keeps its position for %3",
    "%1 no longer refer to %2, which keeps its position for %3",
    "%1 was the last descriptor of %2: the open file description is gone",
    "%1 were the last descriptors of %2: the open file description is gone",
    "%1 closed %2, which had close-on-exec",
    "%1 closed %2, each of which had close-on-exec",
    "%1 moved %2's position to %3",
    "%1 moved %2's position to %3; %4 both see it",
    "%1 moved %2's position to %3; %4 all see it",
    "%1 moved %2's position to %3, the end of the file: with O_APPEND each write goes to the end first",
    "%1 set %2's status flags to %3: every descriptor that refers to %2 sees them",
    "%1 now has close-on-exec: the flag is the descriptor's own, not %2's",
    "%1 no longer has close-on-exec: the flag is the descriptor's own, not %2's",
    "the working directory is now %1: the files under it are shown relative to it",
    "after %1 the child's %2 refers to the parent's open file description",
    "after %1 the child's %2 refer to the parent's open file descriptions",
    "after %1 the child shares its parent's very table (CLONE_FILES): a descriptor one of them opens or closes is the other's too",
};

// The one piece of state that outlives a call: English text to its translation. Empty means
// English, as tr then finds nothing and gives its argument back.
std::map<std::string, std::string>& translations()
{
    // A local static is made at the first call, so it does not depend on the order in which other
    // files' statics are built.
    static std::map<std::string, std::string> chosen;
    return chosen;
}

// The lookup is by the exact English text, so a sentence passed to said must match its entry in
// texts byte for byte; one that differs stays English. The pointer returned is either the argument
// or a string inside the map, so it holds only until choose_explanations clears the map.
const char* tr(const char* text)
{
    const auto& chosen = translations();
    auto at = chosen.find(text);
    return at == chosen.end() ? text : at->second.c_str();
}

// text, translated, with %1, %2, ... replaced in the translation's own
// order.
std::string said(const char* text, std::initializer_list<std::string> args)
{
    // The sentence is translated before its arguments go in: the map's key is the text with its %1
    // still in place.
    return format(tr(text), args);
}


// "3", "3 and 4", "3, 4 and 5".
std::string listed(const std::vector<std::string>& words)
{
    // All words but the last are joined by commas, then the last is added through the catalogue,
    // so that "and" is translated too. For 3, 4, 5 the loop makes "3, 4" and said makes "3, 4 and
    // 5". The test is i + 1 < size, not i < size - 1, which would wrap round for an empty list.
    std::string text;
    for (size_t i = 0; i + 1 < words.size(); ++i)
        text += (i ? ", " : "") + words[i];
    return words.size() < 2 ? (words.empty() ? "" : words[0])
                            : said("%1 and %2", {text, words.back()});
}

// Keeps the order it is given: a caller that gathers descriptors from several rows sorts them
// first.
std::string fds_listed(const std::vector<int>& fds)
{
    std::vector<std::string> words(fds.size());
    std::transform(fds.begin(), fds.end(), words.begin(), [](int fd) { return std::to_string(fd); });
    return listed(words);
}

// The map in a row is ordered by descriptor, so the result is ascending without a sort.
std::vector<int> fds_of(const Row& row)
{
    std::vector<int> fds;
    for (const auto& [fd, cloexec] : row.fds)
        fds.push_back(fd);
    return fds;
}

// The table that lists pid among its processes, or null where the frame has none. The pointer is
// into frame and holds only as long as that frame is left as it is.
const Table* table_of(const Frame& frame, pid_t pid)
{
    for (const Table& table : frame.tables)
        if (std::find(table.pids.begin(), table.pids.end(), pid) != table.pids.end())
            return &table;
    return nullptr;
}

// The rows that descriptors refer to, by label.
std::map<std::string, const Row*> by_label(const Table& table)
{
    // Rows marked gone are left out, so a label found here means a description that still had
    // descriptors in that frame. Several rows may carry "?", of which emplace keeps only the
    // first; callers therefore pass over "?" instead of pairing by it. The values point into
    // table.
    std::map<std::string, const Row*> rows;
    for (const Row& row : table.rows)
        if (row.mark != Mark::gone)
            rows.emplace(row.label, &row);
    return rows;
}

// A new process: its table shared with the caller, or a copy of it.
std::string forked(const Frame& before, const Frame& after, const Table& parent)
{
    // A process is new when no table of the frame before lists it. The first one found decides the
    // sentence, and an empty result sends explain on to changes.
    for (const Table& table : after.tables) {
        for (pid_t pid : table.pids) {
            if (table_of(before, pid))
                continue;
            // A new process in a table that also lists a process known before did not get a copy:
            // the two hold the same table. This is tested first, since comparing rows would say
            // nothing about a table shared with itself.
            const bool shares = std::any_of(table.pids.begin(), table.pids.end(),
                                            [&](pid_t p) { return table_of(before, p) != nullptr; });
            if (shares)
                return said("after %1 the child shares its parent's very table (CLONE_FILES): a "
                              "descriptor one of them opens or closes is the other's too",
                              {after.call.name});
            // In a copied table, a label that the parent's table also shows live is the same open
            // file description, so the child's descriptors on that row were inherited.
            const auto theirs = by_label(parent);
            std::vector<int> inherited;
            for (const Row& row : table.rows)
                if (row.mark != Mark::gone && row.label != "?" && theirs.count(row.label))
                    for (const auto& [fd, cloexec] : row.fds)
                        inherited.push_back(fd);
            // Rows come in their own order, not by descriptor: one row with 0 and 2 and another
            // with 1 gather as 0, 2, 1, and are told as "0, 1 and 2".
            std::sort(inherited.begin(), inherited.end());
            if (inherited.empty())
                return "";
            return said(inherited.size() == 1
                              ? "after %1 the child's %2 refers to the parent's open file "
                                "description"
                              : "after %1 the child's %2 refer to the parent's open file "
                                "descriptions",
                          {after.call.name, fds_listed(inherited)});
        }
    }
    return "";
}

// What the call did to the rows of its own table, each change a clause,
// in the order a student reads them: descriptors that came, descriptions
// made, descriptors that went, then positions, flags, close-on-exec and
// the working directory.
std::vector<std::string> changes(const Call& call, const Table& was, const Table& now)
{
    // The loop below walks the rows of now, so a description that went away is told of only if now
    // still holds its row, marked gone. Both maps point into the tables passed in.
    const auto old_rows = by_label(was);
    const auto new_rows = by_label(now);
    std::vector<std::string> came, made, went, moved, flagged, marked;
    std::vector<std::string> made_labels;
    std::vector<int> made_fds;
    // Used only when exactly one description is new; with several it is just the last one seen.
    const Row* made_row = nullptr;
    for (const Row& row : now.rows) {
        if (row.label == "?")
            continue;
        auto old = old_rows.find(row.label);
        if (row.mark == Mark::gone) {
            // No live row under this label before: the description was already gone then, so there
            // is no loss to tell of in this call.
            if (old == old_rows.end())
                continue;
            // The descriptors are taken from the old row, since a row that is gone has none left.
            const std::vector<int> fds = fds_of(*old->second);
            went.push_back(said(fds.size() == 1 ? "%1 was the last descriptor of %2: the open "
                                                    "file description is gone"
                                                  : "%1 were the last descriptors of %2: the open "
                                                    "file description is gone",
                                  {fds_listed(fds), row.label}));
            continue;
        }
        // A label not live before is a new description. It is only noted here, because the wording
        // depends on how many there turn out to be.
        if (old == old_rows.end()) {
            made_labels.push_back(row.label);
            const std::vector<int> fds = fds_of(row);
            made_fds.insert(made_fds.end(), fds.begin(), fds.end());
            made_row = &row;
            continue;
        }
        const Row& before = *old->second;
        // The row's descriptors against its old ones: gained are new to it, kept were there
        // before, lost are no longer there. For dup(3) = 4 the row goes from {3} to {3, 4}, so
        // gained is {4} and kept is {3}.
        std::vector<int> gained, lost, kept;
        for (const auto& [fd, cloexec] : row.fds) {
            auto had = before.fds.find(fd);
            if (had == before.fds.end()) {
                gained.push_back(fd);
                continue;
            }
            kept.push_back(fd);
            // Only a kept descriptor can have its flag changed; a gained one has no earlier flag
            // to compare with.
            if (had->second != cloexec)
                marked.push_back(said(cloexec ? "%1 now has close-on-exec: the flag is the "
                                                  "descriptor's own, not %2's"
                                                : "%1 no longer has close-on-exec: the flag is the "
                                                  "descriptor's own, not %2's",
                                        {std::to_string(fd), row.label}));
        }
        for (const auto& [fd, cloexec] : before.fds)
            if (!row.fds.count(fd))
                lost.push_back(fd);
        // Something must be kept, as the sentence names the descriptors that the new one now
        // shares with.
        if (!gained.empty() && !kept.empty())
            came.push_back(said(gained.size() == 1
                                      ? "%1 now refers to the open file description of %2 (%3): "
                                        "they share its position and its status flags"
                                      : "%1 now refer to the open file description of %2 (%3): "
                                        "they share its position and its status flags",
                                  {fds_listed(gained), fds_listed(kept), row.label}));
        // For close(4) on a row {3, 4}, lost is {4} and the clause says that 4 no longer refers to
        // the row, which keeps its position for 3. A row whose last descriptor went is handled
        // above, under Mark::gone.
        if (!lost.empty() && !row.fds.empty())
            went.push_back(said(lost.size() == 1
                                      ? "%1 no longer refers to %2, which keeps its position for %3"
                                      : "%1 no longer refer to %2, which keeps its position for %3",
                                  {fds_listed(lost), row.label, fds_listed(fds_of(row))}));
        if (row.pos != before.pos) {
            const std::vector<int> fds = fds_of(row);
            const std::string pos = std::to_string(row.pos);
            // rfind with position 0 is a test for a prefix, so writev counts as well as write. The
            // position must also have grown. This case comes before the count of descriptors, so
            // an append through a shared description gets the O_APPEND rule and not the "both see
            // it" ending.
            if ((row.flags & O_APPEND) && row.pos > before.pos && call.name.rfind("write", 0) == 0)
                moved.push_back(said("%1 moved %2's position to %3, the end of the file: with "
                                       "O_APPEND each write goes to the end first",
                                       {call.name, row.label, pos}));
            else if (fds.size() == 1)
                moved.push_back(said("%1 moved %2's position to %3", {call.name, row.label, pos}));
            else
                moved.push_back(said(fds.size() == 2 ? "%1 moved %2's position to %3; %4 both see it"
                                                       : "%1 moved %2's position to %3; %4 all see it",
                                       {call.name, row.label, pos, fds_listed(fds)}));
        }
        // The whole value is compared, access mode included, and the new value is the one shown.
        if (row.flags != before.flags)
            flagged.push_back(said("%1 set %2's status flags to %3: every descriptor that refers "
                                     "to %2 sees them",
                                     {call.name, row.label, access_text(row.flags)}));
    }
    // One new description is told by its file or its descriptors; several, as a pipe makes two,
    // share one clause.
    if (made_labels.size() == 1) {
        // Another live row with the same path means that the file was already open, or is open
        // twice: then the lesson is that a second open shares nothing with the first. The row is
        // told from itself by address, which works because made_row points into the same now.rows.
        const bool again = std::any_of(now.rows.begin(), now.rows.end(), [&](const Row& row) {
            return row.mark != Mark::gone && &row != made_row && row.path == made_row->path;
        });
        made.push_back(again ? said("a second open of %1 makes a new open file description (%2), "
                                      "with its own position",
                                      {shown_file(made_row->path, now.cwd, made_row->deleted),
                                       made_row->label})
                             : said("%1 refers to a new open file description (%2), with its "
                                      "own position",
                                      {fds_listed(made_fds), made_row->label}));
    } else if (!made_labels.empty()) {
        // Descriptors of several rows were appended row by row, so they need a sort; in the branch
        // above they come from a single row, already in order.
        std::sort(made_fds.begin(), made_fds.end());
        made.push_back(said("%1 refer to new open file descriptions (%2), each with its own "
                              "position",
                              {fds_listed(made_fds), listed(made_labels)}));
    }
    // An exec closes every descriptor with close-on-exec at once: one
    // clause for them all.
    std::vector<int> closed;
    // Starts true and turns false at the first closed descriptor that lacked the flag; the clause
    // says "each of which", so one exception rules it out.
    bool all_cloexec = true;
    for (const Row& row : now.rows) {
        auto old = old_rows.find(row.label);
        if (old == old_rows.end() || row.label == "?")
            continue;
        // Goes through the old descriptors, as these still hold the close-on-exec flag each had
        // before the call. On a row that is gone all of them count as closed; on a live one only
        // those it no longer has.
        for (const auto& [fd, cloexec] : old->second->fds) {
            if (row.mark != Mark::gone && row.fds.count(fd))
                continue;
            closed.push_back(fd);
            all_cloexec = all_cloexec && cloexec;
        }
    }
    // The prefix takes in execveat too. The new clause replaces all that went held: if 3 and 5
    // were each the last descriptor of their description, two "was the last descriptor" clauses
    // become "execve closed 3 and 5, each of which had close-on-exec". If any closed descriptor
    // lacked the flag, the separate clauses stay.
    if (call.name.rfind("execve", 0) == 0 && !closed.empty() && all_cloexec) {
        std::sort(closed.begin(), closed.end());
        went = {said(closed.size() == 1 ? "%1 closed %2, which had close-on-exec"
                                          : "%1 closed %2, each of which had close-on-exec",
                       {call.name, fds_listed(closed)})};
    }
    // The order of this list decides what is read, since explain keeps only the first two clauses.
    // For dup2(3, 4) where 4 was alone on its description, the clause on 4 joining 3's comes
    // first, then the one on the description that is gone.
    std::vector<std::string> all;
    for (auto* part : {&came, &made, &went, &moved, &flagged, &marked})
        all.insert(all.end(), part->begin(), part->end());
    if (was.cwd != now.cwd)
        all.push_back(said("the working directory is now %1: the files under it are shown "
                             "relative to it",
                             {printable_name(now.cwd)}));
    return all;
}

} // namespace

bool choose_explanations(const std::string& lang)
{
    // An empty lang is resolved in two steps, the second tried only if the first gives nothing.
    std::string want = lang;
    if (want.empty())
        want = language_list_asks();
    if (want.empty())
        want = locale_asks();
    // Refused before anything is touched, so after false the language chosen earlier is still in
    // force.
    if (want != "en" && want != "ru")
        return false;
    // Cleared for both languages: for "en" the empty map is the whole setting, and for "ru"
    // nothing of an earlier choice is left.
    translations().clear();
    if (want == "en")
        return true;
    // gettext takes the language from LANGUAGE in a locale that is not C;
    // both are set only while the catalogue is read.
    const char* language = std::getenv("LANGUAGE");
    // Copied before setenv, which may make the pointer from getenv stale. Whether the variable was
    // set at all is kept apart in language being null or not, as unset and empty both give an
    // empty copy.
    const std::string kept_language = language ? language : "";
    const char* messages = std::setlocale(LC_MESSAGES, nullptr);
    // setlocale's string may be overwritten by the next call to setlocale, so it is copied before
    // that call.
    const std::string kept_messages = messages ? messages : "C";
    setenv("LANGUAGE", want.c_str(), 1);
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    bindtextdomain("fdcore", catalogue_dir("fdcore").c_str());
    // Asks gettext for UTF-8 whatever character set the process's locale has.
    bind_textdomain_codeset("fdcore", "UTF-8");
    // Every text is looked up now and copied, because once the locale and LANGUAGE are put back a
    // later lookup could give another language. dgettext returns its argument where it has no
    // translation, so such a sentence is stored, and shown, in English.
    for (const char* text : texts)
        translations()[text] = dgettext("fdcore", text);
    std::setlocale(LC_MESSAGES, kept_messages.c_str());
    // Tests only whether the variable existed; the value put back is the copy. One that was not
    // set is removed again, not left empty.
    if (language)
        setenv("LANGUAGE", kept_language.c_str(), 1);
    else
        unsetenv("LANGUAGE");
    return true;
}

std::string explain(const Frame* before, const Frame& after)
{
    if (!before)
        return "";
    // The caller's table after the call: forked takes it as the parent's, and changes as the new
    // state.
    const Table* now = table_of(after, after.call.pid);
    if (!now)
        return "";
    // Tried before the rows are compared, because a fork leaves its mark in the child's table and
    // changes looks only at the caller's.
    std::string fork = forked(*before, after, *now);
    if (!fork.empty())
        return fork;
    const Table* was = table_of(*before, after.call.pid);
    if (!was)
        return "";
    const std::vector<std::string> parts = changes(after.call, *was, *now);
    // One sentence: the two first of what changed.
    std::string sentence;
    // At most two clauses, joined by "; ". With no changes the loop does not run and the sentence
    // stays empty.
    for (size_t i = 0; i < parts.size() && i < 2; ++i)
        sentence += (i ? "; " : "") + parts[i];
    return sentence;
}

} // namespace fdcore
