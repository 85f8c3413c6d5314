// Where the run's lines go: standard output and error, and on a terminal a
// live status line ("next frame in 12 s") rewritten in place.
#pragma once

#include "tool/console.h"

#include <cstddef>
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
class LapseConsole final : public tool::Console, public StatusLine {
public:
    LapseConsole() = default;
    ~LapseConsole() override;
    LapseConsole(const LapseConsole&) = delete;
    LapseConsole& operator=(const LapseConsole&) = delete;

    void Out(const std::string& line) override;
    void Err(const std::string& line) override;
    void Show(const std::string& text) override;

private:
    void Wipe();
    tool::StdConsole lines_;
    std::size_t shown_ = 0;  // width of the status line on the screen
};

}  // namespace quenby::lapse
