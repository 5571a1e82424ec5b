/*
 * Writes frames and events as JSON, one object to a line, built by appending to one string with no
 * tree in between. Each json_line starts its object with begin, adds members through field and
 * number_field, and closes the brackets itself, so the order of the appends is the order of the
 * output. Text values pass through json_string, which turns line breaks into escapes, so the only
 * raw newline is the one that ends the object. Nothing is kept between calls.
 */
#include "fdcore/json.h"

#include "fdcore/row.h"

#include <fcntl.h>

#include <cstdio>

namespace fdcore {
namespace {

// Appends the character at i and moves i past it, so the caller's loop advances whatever the bytes
// are. On ill-formed input ok comes back false.
void append_utf8(std::string& out, std::string_view text, size_t& i, bool& ok)
{
    // One character of text at i, copied when it is well-formed UTF-8.
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. A continuation
    // byte such as 0x80 fits no pattern and gets 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    ok = len > 0 && i + len <= text.size();
    for (size_t j = 1; ok && j < len; ++j)
        ok = (static_cast<unsigned char>(text[i + j]) & 0xC0) == 0x80;
    if (ok && len > 1) {
        // Overlong forms and surrogates are not UTF-8 either.
        const auto c1 = static_cast<unsigned char>(text[i + 1]);
        // The second byte settles the edge cases: 0xF4 0x90 would start a character above
        // U+10FFFF, the last there is.
        ok = !(c == 0xC0 || c == 0xC1 || (c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) ||
               (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4);
    }
    if (!ok) {
        out += "\\ufffd";
        ++i;
        return;
    }
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
        // JavaScript once read these as line breaks inside a string.
        out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
        out.append(text, i, len);
    }
    i += len;
}

// The comma comes first, so a member must already stand before this one. The name is written
// unescaped and has to be plain text; only the value is escaped.
void field(std::string& out, const char* name, const std::string& text)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += json_string(text);
}

void number_field(std::string& out, const char* name, long long value)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
}

// Assigns to out where the other helpers append, so it must come first: whatever out held is lost.
void begin(std::string& out, const char* type, pid_t pid)
{
    out = "{\"version\":" + std::to_string(json_version);
    field(out, "type", type);
    number_field(out, "pid", pid);
}

const char* access_mode(unsigned flags)
{
    switch (flags & O_ACCMODE) {
    case O_RDONLY: return "read-only";
    case O_WRONLY: return "write-only";
    default: return "read-write";
    }
}

const char* mark_name(Mark mark)
{
    switch (mark) {
    case Mark::changed: return "changed";
    case Mark::gone: return "gone";
    case Mark::none: break;
    }
    return "none";
}

// Takes cwd as the table has it, not escaped, because shown_file compares it with the raw path.
void row_json(std::string& out, const Row& row, const std::string& cwd)
{
    out += "{\"label\":" + json_string(row.label) + ",\"fds\":[";
    bool first = true;
    for (const auto& [fd, cloexec] : row.fds) {
        out += first ? "{\"fd\":" : ",{\"fd\":";
        out += std::to_string(fd);
        out += cloexec ? ",\"cloexec\":true}" : ",\"cloexec\":false}";
        first = false;
    }
    out += "]";
    field(out, "access", access_mode(row.flags));
    // The status flags the text shows after the access mode, in its order.
    out += ",\"status\":[";
    if (row.flags & O_APPEND)
        out += "\"append\"";
    // The comma depends on O_APPEND having been written just before, so the list is valid with
    // either flag, both or neither.
    if (row.flags & O_NONBLOCK)
        out += row.flags & O_APPEND ? ",\"nonblock\"" : "\"nonblock\"";
    out += "]";
    number_field(out, "pos", row.pos);
    field(out, "file", printable_name(row.path));
    out += row.deleted ? ",\"deleted\":true" : ",\"deleted\":false";
    field(out, "path", shown_file(row.path, cwd, row.deleted));
    field(out, "mark", mark_name(row.mark));
    out += "}";
}

} // namespace

std::string json_line(const Frame& frame)
{
    const Call& call = frame.call;
    std::string out;
    begin(out, "frame", call.pid);
    field(out, "call", call.line);
    field(out, "name", call.name);
    // Matches by prefix, so ERESTARTSYS and its kin all give null. Any other error gives -1, and
    // the error's name follows in a member of its own in both cases.
    if (call.error.rfind("ERESTART", 0) == 0)
        out += ",\"result\":null"; // interrupted: no result yet
    else
        number_field(out, "result", call.error.empty() ? call.result : -1);
    if (!call.error.empty())
        field(out, "error", call.error);
    if (!frame.explanation.empty())
        field(out, "explanation", frame.explanation);
    out += ",\"tables\":[";
    bool first_table = true;
    for (const Table& table : frame.tables) {
        out += first_table ? "{\"pids\":[" : ",{\"pids\":[";
        first_table = false;
        bool first_pid = true;
        for (pid_t pid : table.pids) {
            if (!first_pid)
                out += ",";
            out += std::to_string(pid);
            first_pid = false;
        }
        out += table.shared ? "],\"shared\":true" : "],\"shared\":false";
        field(out, "cwd", printable_name(table.cwd));
        out += ",\"rows\":[";
        bool first_row = true;
        for (const Row& row : table.rows) {
            if (!first_row)
                out += ",";
            row_json(out, row, table.cwd);
            first_row = false;
        }
        out += "]}";
    }
    return out + "]}\n";
}

std::string json_line(const Event& event)
{
    std::string out;
    const char* type = event.kind == Event::exited ? "exit" : event.kind == Event::killed ? "killed" : "signal";
    begin(out, type, event.pid);
    field(out, "line", event.line);
    // An exit carries a numeric status, while a killed or signal event carries the signal's name;
    // core is written for killed alone.
    if (event.kind == Event::exited)
        number_field(out, "status", event.status);
    else
        field(out, "signal", event.signal_name);
    if (event.kind == Event::killed)
        out += event.core ? ",\"core\":true" : ",\"core\":false";
    return out + "}\n";
}

std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
            // Not one of them can end the script element the data is in.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else {
            bool ok = true;
            append_utf8(out, text, i, ok);
        }
    }
    return out + "\"";
}

} // namespace fdcore
