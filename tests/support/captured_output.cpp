/*
 * Moves a stream from a reader thread to waiting callers through one buffer, guarded by a mutex.
 * The thread appends raw bytes and signals growth; callers cut lines from the front, and
 * normalizing happens only on the way out.
 */
#include "tests/support/captured_output.h"

#include <chrono>

namespace quenby::testing {

void CapturedOutput::Start(Reader read, Normalizer normalize) {
    // Joins the previous reader first: assigning to a joinable std::thread would terminate the
    // program.
    Finish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.clear();
        ended_ = false;
        normalize_ = normalize;
    }
    reader_ = std::thread([this, read] {
        char buffer[4096];
        for (std::size_t n; (n = read(buffer, sizeof buffer)) > 0;) {
            std::lock_guard<std::mutex> lock(mutex_);
            raw_.append(buffer, n);
            grew_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        grew_.notify_all();
    });
}

void CapturedOutput::Finish() {
    if (reader_.joinable()) reader_.join();
}

std::optional<std::string> CapturedOutput::NextLine(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t end = std::string::npos;
    auto lineOrEnd = [&] {
        end = raw_.find('\n');
        return end != std::string::npos || ended_;
    };
    if (timeoutMs < 0) {
        grew_.wait(lock, lineOrEnd);
    } else if (!grew_.wait_until(lock, deadline, lineOrEnd)) {
        return std::nullopt;
    }
    if (end == std::string::npos && raw_.empty()) return std::nullopt;
    std::string line = raw_.substr(0, end);
    // For "ab\ncd" end is 2 and three characters go; npos takes the whole unfinished last line.
    raw_.erase(0, end == std::string::npos ? end : end + 1);
    // The line end is put back so that a normalizer can see a whole "\r\n" and drop the "\r" left
    // at the line's end.
    line = normalize_(line + '\n');
    line.pop_back();
    return line;
}

std::string CapturedOutput::Rest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return normalize_ == nullptr ? raw_ : normalize_(raw_);
}

}  // namespace quenby::testing
