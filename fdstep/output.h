// Where fdstep's frames go: the text (standard error, or the file of -o),
// the graphs of --dot, the page of --html, the JSON lines of --json. Each
// is a function of the frame value (fdcore) behind one small interface,
// which the loop in run.cpp hands every frame and every line between
// frames to, in turn.
#pragma once

#include "fdcore/fd.h"
#include "fdcore/frame.h"

#include <memory>
#include <string>

namespace fdstep {

class Output {
public:
    virtual ~Output() = default;
    // false, with errno set, when it could not be written.
    virtual bool frame(const fdcore::Frame& frame) = 0;
    virtual bool line(const fdcore::Event& event) = 0;
    // Where the frames go, as a message says it: " to FILE".
    virtual std::string where() const = 0;
    // After the last frame: what is written once the run is told, and the
    // file closed; nothing of the output's is open after it. The message
    // of a failure, or empty.
    virtual std::string finish() { return std::string(); }
};

// Each output owns the descriptor it writes to, and closes it when it is
// finished: the close of a file just written can fail, and is looked at.

// The text frames to out, the file named file (-o); where out holds none
// (file null), to standard error, which fdstep holds for its whole life.
// filtered: only the rows of some files are shown (-P).
std::unique_ptr<Output> text_output(fdcore::Fd out, const char* file, bool follow,
                                    bool changes_only, bool filtered);
// A graph for each frame into the directory dir, named name.
std::unique_ptr<Output> graph_output(fdcore::Fd dir, const std::string& name, bool follow);
// The page of the whole run, written to out at the end, in language lang
// (en, ru), of the command as a shell would take it back.
std::unique_ptr<Output> page_output(fdcore::Fd out, const std::string& file, bool follow,
                                    bool changes_only, bool filtered, const std::string& lang,
                                    const std::string& command);
// A JSON line for each frame and line; under filtered without the tables
// that show no row, as the text leaves them out.
std::unique_ptr<Output> json_output(fdcore::Fd out, const std::string& file, bool filtered);

} // namespace fdstep
