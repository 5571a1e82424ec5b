#include "html.h"

#include "fdcore/json.h"
#include "fdcore/write.h"
#include "page_assets.h"

#include <cerrno>
#include <cstring>

namespace fdstep {

using fdcore::json_string;

Pager::Pager(bool follow, bool changes_only, bool filtered)
    : follow_(follow), data_(follow, changes_only, filtered)
{
}

bool Pager::write(int out, const std::string& lang, const std::string& command)
{
    // The page says its own size: room for the number is kept, and filled
    // in once the page is whole.
    // Where it is, is counted, not searched for: the command before it
    // may hold as many blanks.
    const std::string room(12, ' ');
    const std::string head = "{\"lang\":" + json_string(lang) +
                             ",\"follow\":" + (follow_ ? "true" : "false") +
                             ",\"command\":" + json_string(command) + ",\"size\":";
    const std::string data =
        head + room + ",\"files\":[" + data_.files() + "],\"frames\":[\n" + data_.frames() + "]}";
    const std::pair<const char*, std::string> parts[] = {
        {"@LANG@", lang},
        {"@STYLE@", std::string(page_style, sizeof page_style)},
        {"@WORDS@", std::string(page_words, sizeof page_words)},
        {"@RUN@", data},
        {"@SCRIPT@", std::string(page_script, sizeof page_script)},
    };
    const std::string page(page_template, sizeof page_template);
    std::string whole;
    whole.reserve(page.size() + data.size() + sizeof page_script + sizeof page_style +
                  sizeof page_words);
    size_t from = 0;
    size_t size_at = std::string::npos;
    for (const auto& [mark, with] : parts) {
        const size_t at = page.find(mark, from);
        if (at == std::string::npos) {
            errno = EINVAL; // a template without its marks, in this order
            return false;
        }
        whole.append(page, from, at - from);
        if (std::strcmp(mark, "@RUN@") == 0)
            size_at = whole.size() + head.size();
        whole += with;
        from = at + std::strlen(mark);
    }
    whole.append(page, from, std::string::npos);
    const std::string size = std::to_string(whole.size());
    whole.replace(size_at, size.size(), size);
    return fdcore::write_all(out, whole);
}

} // namespace fdstep
