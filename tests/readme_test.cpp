// The transcripts in the READMEs are replayed on a terminal: each one in a
// fresh directory, each command run for real, and the screen must match the
// README byte for byte. A transcript is a text block whose first line starts
// with "$ ".
//
// "$ ./writelog" runs the program and types the line that follows its
// prompt; "$ echo $?" checks the exit status of the command before it; any
// other command runs through sh -c, in a directory where ./writelog and
// ./readlog are the programs under test.
#include "harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

using Lines = std::vector<std::string>;

// A block may be indented, inside a list item; its lines lose the indent
// of its fence.
std::vector<Lines> transcripts(const std::string& readme)
{
    std::ifstream in(readme);
    std::vector<Lines> found;
    Lines block;
    bool inside = false;
    size_t indent = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, 3, "```") == 0) {
            if (inside && !block.empty() && block[0].rfind("$ ", 0) == 0)
                found.push_back(block);
            inside = !inside && line.substr(text) == "```text";
            indent = text;
            block.clear();
        } else if (inside) {
            block.push_back(line.substr(std::min(indent, line.size())));
        }
    }
    return found;
}

// What a screen shows, with the terminal's \r\n as \n.
std::string screen(std::string out)
{
    for (size_t at; (at = out.find("\r\n")) != std::string::npos;)
        out.replace(at, 2, "\n");
    return out;
}

class Readme : public testing::TestWithParam<const char*> {};

TEST_P(Readme, TranscriptsMatchRealRuns)
{
    const std::string readme = std::string(FDSHARE_SOURCE_DIR) + "/" + GetParam();
    const std::vector<Lines> all = transcripts(readme);
    ASSERT_GE(all.size(), 8U) << readme << " has lost its transcripts";
    for (const Lines& lines : all) {
        TempDir dir;
        for (const char* name : {"writelog", "readlog"})
            ASSERT_EQ(symlink(program(name).c_str(), dir.file(name).c_str()), 0);
        int status = 0;
        for (size_t i = 0; i < lines.size();) {
            const std::string command = lines[i++];
            SCOPED_TRACE(readme + ": " + command + " in the transcript beginning " + lines[0]);
            // What the README shows after the command, up to the next one.
            std::string shown;
            size_t end = i;
            while (end < lines.size() && lines[end].rfind("$ ", 0) != 0)
                shown += lines[end++] + "\n";

            if (command == "$ echo $?") {
                EXPECT_EQ(std::to_string(status) + "\n", shown);
                i = end;
                continue;
            }
            const bool typed = command == "$ ./writelog";
            Child child(typed ? program("writelog") : "/bin/sh", dir.path());
            if (!typed)
                child.arguments({"-c", command.substr(2)});
            child.terminal(true).start();
            if (typed) {
                ASSERT_LT(i + 1, end) << "a prompt and a typed line should follow";
                child.output_at_least(lines[i].size());
                ASSERT_TRUE(child.waits_for_input());
                child.send(lines[i + 1] + "\n");
            }
            Result r = child.finish();
            ASSERT_FALSE(r.timed_out);
            ASSERT_TRUE(WIFEXITED(r.status)) << r.how();
            status = WEXITSTATUS(r.status);
            EXPECT_EQ(screen(r.out), shown);
            i = end;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Readme, testing::Values("README.md", "README.ru.md"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "README.md" ? "English" : "Russian";
                         });

} // namespace
} // namespace fdshare
