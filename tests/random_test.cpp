// Random texts through writelog and readlog, checked against an oracle of
// the test's own: the three texts worked out from the input's bytes alone
// (bytes 10 to 16, 17 to 23 and 0 to 6, each cut at its first zero byte),
// not by making readlog's calls again, so that a misunderstanding shared
// with the program cannot pass. The cases come in blocks, each a test of
// its own, so that ctest can run them side by side. Seeded and repeatable:
// each test prints its seed, and FDSHARE_SEED=N runs the same cases again.
#include "harness.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>

#include <gtest/gtest.h>

namespace fdshare {
namespace {

unsigned seed()
{
    static const unsigned value = [] {
        const char* fixed = std::getenv("FDSHARE_SEED");
        unsigned s = fixed && *fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                     : std::random_device{}();
        std::cout << "random cases: FDSHARE_SEED=" << s << "\n";
        return s;
    }();
    return value;
}

// Every run under a memory checker or an emulator costs a fraction of a
// second: there, a block has fewer cases (at least two).
int cases(int plain)
{
    return wrapper().empty() ? plain : std::max(2, plain / 15);
}

// Zero bytes, line ends, halves of two-byte UTF-8 letters, whole Cyrillic
// letters and Latin ones.
std::string random_text(std::mt19937& rng, size_t length)
{
    static const std::string high = "\xd0\xd1\x80\x8f\xb0\xbf\xff";
    std::string text;
    while (text.size() < length) {
        switch (rng() % 6) {
        case 0: text += '\0'; break;
        case 1: text += rng() % 2 ? '\n' : '\r'; break;
        case 2: text += high[rng() % high.size()]; break;
        case 3: text += rng() % 2 ? "\xd0\xb6" : "\xd1\x8f"; break; // "ж", "я"
        default: text += static_cast<char>('a' + rng() % 26); break;
        }
    }
    return text.substr(0, length);
}

// The text that readlog shows for bytes from..from+6 of the log: as many as
// there are, up to the first zero byte.
std::string expected_text(const std::string& log, size_t from)
{
    if (from >= log.size())
        return "";
    const std::string bytes = log.substr(from, 7);
    return bytes.substr(0, bytes.find('\0'));
}

constexpr int blocks = 10;

// Block b of a test's cases: its own stream of random numbers, from the
// seed and the block's number.
std::mt19937 block_rng(unsigned salt, int block)
{
    std::seed_seq seq{seed(), salt, static_cast<unsigned>(block)};
    return std::mt19937(seq);
}

class RandomTexts : public testing::TestWithParam<int> {};

TEST_P(RandomTexts, ReadlogShowsBytes10To16Then17To23Then0To6)
{
    std::mt19937 rng = block_rng(0, GetParam());
    for (int i = 0; i < cases(30); ++i) {
        const std::string input = random_text(rng, rng() % 41);
        SCOPED_TRACE("FDSHARE_SEED=" + std::to_string(seed()) + ", block " +
                     std::to_string(GetParam()) + ", case " + std::to_string(i) + ", input " +
                     quoted(input));
        TempDir dir;
        Result w = Child(program("writelog"), dir.path()).input(input).run();
        ASSERT_EQ(w.how(), "exit 0") << w.err;
        ASSERT_EQ(dir.read("log"), input);

        Result r = Child(program("readlog"), dir.path()).run();
        ASSERT_EQ(r.how(), "exit 0") << r.err;
        ASSERT_EQ(r.out, report(3, 4, 5, expected_text(input, 10), expected_text(input, 17),
                                expected_text(input, 0)));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, RandomTexts, testing::Range(0, blocks));

class RandomSizes : public testing::TestWithParam<int> {};

TEST_P(RandomSizes, WritelogStoresWhatItsOneReadReturned)
{
    std::mt19937 rng = block_rng(1, GetParam());
    for (int i = 0; i < cases(15); ++i) {
        const std::string input = random_text(rng, rng() % 3001);
        const bool from_file = i % 2 == 0;
        SCOPED_TRACE("FDSHARE_SEED=" + std::to_string(seed()) + ", block " +
                     std::to_string(GetParam()) + ", case " + std::to_string(i) + ", " +
                     std::to_string(input.size()) + " bytes from a " +
                     (from_file ? "file" : "pipe"));
        TempDir dir;
        Child child(program("writelog"), dir.path());
        if (from_file) {
            dir.write("input", input);
            child.open(0, dir.file("input"), O_RDONLY);
        } else {
            child.input(input);
        }
        Result w = child.run();
        ASSERT_EQ(w.how(), "exit 0") << w.err;
        ASSERT_EQ(dir.read("log"), input.substr(0, 1024));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, RandomSizes, testing::Range(0, 4));

} // namespace
} // namespace fdshare
