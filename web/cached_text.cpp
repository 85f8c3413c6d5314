#include "web/cached_text.h"

namespace quenby::web {

std::shared_ptr<const std::string> CachedText::Get() {
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (text_ && madeAt_ == generation_) return text_;
        generation = generation_;
    }
    // Made outside the lock: making reads other locks, and a change that
    // comes while it is made leaves it unkept, for the next reader to make
    // again.
    auto text = std::make_shared<const std::string>(make_());
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation == generation_) {
        text_ = text;
        madeAt_ = generation;
    }
    return text;
}

void CachedText::Changed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
}

}  // namespace quenby::web
