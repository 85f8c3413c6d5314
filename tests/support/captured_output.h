// One output stream of a child process, read on a thread of its own as it
// comes, so that the child never blocks on a full pipe and a test can wait
// for a line with a time-out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quenby::testing {

class CapturedOutput {
public:
    // Reads some bytes into the buffer; 0 at the end of the stream.
    using Reader = std::function<std::size_t(char* buffer, std::size_t size)>;
    // Turns what the child wrote into text as a POSIX program prints it.
    using Normalizer = std::string (*)(const std::string& raw);

    CapturedOutput() = default;
    ~CapturedOutput() { Finish(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    void Start(Reader read, Normalizer normalize);
    // Waits until the stream has ended (the child and all that inherited
    // the stream are gone).
    void Finish();

    // The next whole line without its end; the last one even without "\n"
    // once the stream ended. Nothing when the deadline passes first.
    std::optional<std::string> NextLine(int timeoutMs);
    std::string Rest() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable grew_;
    std::string raw_;
    bool ended_ = true;
    Normalizer normalize_ = nullptr;
    std::thread reader_;
};

}  // namespace quenby::testing
