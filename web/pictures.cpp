/*
 * Gives each picture an id and keeps the latest ones for lookup. An id is the 13 characters of
 * NewPicturePrefix and a counter that only goes up; the list's mutex guards both list and counter.
 */
#include "web/pictures.h"

#include <chrono>
#include <random>

namespace quenby::web {
namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string Base36(std::uint64_t value, std::size_t width) {
    std::string text(width, '0');
    // Fills from the right and drops what does not fit: 37 at width 4 gives '0011', and a 64-bit
    // salt keeps its low four digits.
    for (std::size_t i = width; i-- > 0; value /= 36) text[i] = kDigits[value % 36];
    return text;
}

}  // namespace

std::string NewPicturePrefix() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::random_device random;
    std::uint64_t salt = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    // Nine base-36 digits hold milliseconds until the year 5000; the fixed
    // width keeps the counter after them unambiguous.
    return Base36(static_cast<std::uint64_t>(ms), 9) + Base36(salt, 4);
}

Picture PictureList::Add(const std::string& path, std::int64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    Picture picture{prefix_ + std::to_string(next_++), path, time};
    pictures_.push_back(picture);
    // The 1001st picture pushes out the first, whose id Find then no longer knows.
    if (pictures_.size() > kKept) pictures_.erase(pictures_.begin());
    return picture;
}

std::optional<Picture> PictureList::Find(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Picture& picture : pictures_) {
        // Returned as a copy, since the entry may be erased once the lock is released.
        if (picture.id == id) return picture;
    }
    return std::nullopt;
}

std::vector<Picture> PictureList::All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

std::size_t PictureList::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.size();
}

}  // namespace quenby::web
