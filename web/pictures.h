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
    // Letters and digits only, never given twice, also across restarts: a
    // page that kept an id (or a cache that kept its file) from an earlier
    // run never takes another picture for it.
    std::string id;
    std::string path;           // as the host reported it
    std::int64_t time = 0;      // calendar seconds when it was saved
};

// What this run's ids start with: the time it started, in milliseconds,
// and a few random characters (for two runs started in the same one).
std::string NewPicturePrefix();

class PictureList {
public:
    // The oldest are forgotten past this many.
    static constexpr std::size_t kKept = 1000;

    explicit PictureList(std::string prefix) : prefix_(std::move(prefix)) {}

    Picture Add(const std::string& path, std::int64_t time);
    std::optional<Picture> Find(const std::string& id);
    std::vector<Picture> All();
    std::size_t Count();

private:
    std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::string prefix_;
    std::int64_t next_ = 1;
};

}  // namespace quenby::web
