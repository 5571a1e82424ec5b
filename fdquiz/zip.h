// A zip archive, as course platforms take one: each file stored whole (no
// compression, which the few kilobytes here do not need), with its CRC-32,
// its Unix mode, and the same date for every file, so that the same files
// make the same bytes.
#pragma once

#include <string>
#include <vector>

namespace fdquiz {

struct ZipEntry {
    std::string name;  // a relative path, '/' between its parts
    std::string bytes;
    unsigned mode = 0644;
};

// The archive's bytes; empty when an entry is too large for a zip without
// its 64-bit extensions (4 GiB), which no file here comes near.
std::string zip_archive(const std::vector<ZipEntry>& entries);

} // namespace fdquiz
