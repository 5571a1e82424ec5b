// The whole run as one page to step through in a browser, offline: every
// frame, drawn in the page from its tables (descriptors, open file
// descriptions, files), with the call above it and the rows that fdstep
// prints as a text view. The page's template, script, style and words are
// source files of their own (fdstep/page/), built into fdstep.
//
// A run of 10,000 frames of 1,000 descriptors must stay a file a browser
// opens, so a frame is kept as what changed since the one before: the
// lines of its text that differ, and the rows of its tables that differ.
// Any text of the run (a file's name, the bytes a call wrote) goes into the
// page as JSON data, never as markup.
#pragma once

#include "frame.h"

#include "fdcore/json.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fdstep {

class Pager {
public:
    // A frame's text is what a Printer of the same follow, view and
    // changes_only prints; the Pager keeps one of its own, printing into
    // memory. With changes_only a frame's text, as its rows, costs what the
    // call changed, whatever the size of the table.
    Pager(bool follow, View& view, bool changes_only = false);
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

    // false, with errno set, when the frame could not be kept.
    // explanation: the sentence under the call, shown above the drawing.
    bool frame(pid_t pid, const std::string& call, const Tables& tables,
               const std::string& explanation = std::string());
    // A line between frames, such as "+++ exited with 0 +++".
    bool line(pid_t pid, const std::string& text);
    // The page, in English ("en") or Russian ("ru"), to descriptor out.
    bool write(int out, const std::string& lang, const std::string& command);

private:
    bool printed(std::string& text);
    void rows(const Tables& tables, std::string& json);
    int file_of(const std::string& path, const std::string& shown);
    void flush();

    bool follow_;
    View& view_;
    int memory_ = -1; // where the Printer prints
    Printer printer_;
    std::unique_ptr<std::string> text_;   // the last frame's text
    std::vector<std::string_view> lines_; // and its lines
    struct Kept {
        std::string key;  // the row's key in the page, as JSON
        std::string json; // the row as the page has it
        long seen = 0;    // the last frame that had it
    };
    std::unordered_map<unsigned long long, Kept> rows_; // by process and description
    // The rows the last frame marked, or showed gone: the next one looks
    // at them again.
    struct Flagged {
        long seen;   // Process::seen
        long serial; // Description::serial
        bool gone;
    };
    std::vector<Flagged> flagged_;
    std::string procs_;                           // the last frame's processes
    std::string cwd_;                             // and the directory it showed names against
    std::unordered_map<std::string, int> files_;  // path and name -> index
    std::unordered_map<std::string, int> paths_;  // path -> the drawing's file
    std::string files_json_;
    std::string frames_; // the frames, as JSON, comma-separated
    std::string last_;   // the last frame, open for the lines after it
    std::string after_;  // those lines
    long count_ = 0;
};

using fdcore::json_string;

} // namespace fdstep
