// The pictures taken through this server since it started: the only files
// it ever serves, each by the id it gave it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenby::web {

struct Picture {
    std::int64_t id = 0;
    std::string path;           // as the host reported it
    std::int64_t time = 0;      // calendar seconds when it was saved
};

class PictureList {
public:
    // The oldest are forgotten past this many.
    static constexpr std::size_t kKept = 1000;

    Picture Add(const std::string& path, std::int64_t time);
    std::optional<Picture> Find(std::int64_t id);
    std::vector<Picture> All();

private:
    std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::int64_t nextId_ = 1;
};

}  // namespace quenby::web
