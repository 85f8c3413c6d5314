// A text made from state that changes seldom and is read often (the status
// answer): made again only after a change, from whichever thread reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quenby::web {

class CachedText {
public:
    explicit CachedText(std::function<std::string()> make) : make_(std::move(make)) {}

    // The text as of the last change: made now if a change came since.
    std::shared_ptr<const std::string> Get();
    // After the state it is made from changed (not before: a text made
    // meanwhile would be kept with the old state in it).
    void Changed();

private:
    std::function<std::string()> make_;
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::uint64_t madeAt_ = 0;
    std::shared_ptr<const std::string> text_;
};

}  // namespace quenby::web
