#include "fdcore/row.h"

#include <fcntl.h>

namespace fdcore {
namespace {

std::string padded(std::string text, size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

} // namespace

std::string label_for(long n)
{
    std::string label;
    for (++n; n > 0; n = (n - 1) / 26)
        label.insert(label.begin(), static_cast<char>('A' + (n - 1) % 26));
    return label;
}

std::string descriptors_text(const std::map<int, bool>& fds)
{
    std::string text = "fd";
    for (const auto& [fd, cloexec] : fds)
        text += " " + std::to_string(fd) + (cloexec ? "(cloexec)" : "");
    if (fds.empty())
        text += " -";
    return text;
}

std::string access_text(unsigned flags)
{
    std::string text;
    switch (flags & O_ACCMODE) {
    case O_RDONLY: text = "read-only"; break;
    case O_WRONLY: text = "write-only"; break;
    default: text = "read-write"; break;
    }
    if (flags & O_APPEND)
        text += ",append";
    if (flags & O_NONBLOCK)
        text += ",nonblock";
    return text;
}

std::string pos_text(long long pos)
{
    return "pos " + std::to_string(pos);
}

std::string shown_path(const std::string& path, const std::string& cwd)
{
    if (!cwd.empty() && cwd != "/" && path.size() > cwd.size() + 1 &&
        path.compare(0, cwd.size(), cwd) == 0 && path[cwd.size()] == '/')
        return path.substr(cwd.size() + 1);
    return path;
}

std::string row_text(const std::string& label, const std::string& descriptors,
                     const std::string& access, const std::string& pos, const std::string& path)
{
    return padded(label, 3) + padded(descriptors, 14) + " " + padded(access, 11) + " " +
           padded(pos, 9) + " " + path + "\n";
}

} // namespace fdcore
