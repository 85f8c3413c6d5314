// When each release reached the host, one line a release, for measuring
// how far apart many hosts fired: every host on one machine shares the wall
// clock, so their lines compare exactly.
//
//   1798832112200412345 1
//   <wall-clock ns since 1970> <the host's count of releases, from 1>
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace quenby::host {

class ReleaseLog {
public:
    // Appends to `path` (made when missing); false with `error` when it
    // cannot be opened for that.
    bool Open(const std::string& path, std::string* error);
    // Written through at once, so that a host that is killed keeps every
    // line of the releases it took.
    void Record(std::int64_t wallNs, std::int64_t sequence);

private:
    std::ofstream out_;
};

}  // namespace quenby::host
