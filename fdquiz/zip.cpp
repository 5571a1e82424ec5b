#include "zip.h"

#include <array>
#include <cstdint>
#include <numeric>

namespace fdquiz {
namespace {

std::uint32_t crc32(const std::string& bytes)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    const std::uint32_t c = std::accumulate(bytes.begin(), bytes.end(), 0xffffffffu, [](std::uint32_t crc, char b) {
        return table[(crc ^ static_cast<unsigned char>(b)) & 0xff] ^ (crc >> 8);
    });
    return c ^ 0xffffffffu;
}

// Little-endian, as the format has every number.
void put16(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// 1980-01-01 00:00, the first date that the format can hold: the year
// counts from 1980 in the high bits, then the month, then the day.
constexpr std::uint32_t dos_time = 0;
constexpr std::uint32_t dos_date = (1 << 5) | 1;

} // namespace

std::string zip_archive(const std::vector<ZipEntry>& entries)
{
    std::string out, directory;
    for (const ZipEntry& e : entries) {
        if (e.bytes.size() >= 0xffffffffu || out.size() >= 0xffffffffu || e.name.size() > 0xffff)
            return {};
        const std::uint32_t crc = crc32(e.bytes);
        const auto size = static_cast<std::uint32_t>(e.bytes.size());
        const auto offset = static_cast<std::uint32_t>(out.size());
        // The local header: version 2.0 needed, no flags, stored.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0);
        put16(out, dos_time);
        put16(out, dos_date);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.bytes;
        // Its entry in the central directory, made on Unix (3), so that
        // the mode in the high half of the external attributes is read.
        put32(directory, 0x02014b50);
        put16(directory, (3 << 8) | 20);
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, dos_time);
        put16(directory, dos_date);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, (0100000u | e.mode) << 16);
        put32(directory, offset);
        directory += e.name;
    }
    if (entries.size() > 0xffff || out.size() >= 0xffffffffu)
        return {};
    const auto at = static_cast<std::uint32_t>(out.size());
    out += directory;
    // The end of the central directory.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, at);
    put16(out, 0);
    return out;
}

} // namespace fdquiz
