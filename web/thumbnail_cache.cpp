/*
 * Keeps a list in order of use and a map from tag to list node, changed together under one mutex,
 * with bytes_ as the running sum of the entries' Cost.
 */
#include "web/thumbnail_cache.h"

namespace quenby::web {

// What an entry holds beside the JPEG itself: its tag, the list and map
// nodes, the shared block (a rough figure, so that refusals count too).
std::size_t ThumbnailCache::Cost(const Entry& entry) {
    // The tag counts twice, being stored in both list and map: a refusal under a 20-character tag
    // costs 200.
    constexpr std::size_t kOverhead = 160;
    return kOverhead + 2 * entry.first.size() + (entry.second ? entry.second->jpeg.size() : 0);
}

std::shared_ptr<const Thumbnail> ThumbnailCache::Find(const std::string& tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byTag_.find(tag);
    if (found == byTag_.end()) return nullptr;
    // Splicing relinks the node without moving it, so the iterator in byTag_ stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
}

void ThumbnailCache::Put(const std::string& tag, std::shared_ptr<const Thumbnail> thumbnail) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byTag_.find(tag);
    if (found != byTag_.end()) {
        bytes_ -= Cost(*found->second);
        entries_.erase(found->second);
        byTag_.erase(found);
    }
    Entry entry{tag, std::move(thumbnail)};
    const std::size_t cost = Cost(entry);
    // An older entry under this tag is gone by now, even when the new one is not kept.
    if (cost > maxBytes_) return;
    while (!entries_.empty() && bytes_ + cost > maxBytes_) {
        bytes_ -= Cost(entries_.back());
        // The map entry goes first, since its key is read from the list node.
        byTag_.erase(entries_.back().first);
        entries_.pop_back();
    }
    entries_.push_front(std::move(entry));
    byTag_[tag] = entries_.begin();
    bytes_ += cost;
}

std::size_t ThumbnailCache::Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::size_t ThumbnailCache::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace quenby::web
