// The system calls that the programs make, in their order, as strace sees
// them. Run only against the plain build: a memory checker or a sanitizer
// makes calls of its own.
#include "harness.h"

#include <sstream>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// -s 0 leaves out the bytes themselves, and so keeps the lines comparable;
// the tests elsewhere check the bytes.
Result traced(const std::string& name, const TempDir& dir, const std::string& input)
{
    return Child(program(name), dir.path())
        .wrap({STRACE, "-qq", "-s", "0", "-o", dir.file("trace")})
        .input(input)
        .run();
}

class WritelogCalls : public testing::TestWithParam<std::string> {};

// The open, and so the truncation, comes only after the read has returned.
TEST_P(WritelogCalls, AreTheFourInOrder)
{
    const std::string input = GetParam();
    const std::string n = std::to_string(input.size());
    TempDir dir;
    Result r = traced("writelog", dir, input);
    ASSERT_EQ(r.how(), "exit 0") << r.err;
    std::vector<std::string> expected = {
        "write(1, \"\"..., 30) = 30",
        "read(0, \"\"" + std::string(input.empty() ? "" : "...") + ", 1024) = " + n,
        "openat(AT_FDCWD, \"log\", O_WRONLY|O_CREAT|O_TRUNC, 0644) = 3",
        "write(3, \"\"" + std::string(input.empty() ? "" : "...") + ", " + n + ") = " + n,
        "exit_group(0) = ?",
    };
    EXPECT_EQ(calls_from(*dir.read("trace"), "write(1,"), expected);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WritelogCalls, testing::Values("abc\n", ""),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? "NoInput" : "OneLine";
                         });

TEST(ReadlogCalls, AreInOrderWithOneWritePerLine)
{
    TempDir dir;
    dir.write("log", "abcdefghijklmnopqrstuvwxyz\n");
    Result r = traced("readlog", dir, "");
    ASSERT_EQ(r.how(), "exit 0") << r.err;

    auto write = [](const std::string& line) {
        const std::string n = std::to_string(line.size() + 1);
        return "write(1, \"\"..., " + n + ") = " + n;
    };
    auto report_lines = lines(report(3, 4, 5, "klmnopq", "rstuvwx", "abcdefg"));
    std::vector<std::string> expected = {
        "openat(AT_FDCWD, \"log\", O_RDONLY) = 3",
        "dup(3) = 4",
        "openat(AT_FDCWD, \"log\", O_RDONLY) = 5",
        "lseek(3, 10, SEEK_SET) = 10",
        write(report_lines[0]),
        write(report_lines[1]),
        write(report_lines[2]),
        "read(3, \"\"..., 7) = 7",
        write(report_lines[3]),
        write(report_lines[4]),
        "read(4, \"\"..., 7) = 7",
        write(report_lines[5]),
        "read(5, \"\"..., 7) = 7",
        write(report_lines[6]),
        "close(3) = 0",
        "close(4) = 0",
        "close(5) = 0",
        "exit_group(0) = ?",
    };
    // The output stream asks once, at its first use, what descriptor 1 is.
    std::vector<std::string> calls;
    for (const std::string& call : calls_from(*dir.read("trace"), "openat(AT_FDCWD, \"log\""))
        if (call.rfind("newfstatat(1,", 0) != 0 && call.rfind("fstat(1,", 0) != 0 &&
            call.rfind("ioctl(1,", 0) != 0)
            calls.push_back(call);
    EXPECT_EQ(calls, expected);
}

} // namespace
} // namespace fdshare
