#include "output.h"

#include "graph.h"
#include "html.h"
#include "model.h"

#include "fdcore/json.h"
#include "fdcore/text.h"
#include "fdcore/write.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fdstep {
namespace {

class Text : public Output {
public:
    Text(int out, const char* file, bool follow, bool changes_only, bool filtered)
        : out_(out), where_(file ? std::string(" to ") + file : std::string()),
          text_(follow, changes_only, filtered)
    {
    }
    bool frame(const fdcore::Frame& frame) override
    {
        return fdcore::write_all(out_, text_.frame(frame));
    }
    bool line(const fdcore::Event& event) override
    {
        return fdcore::write_all(out_, text_.line(event.pid, event.line));
    }
    std::string where() const override { return where_; }

private:
    int out_;
    std::string where_;
    fdcore::TextFrames text_;
};

class Graphs : public Output {
public:
    Graphs(int dir, const std::string& name, bool follow) : name_(name), grapher_(dir, follow) {}
    bool frame(const fdcore::Frame& frame) override { return grapher_.frame(frame); }
    bool line(const fdcore::Event&) override { return true; }
    std::string where() const override { return " to " + name_ + "/" + grapher_.name(); }
    std::string finish() override
    {
        if (grapher_.finish())
            return std::string();
        return "cannot remove an earlier run's graph from " + name_ + ": " + std::strerror(errno);
    }

private:
    std::string name_;
    Grapher grapher_;
};

class Page : public Output {
public:
    Page(int out, const std::string& file, bool follow, bool changes_only, bool filtered,
         const std::string& lang, const std::string& command)
        : out_(out), file_(file), lang_(lang), command_(command),
          pager_(follow, changes_only, filtered)
    {
    }
    ~Page() override
    {
        if (out_ != -1)
            close(out_);
    }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    // Kept in memory until the page is written: nothing to fail.
    bool frame(const fdcore::Frame& frame) override
    {
        pager_.frame(frame);
        return true;
    }
    bool line(const fdcore::Event& event) override
    {
        pager_.line(event.pid, event.line);
        return true;
    }
    std::string where() const override { return " for the page " + file_; }
    std::string finish() override
    {
        if (out_ == -1)
            return std::string();
        const bool made = pager_.write(out_, lang_, command_);
        const int error = errno;
        const bool closed = close(out_) == 0;
        out_ = -1;
        if (!closed || !made)
            return "cannot write the page to " + file_ + ": " + std::strerror(made ? errno : error);
        return std::string();
    }

private:
    int out_;
    std::string file_;
    std::string lang_;
    std::string command_;
    Pager pager_;
};

class Json : public Output {
public:
    Json(int out, const std::string& file, bool filtered)
        : out_(out), file_(file), filtered_(filtered)
    {
    }
    ~Json() override
    {
        if (out_ != -1)
            close(out_);
    }
    Json(const Json&) = delete;
    Json& operator=(const Json&) = delete;
    bool frame(const fdcore::Frame& frame) override
    {
        return fdcore::write_all(out_, fdcore::json_line(filtered_ ? shown_tables(frame) : frame));
    }
    bool line(const fdcore::Event& event) override
    {
        return fdcore::write_all(out_, fdcore::json_line(event));
    }
    std::string where() const override { return " to " + file_; }
    // A failed close is a file not written.
    std::string finish() override
    {
        if (out_ == -1)
            return std::string();
        const bool closed = close(out_) == 0;
        out_ = -1;
        if (!closed)
            return "cannot write the frames to " + file_ + ": " + std::strerror(errno);
        return std::string();
    }

private:
    int out_;
    std::string file_;
    bool filtered_;
};

} // namespace

std::unique_ptr<Output> text_output(int out, const char* file, bool follow, bool changes_only,
                                    bool filtered)
{
    return std::make_unique<Text>(out, file, follow, changes_only, filtered);
}

std::unique_ptr<Output> graph_output(int dir, const std::string& name, bool follow)
{
    return std::make_unique<Graphs>(dir, name, follow);
}

std::unique_ptr<Output> page_output(int out, const std::string& file, bool follow,
                                    bool changes_only, bool filtered, const std::string& lang,
                                    const std::string& command)
{
    return std::make_unique<Page>(out, file, follow, changes_only, filtered, lang, command);
}

std::unique_ptr<Output> json_output(int out, const std::string& file, bool filtered)
{
    return std::make_unique<Json>(out, file, filtered);
}

} // namespace fdstep
