// The practice page of --html: one self-contained page with each seed's
// problem, its key from a real run and each question's frame and rule, in
// which a student answers offline and is told right or wrong.
#pragma once

#include "export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fdquiz {

std::string practice_page(const std::vector<Solved>& set);

struct PageOptions {
    std::vector<std::uint64_t> seeds;
    int level = 1;
    std::string path;
};
int write_practice_page(const PageOptions& o);

} // namespace fdquiz
