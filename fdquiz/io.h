// Writing fdquiz's output, and reading files, with every failure told:
// a write error on standard output is an error too.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fdquiz {

// Writes to standard output; false, with errno set, when it cannot.
bool out(const std::string& text);
// "fdquiz: " and the message on standard error.
void warn(const std::string& message);

// The whole file, or false with errno set.
bool read_file(const std::string& path, std::string& bytes);
// A file that someone else wrote, such as a student's answers: a regular
// file of at most a megabyte, or false with the reason. A FIFO, a device
// or a link to one is refused at once, without a read that would wait or
// never end.
bool read_answer_file(const std::string& path, std::string& bytes, std::string& error);
// Writes the files into dir, each whole or not at all: each into a
// temporary file beside it, with the mode the umask gives a new file;
// then one sync of them all, and each renamed over its name. false, with
// the reason, when it cannot; no temporary is left then. The signals that
// end a program at a terminal are held while temporaries exist, and a
// file-size limit is an error (EFBIG), not the end of fdquiz.
bool write_files(const std::string& dir, const std::map<std::string, std::string>& files, std::string& error);
// One file so.
bool write_file_atomically(const std::string& path, const std::string& bytes, std::string& error);

} // namespace fdquiz
