/*
 * Turns the raw numbers and bytes of a system call into text: data as a quoted C string, flag
 * words as names joined by "|", a mode in octal, errors by name and description. Both open_flags
 * and status_flags go through flag_names and one shared table, whose order matters. Values without
 * a name are shown as numbers, so nothing is dropped.
 */
#include "fdcore/call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fdcore {
namespace {

#define NAMED(x) {static_cast<uint64_t>(x), #x}

const std::vector<std::pair<uint64_t, const char*>>& status_names()
{
    // O_SYNC before O_DSYNC, whose bit it includes; O_TMPFILE before
    // O_DIRECTORY, likewise.
    static const std::vector<std::pair<uint64_t, const char*>> names = {
        NAMED(O_CREAT),     NAMED(O_EXCL),      NAMED(O_NOCTTY),   NAMED(O_TRUNC),
        NAMED(O_APPEND),    NAMED(O_NONBLOCK),  NAMED(O_SYNC),     NAMED(O_DSYNC),
        NAMED(O_ASYNC),     NAMED(O_DIRECT),    {kernel_largefile, "O_LARGEFILE"}, NAMED(O_TMPFILE),
        NAMED(O_DIRECTORY), NAMED(O_NOFOLLOW),  NAMED(O_NOATIME),  NAMED(O_CLOEXEC),
        NAMED(O_PATH),
    };
    return names;
}

#undef NAMED

bool octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

// At most max bytes are shown. The dots follow when bytes holds more than that, or when the caller
// sets cut.
std::string quoted(const std::string& bytes, size_t max, bool cut)
{
    std::string q = "\"";
    const size_t n = std::min(bytes.size(), max);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\n': q += "\\n"; break;
        case '\t': q += "\\t"; break;
        case '\r': q += "\\r"; break;
        case '\v': q += "\\v"; break;
        case '\f': q += "\\f"; break;
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        default:
            // An octal escape takes up to three digits, so a digit after it would be read as part
            // of it: byte 1 before '7' must be "\0017", as "\17" is a single byte. A digit beyond
            // n is not printed and does not count.
            if (c >= 0x20 && c < 0x7f)
                q += static_cast<char>(c);
            else
                append_octal(q, c, i + 1 < n && octal_digit(bytes[i + 1]));
        }
    }
    q += "\"";
    return cut || bytes.size() > max ? q + "..." : q;
}

void append_octal(std::string& text, unsigned char byte, bool digit_follows)
{
    char esc[8];
    std::snprintf(esc, sizeof esc, digit_follows ? "\\%03o" : "\\%o", byte);
    text += esc;
}

std::string flag_names(uint64_t value, const std::vector<std::pair<uint64_t, const char*>>& names)
{
    std::string text;
    // A match needs all of a name's bits and then clears them, so a name that includes another
    // must come first in names. Zero entries are skipped, as they would match any value.
    for (const auto& [bit, name] : names)
        if (bit && (value & bit) == bit) {
            text += (text.empty() ? "" : "|") + std::string(name);
            value &= ~bit;
        }
    // Bits left over are given in octal; a value of 0 gives "0", never an empty text.
    if (value || text.empty()) {
        char rest[32];
        std::snprintf(rest, sizeof rest, "%#llo", static_cast<unsigned long long>(value));
        text += (text.empty() ? "" : "|") + std::string(rest);
    }
    return text;
}

std::string open_flags(uint64_t flags)
{
    static const char* const modes[] = {"O_RDONLY", "O_WRONLY", "O_RDWR", "O_ACCMODE"};
    // The access mode is a number in the low two bits, not a set of flags: 0102 gives O_RDWR, then
    // O_CREAT.
    std::string text = modes[flags & O_ACCMODE];
    flags &= ~static_cast<uint64_t>(O_ACCMODE);
    // Without this test a plain O_RDONLY would read "O_RDONLY|0".
    if (flags)
        text += "|" + flag_names(flags, status_names());
    return text;
}

std::string status_flags(uint64_t flags)
{
    return flag_names(flags, status_names());
}

bool creates(uint64_t flags)
{
    // O_TMPFILE contains O_DIRECTORY's bit, so a test for any common bit would take a plain
    // directory open for a creating one.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

std::string file_mode(uint64_t mode)
{
    // Just enough for 64 bits: 22 octal digits, the leading 0 and the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%#04llo", static_cast<unsigned long long>(mode));
    return text;
}

std::string whence_name(int whence)
{
    switch (whence) {
    case SEEK_SET: return "SEEK_SET";
    case SEEK_CUR: return "SEEK_CUR";
    case SEEK_END: return "SEEK_END";
    case SEEK_DATA: return "SEEK_DATA";
    case SEEK_HOLE: return "SEEK_HOLE";
    default: return std::to_string(whence);
    }
}

std::string error_name(int error)
{
    const char* name = strerrorname_np(error);
    return name ? name : "E" + std::to_string(error);
}

std::string error_text(int error)
{
    // strerror would speak the locale's language, and a line of a call is
    // the same everywhere.
    const char* text = strerrordesc_np(error);
    return text ? text : "Unknown error " + std::to_string(error);
}

std::string result_part(long long result, int error)
{
    // A nonzero error decides alone; result is then ignored.
    if (error)
        return " = -1 " + error_name(error) + " (" + error_text(error) + ")";
    return " = " + std::to_string(result);
}

} // namespace fdcore
