// fdstep's tables as the plain frame value that fdcore's outputs take: the
// rows a frame shows, by the labels it shows them with, and what the call
// did to each.
//
// The model keeps one frame, and makes the next one from it: a call puts
// in the rows that the tables marked (and takes them out again where the
// view no longer shows them), the rows that went, and the rows that the
// frame before marked or showed gone, so that they are shown unmarked or
// taken out; every other row stays as it was. A table that is new, or that
// the tables made anew, is made whole. So a frame costs what the call
// changed, and each table says which of its rows differ from the frame
// before: what the outputs that keep their last frame make again.
#pragma once

#include "calls.h"
#include "frame.h"
#include "table.h"

#include "fdcore/frame.h"

#include <map>
#include <vector>

namespace fdstep {

// The call as a frame heads it: its line, name, and result or error.
fdcore::Call call_of(pid_t pid, const Call& call);

class Model {
public:
    explicit Model(View& view) : view_(view) {}

    // The tables as the text frame shows them under view after the call:
    // the rows it shows (every row, not only the changed ones of -c), in
    // its order, each under its description's serial (a gone one after
    // those, in the order it went); every table, also one that shows no
    // row, so that a process is known from frame to frame.
    fdcore::Frame& frame(const fdcore::Call& call, const Tables& tables);
    const fdcore::Frame& last() const { return frame_; }

private:
    fdcore::Row row_of(const Row& row, fdcore::Mark mark);
    void make_whole(fdcore::Table& table, const Process& p);
    // The row of that description put in as it is now, or taken out.
    void put(fdcore::Table& table, const Process& p, long long key);

    View& view_;
    fdcore::Frame frame_;
    // The rows the last frame marked or showed gone, by table: the next
    // frame looks at them again.
    std::map<long, std::vector<long long>> flagged_;
};

// The frame without the tables that show no row, as the text leaves them
// out under -P.
fdcore::Frame shown_tables(const fdcore::Frame& frame);

} // namespace fdstep
