#include "lapse/terminal.h"

#include <cstdio>

namespace quenby::lapse {

LapseConsole::~LapseConsole() { Wipe(); }

void LapseConsole::Out(const std::string& line) {
    Wipe();
    lines_.Out(line);
}

void LapseConsole::Err(const std::string& line) {
    Wipe();
    lines_.Err(line);
}

// Carriage returns and spaces rather than terminal escapes: every console
// understands them.
void LapseConsole::Show(const std::string& text) {
    std::string row = "\r" + text;
    if (text.size() < shown_) row += std::string(shown_ - text.size(), ' ') + "\r" + text;
    std::fputs(row.c_str(), stdout);
    std::fflush(stdout);
    shown_ = text.size();
}

void LapseConsole::Wipe() {
    if (shown_ == 0) return;
    std::fputs(("\r" + std::string(shown_, ' ') + "\r").c_str(), stdout);
    std::fflush(stdout);
    shown_ = 0;
}

}  // namespace quenby::lapse
