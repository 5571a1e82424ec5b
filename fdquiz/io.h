// Writing fdquiz's output, and reading files, with every failure told:
// a write error on standard output is an error too.
#pragma once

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
// Writes the file whole or not at all: into a temporary file in the same
// directory, flushed, then renamed over the name. false, with the reason,
// when it cannot; the temporary is gone then.
bool write_file_atomically(const std::string& path, const std::string& bytes, std::string& error);

} // namespace fdquiz
