// The data of a page that steps through a whole run (fdstep --html): each
// frame as what changed since the one before, so that a run of 10,000
// frames of 1,000 descriptors stays a file a browser opens: the lines of
// its text that differ, and the rows of its tables that differ. Any text of
// the run (a file's name, the bytes a call wrote) is JSON data here, never
// markup.
//
//   {"c":CALL,"p":PID,"e":SENTENCE,"t":[EDIT...],"s":[ROW...],"x":[KEY...],
//    "P":[[TABLE,PID]...],"a":LINES AFTER}
//
// An edit is [at, how many lines to remove, lines to put there...]; a row
// [key, table, description, order, label, [[fd, cloexec]...], access, pos,
// file, mark (0 none, 1 changed, 2 gone)], under its key "TABLE.ID", or
// "TABLE.ID-" for a gone one; x the keys of the rows no more; P the tables,
// when they are not the last frame's. A frame's rows are made from what the
// frame says its tables touched, and its text by a TextFrames of the same
// options, so that both cost what the call changed (the text's edits, with
// -c).
#pragma once

#include "fdcore/frame.h"
#include "fdcore/text.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fdcore {

class PageFrames {
public:
    // follow, changes_only, filtered: as the text frames shown in the page.
    PageFrames(bool follow, bool changes_only, bool filtered);

    void frame(const Frame& frame);
    // A line between frames, such as "+++ exited with 0 +++".
    void line(pid_t pid, const std::string& text);
    // The files the frames name, as [drawing's node, name shown]: the
    // value of the page's "files".
    const std::string& files() const { return files_json_; }
    // The frames, each on a line of its own, comma-separated: the value
    // of the page's "frames" without its brackets.
    const std::string& frames();

private:
    void rows(const Frame& frame, std::string& json);
    int file_of(const std::string& path, const std::string& shown);
    void flush();

    bool follow_;
    TextFrames text_frames_;
    std::unique_ptr<std::string> text_;   // the last frame's text
    std::vector<std::string_view> lines_; // and its lines
    struct Kept {
        std::string key;  // the row's key in the page, as JSON
        std::string json; // the row as the page has it
        long seen = 0;    // the last frame that had it
    };
    std::unordered_map<unsigned long long, Kept> rows_; // by table and description
    // The rows the last frame marked, or showed gone: the next one looks
    // at them again.
    struct Flagged {
        long table;
        long id;
        bool gone;
    };
    std::vector<Flagged> flagged_;
    std::string procs_;                           // the last frame's tables
    std::string cwd_;                             // and the directory it showed names against
    std::unordered_map<std::string, int> files_;  // path and name -> index
    std::unordered_map<std::string, int> paths_;  // path -> the drawing's file
    std::string files_json_;
    std::string frames_; // the frames, as JSON, comma-separated
    std::string last_;   // the last frame, open for the lines after it
    std::string after_;  // those lines
    long count_ = 0;
};

} // namespace fdcore
