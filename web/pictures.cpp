/*
 * Keeps the latest pictures in the order they were added, under one lock, and hands out copies,
 * which stay valid when the list drops an entry.
 */
#include "web/pictures.h"

namespace quenby::web {

Picture PictureList::Add(const std::string& path, std::int64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    Picture picture{nextId_++, path, time};
    pictures_.push_back(picture);
    // Ids only count up, so a dropped one finds nothing.
    if (pictures_.size() > kKept) pictures_.erase(pictures_.begin());
    return picture;
}

std::optional<Picture> PictureList::Find(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Picture& picture : pictures_) {
        if (picture.id == id) return picture;
    }
    return std::nullopt;
}

std::vector<Picture> PictureList::All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

}  // namespace quenby::web
