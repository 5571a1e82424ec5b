// The transcripts in the README are replayed on a terminal: each one in a
// fresh directory, each command run for real, and the screen must match the
// README byte for byte. A transcript is a text block whose first line starts
// with "$ ".
#include "harness.h"

#include <sys/wait.h>

#include <fstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

using Lines = std::vector<std::string>;

std::vector<Lines> transcripts()
{
    std::ifstream in(FDSHARE_README);
    std::vector<Lines> found;
    Lines block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            if (inside && !block.empty() && block[0].rfind("$ ", 0) == 0)
                found.push_back(block);
            inside = !inside && line == "```text";
            block.clear();
        } else if (inside) {
            block.push_back(line);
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

TEST(Readme, TranscriptsMatchRealRuns)
{
    const std::vector<Lines> all = transcripts();
    ASSERT_GE(all.size(), 3U) << "the README has lost its transcripts";
    for (const Lines& lines : all) {
        TempDir dir;
        int status = 0;
        for (size_t i = 0; i < lines.size();) {
            const std::string command = lines[i++];
            SCOPED_TRACE("README: " + command + " in the transcript beginning " + lines[0]);
            // What the README shows after the command, up to the next one.
            std::string shown;
            size_t end = i;
            while (end < lines.size() && lines[end].rfind("$ ", 0) != 0)
                shown += lines[end++] + "\n";

            if (command == "$ ./writelog" || command == "$ ./readlog") {
                Child child(program(command.substr(4)), dir.path());
                child.terminal(true).start();
                if (command == "$ ./writelog") {
                    ASSERT_LT(i + 1, end) << "a prompt and a typed line should follow";
                    child.output_at_least(lines[i].size());
                    ASSERT_TRUE(child.waits_for_input());
                    child.send(lines[i + 1] + "\n");
                }
                Result r = child.finish();
                ASSERT_FALSE(r.timed_out);
                status = WEXITSTATUS(r.status);
                EXPECT_EQ(screen(r.out), shown);
            } else if (command == "$ echo $?") {
                EXPECT_EQ(std::to_string(status) + "\n", shown);
            } else {
                ADD_FAILURE() << "no way to replay this command";
            }
            i = end;
        }
    }
}

} // namespace
} // namespace fdshare
