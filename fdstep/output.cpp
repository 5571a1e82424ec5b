/*
 * Puts each destination behind Output: the constructor takes over the descriptor, frame() and
 * line() follow as the run goes, and finish() comes last, giving a message or an empty string.
 * Text and Json write at once, Graphs hands frames to its grapher and passes over lines, and Page
 * gathers everything and writes it in finish(). A failed frame() or line() leaves its cause in
 * errno, so the caller must read that before another call changes it.
 */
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
#include <utility>

namespace fdstep {
namespace {

class Text : public Output {
public:
    // out_ is only a number borrowed from file_, or standard error where file_ holds nothing; it
    // is never closed through out_.
    Text(fdcore::Fd out, const char* file, bool follow, bool changes_only, bool filtered)
        : file_(std::move(out)), out_(file_ ? file_.get() : STDERR_FILENO),
          where_(file ? std::string(" to ") + file : std::string()),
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
    // The file of -o closed, which can fail as a write does; standard
    // error stays, for fdstep's messages.
    std::string finish() override
    {
        // where_ brings its own " to ", so for a file named log the message starts "cannot write
        // the frames to log: ".
        if (file_ && !file_.close())
            return "cannot write the frames" + where_ + ": " + std::strerror(errno);
        return std::string();
    }

private:
    // Must stay declared before out_: members are initialized in this order, and out_ is computed
    // from file_.
    fdcore::Fd file_;
    int out_;
    std::string where_;
    fdcore::TextFrames text_;
};

class Graphs : public Output {
public:
    Graphs(fdcore::Fd dir, const std::string& name, bool follow)
        : name_(name), grapher_(std::move(dir), follow)
    {
    }
    bool frame(const fdcore::Frame& frame) override { return grapher_.frame(frame); }
    // Lines between frames are not drawn, and true is returned because nothing failed.
    bool line(const fdcore::Event&) override { return true; }
    // Put together at each call, not stored, because it includes the grapher's name as it is then.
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
    Page(fdcore::Fd out, const std::string& file, bool follow, bool changes_only, bool filtered,
         const std::string& lang, const std::string& command)
        : out_(std::move(out)), file_(file), lang_(lang), command_(command),
          pager_(follow, changes_only, filtered)
    {
    }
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
        // Without a descriptor the gathered page is dropped, and no failure is told.
        if (!out_)
            return std::string();
        const bool made = pager_.write(out_.get(), lang_, command_);
        // The write's errno is saved at once, since the close below may replace it. The close is
        // made even after a failed write; if both fail, the write's reason is told, as with a full
        // disk, and if only the close fails, errno still holds its own.
        const int error = errno;
        const bool closed = out_.close();
        if (!closed || !made)
            return "cannot write the page to " + file_ + ": " + std::strerror(made ? errno : error);
        return std::string();
    }

private:
    fdcore::Fd out_;
    std::string file_;
    // The language and command are kept as copies, since they are first used in finish(), when the
    // caller's strings may be gone.
    std::string lang_;
    std::string command_;
    Pager pager_;
};

class Json : public Output {
public:
    Json(fdcore::Fd out, const std::string& file, bool filtered)
        : out_(std::move(out)), file_(file), filtered_(filtered)
    {
    }
    bool frame(const fdcore::Frame& frame) override
    {
        return fdcore::write_all(out_.get(),
                                 fdcore::json_line(filtered_ ? shown_tables(frame) : frame));
    }
    bool line(const fdcore::Event& event) override
    {
        return fdcore::write_all(out_.get(), fdcore::json_line(event));
    }
    std::string where() const override { return " to " + file_; }
    // A failed close is a file not written.
    std::string finish() override
    {
        if (out_ && !out_.close())
            return "cannot write the frames to " + file_ + ": " + std::strerror(errno);
        return std::string();
    }

private:
    fdcore::Fd out_;
    std::string file_;
    // Leaves out tables without rows and nothing more: the rows themselves were chosen when the
    // frame was made.
    bool filtered_;
};

} // namespace

// file is read during construction alone, where_ keeping its own copy, so the pointer need not
// outlive this call.
std::unique_ptr<Output> text_output(fdcore::Fd out, const char* file, bool follow,
                                    bool changes_only, bool filtered)
{
    return std::make_unique<Text>(std::move(out), file, follow, changes_only, filtered);
}

// name serves the messages; the grapher is given the open directory, not its path.
std::unique_ptr<Output> graph_output(fdcore::Fd dir, const std::string& name, bool follow)
{
    return std::make_unique<Graphs>(std::move(dir), name, follow);
}

std::unique_ptr<Output> page_output(fdcore::Fd out, const std::string& file, bool follow,
                                    bool changes_only, bool filtered, const std::string& lang,
                                    const std::string& command)
{
    return std::make_unique<Page>(std::move(out), file, follow, changes_only, filtered, lang,
                                  command);
}

// Ownership of out passes to the returned object, which reports a failed close only through
// finish(): destroying it without that call loses the message.
std::unique_ptr<Output> json_output(fdcore::Fd out, const std::string& file, bool filtered)
{
    return std::make_unique<Json>(std::move(out), file, filtered);
}

} // namespace fdstep
