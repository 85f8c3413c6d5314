#include "lapse/terminal.h"

#include <cstdio>

namespace quenby::lapse {
namespace {

bool Write(std::FILE* stream, const std::string& text) {
    bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written && !std::ferror(stream);
}

}  // namespace

LapseConsole::~LapseConsole() { Wipe(); }

void LapseConsole::Out(const std::string& line) {
    Wipe();
    if (ToStdout(line + "\n")) return;
    Write(stderr, line + "\n");
}

void LapseConsole::Err(const std::string& line) {
    Wipe();
    Write(stderr, line + "\n");
}

// Carriage returns and spaces rather than terminal escapes: every console
// understands them.
void LapseConsole::Show(const std::string& text) {
    std::string row = "\r" + text;
    std::size_t shown = shown_;
    if (text.size() < shown) row += std::string(shown - text.size(), ' ') + "\r" + text;
    if (ToStdout(row)) shown_ = text.size();
}

// The status line is left as it is (the terminal may have echoed ^C after
// it); the line goes below it.
void LapseConsole::Interject(const std::string& line) {
    if (shown_.exchange(0) > 0) Write(stdout, "\n");
    Write(stderr, line + "\n");
}

void LapseConsole::Wipe() {
    std::size_t shown = shown_.exchange(0);
    if (shown > 0) ToStdout("\r" + std::string(shown, ' ') + "\r");
}

// False once standard output is lost, whatever was asked.
bool LapseConsole::ToStdout(const std::string& text) {
    if (outputLost_) return false;
    if (Write(stdout, text)) return true;
    LoseOutput();
    return false;
}

void LapseConsole::LoseOutput() {
    outputLost_ = true;
    shown_ = 0;
    Write(stderr, "quenby-lapse: cannot write to standard output; stopping after the frame under way "
                  "(the rest goes to standard error)\n");
    if (lost_) lost_();
}

}  // namespace quenby::lapse
