// Random texts through writelog and readlog, checked against the kernel:
// the test itself makes the same calls (open, dup, open, lseek, read) on the
// stored log, and readlog must report exactly what they gave. Seeded and
// repeatable: FDSHARE_SEED=N runs the same cases again.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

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
// second.
int cases(int plain)
{
    return wrapper().empty() ? plain : plain / 15;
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

// What seven bytes read through fd give as text: up to a zero byte.
std::string read_text(int fd)
{
    char buf[7];
    ssize_t n = read(fd, buf, sizeof buf);
    std::string text(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return text.substr(0, text.find('\0'));
}

TEST(RandomTexts, ReadlogReportsWhatTheKernelGives)
{
    std::mt19937 rng(seed());
    for (int i = 0; i < cases(300); ++i) {
        const std::string input = random_text(rng, rng() % 41);
        SCOPED_TRACE("FDSHARE_SEED=" + std::to_string(seed()) + ", case " + std::to_string(i) +
                     ", input " + quoted(input));
        TempDir dir;
        Result w = Child(program("writelog"), dir.path()).input(input).run();
        ASSERT_EQ(w.how(), "exit 0") << w.err;
        ASSERT_EQ(dir.read("log"), input);

        const std::string log = dir.file("log");
        int h1 = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        int h2 = fcntl(h1, F_DUPFD_CLOEXEC, 0);
        int h3 = open(log.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_TRUE(h1 != -1 && h2 != -1 && h3 != -1);
        ASSERT_EQ(lseek(h1, 10, SEEK_SET), 10);
        const std::string t1 = read_text(h1), t2 = read_text(h2), t3 = read_text(h3);
        close(h1);
        close(h2);
        close(h3);

        Result r = Child(program("readlog"), dir.path()).run();
        ASSERT_EQ(r.how(), "exit 0") << r.err;
        ASSERT_EQ(r.out, report(3, 4, 5, t1, t2, t3));
    }
}

TEST(RandomSizes, WritelogStoresWhatItsOneReadReturned)
{
    std::mt19937 rng(seed() + 1);
    for (int i = 0; i < cases(60); ++i) {
        const std::string input = random_text(rng, rng() % 3001);
        const bool from_file = i % 2 == 0;
        SCOPED_TRACE("FDSHARE_SEED=" + std::to_string(seed()) + ", case " + std::to_string(i) +
                     ", " + std::to_string(input.size()) + " bytes from a " +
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

} // namespace
} // namespace fdshare
