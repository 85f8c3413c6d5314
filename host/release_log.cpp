/*
 * Appends one text line per release to a file; until Open has been called, Record does nothing.
 */
#include "host/release_log.h"

namespace quenby::host {

bool ReleaseLog::Open(const std::string& path, std::string* error) {
    out_.open(path, std::ios::out | std::ios::app);
    if (out_) return true;
    if (error != nullptr) *error = "cannot open the release log '" + path + "' for writing";
    return false;
}

void ReleaseLog::Record(std::int64_t wallNs, std::int64_t sequence) {
    if (!out_.is_open()) return;
    out_ << wallNs << ' ' << sequence << '\n';
    // Otherwise the line could wait in the stream's buffer.
    out_.flush();
}

}  // namespace quenby::host
