// The text of one row of a frame, made of plain values, so that fdstep's
// tables and fdquiz's answer key print a description alike:
//
//   B  fd 3 4        read-only   pos 0     log
//
// the label, the descriptors that refer to it, its access mode and status
// flags, its position and its file.
#pragma once

#include <map>
#include <string>

namespace fdcore {

// The n-th label, from 0: A, B, ..., Z, AA, AB, ...
std::string label_for(long n);

// "fd 3 4(cloexec)": each descriptor with its close-on-exec; "fd -" for
// none.
std::string descriptors_text(const std::map<int, bool>& fds);
// "read-only,append".
std::string access_text(unsigned flags);
// "pos 10".
std::string pos_text(long long pos);
// The file as a student knows it: relative to the working directory when
// it lies under it.
std::string shown_path(const std::string& path, const std::string& cwd);

// The columns, padded to line up, ending in a newline.
std::string row_text(const std::string& label, const std::string& descriptors,
                     const std::string& access, const std::string& pos, const std::string& path);

} // namespace fdcore
