// The thumbnails made so far, each under the tag of the picture file it was
// made from, so that a file the host rewrote gets a new one. Bounded by
// their bytes: the least recently asked for go first.
#pragma once

#include "web/thumbnail.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace quenby::web {

class ThumbnailCache {
public:
    // A picture's thumbnail is some tens of kB: 16 MiB holds the server's
    // whole list of pictures (1,000) at their usual size.
    static constexpr std::size_t kDefaultBytes = 16 * 1024 * 1024;

    explicit ThumbnailCache(std::size_t maxBytes = kDefaultBytes) : maxBytes_(maxBytes) {}

    // Null when none is kept; a thumbnail found is the most recent one.
    std::shared_ptr<const Thumbnail> Find(const std::string& tag);
    // Refusals are kept too (a picture that is no JPEG stays one), at the
    // cost of their tag alone. One larger than the whole cache is not kept.
    void Put(const std::string& tag, std::shared_ptr<const Thumbnail> thumbnail);

    std::size_t Bytes();
    std::size_t Count();

private:
    using Entry = std::pair<std::string, std::shared_ptr<const Thumbnail>>;
    static std::size_t Cost(const Entry& entry);

    std::mutex mutex_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> entries_;  // the most recent first
    std::unordered_map<std::string, std::list<Entry>::iterator> byTag_;
};

}  // namespace quenby::web
