// The whole run as one page to step through in a browser, offline: every
// frame, drawn in the page from its tables (descriptors, open file
// descriptions, files), with the call above it and the rows that fdstep
// prints as a text view. The page's data, each frame as what changed since
// the one before, is fdcore's (page.h); the page's template, script, style
// and words are source files of their own (fdstep/page/), built into
// fdstep.
#pragma once

#include "fdcore/frame.h"
#include "fdcore/page.h"

#include <sys/types.h>

#include <string>

namespace fdstep {

class Pager {
public:
    // As the text frames that fdstep prints with the same options.
    Pager(bool follow, bool changes_only, bool filtered);

    void frame(const fdcore::Frame& frame) { data_.frame(frame); }
    // A line between frames, such as "+++ exited with 0 +++".
    void line(pid_t pid, const std::string& text) { data_.line(pid, text); }
    // The page, in English ("en") or Russian ("ru"), to descriptor out.
    bool write(int out, const std::string& lang, const std::string& command);

private:
    bool follow_;
    fdcore::PageFrames data_;
};

} // namespace fdstep
