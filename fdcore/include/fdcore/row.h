// The text of one row of a frame, made of plain values, so that fdstep's
// tables and fdquiz's answer key print a description alike:
//
//   B  fd 3 4              read-only         pos 0     log
//
// the label, the descriptors that refer to it, its access mode and status
// flags, its position and its file.
#pragma once

#include <cstddef>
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
// it lies under it; and then, where it looks like a name the kernel gives a
// file of its own (pipe:[4242], anon_inode:[eventfd], which no path has:
// a colon before any slash), with ./ before it.
std::string shown_path(const std::string& path, const std::string& cwd);
// The same, printable as printable_name makes it, for a link of /proc that
// ends in the kernel's " (deleted)" where deleted says it is the kernel's.
// A name that ends so itself has that blank escaped (log\040(deleted)), so
// that neither is taken for the other: the escape can be no byte of the
// name's own, whose backslashes are doubled.
std::string shown_file(const std::string& path, const std::string& cwd, bool deleted);
// Whether a link of /proc ends in " (deleted)", as the kernel's mark of a
// file removed while open does; only the file itself tells whether it is
// that mark or the end of its name.
bool ends_deleted(const std::string& path);

// The columns' widths, each with the blank after it. A cell never runs
// into the next one: one wider than its column is followed by one blank.
//
// The widths a run starts with hold the long cells that the lessons meet
// at once: three descriptors, one of them close-on-exec ("fd 1 3
// 10(cloexec)", a shell's saved copy), and an access mode with a status
// flag ("write-only,append"). A column that widens in the middle of a run
// leaves its earlier frames out of line with the later ones, so a row in
// such a run reads the same from its first frame to its last; a row
// still ends within 80 columns for a file of up to 25 characters.
struct Widths {
    size_t label = 3;
    size_t descriptors = 19;
    size_t access = 18;
    size_t pos = 10;
    // Widens the columns to hold these cells; whether any widened. The
    // descriptors' widens only so far: a description with a hundred
    // descriptors would otherwise pad every row after it to its list.
    bool fit(const std::string& label, const std::string& descriptors, const std::string& access,
             const std::string& pos);
};

// The columns, padded to line up, ending in a newline; the file as
// shown_file or printable_name makes it, its control bytes escaped.
std::string row_text(const std::string& label, const std::string& descriptors,
                     const std::string& access, const std::string& pos, const std::string& path,
                     const Widths& widths = Widths());

// A file's name with its control bytes escaped as a call line escapes them
// (\n, \t, \r, \33, ...; octal as short as it can be unless a digit
// follows), and a backslash as \\, so that a name can neither break a row
// nor reach the terminal as a command. Other bytes, UTF-8 letters among
// them, are the name's own; a byte that is not part of a UTF-8 character,
// or a C1 control character, is escaped too.
std::string printable_name(const std::string& name);
// The same, appended to text.
void append_printable(std::string& text, const std::string& name);

} // namespace fdcore
