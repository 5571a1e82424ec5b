// fdquiz's own random numbers: SplitMix64 and a range reduction of its own,
// fixed to the bit, so that a seed makes the same problem with any compiler
// on any machine. The standard library's distributions are left alone:
// what they return for a given engine is the library's choice.
#pragma once

#include <cstdint>

namespace fdquiz {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n), n > 0: the values below 2^64 mod n are drawn
    // again, so that no remainder is likelier than another.
    std::uint64_t below(std::uint64_t n)
    {
        const std::uint64_t threshold = (0 - n) % n;
        std::uint64_t x;
        do
            x = next();
        while (x < threshold);
        return x % n;
    }

    // Uniform in [lo, hi].
    int between(int lo, int hi)
    {
        return lo + static_cast<int>(below(static_cast<std::uint64_t>(hi - lo) + 1));
    }

    // True with probability num/den.
    bool chance(int num, int den) { return below(static_cast<std::uint64_t>(den)) < static_cast<std::uint64_t>(num); }

private:
    std::uint64_t state_;
};

} // namespace fdquiz
