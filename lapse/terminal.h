// Where the run's lines go: standard output and error, and on a terminal a
// live status line ("next frame in 12 s") rewritten in place.
#pragma once

#include "common/console.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace quenby::lapse {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Shows `text` in place of the status shown before.
    virtual void Show(const std::string& text) = 0;
};

// Whether standard output is a terminal (terminal_posix.cpp / _win32.cpp).
bool StdoutIsTerminal();

// Standard output and error; a status line shown is wiped before each line
// and when this goes, so that lines never mix with it.
//
// Once standard output cannot be written (its reader has gone: `| head`),
// this says so on standard error, calls the WhenOutputLost action once, and
// sends the lines meant for standard output to standard error from then on.
class LapseConsole final : public common::Console, public StatusLine {
public:
    LapseConsole() = default;
    ~LapseConsole() override;
    LapseConsole(const LapseConsole&) = delete;
    LapseConsole& operator=(const LapseConsole&) = delete;

    void Out(const std::string& line) override;
    void Err(const std::string& line) override;
    void Show(const std::string& text) override;
    // A line from another thread while the run goes on (what a stop says):
    // on standard error, below a status line shown.
    void Interject(const std::string& line);
    void WhenOutputLost(std::function<void()> action) { lost_ = std::move(action); }
    bool OutputLost() const { return outputLost_; }

private:
    bool ToStdout(const std::string& text);
    void LoseOutput();
    void Wipe();
    std::function<void()> lost_;
    bool outputLost_ = false;
    std::atomic<std::size_t> shown_{0};  // width of the status line on the screen
};

}  // namespace quenby::lapse
