// The file under the shot journal, each system's own
// (journal_file_posix.cpp, journal_file_win32.cpp): read whole at the
// start, then only appended to, each line on the disk before Append
// returns, so that a record survives a crash or a power cut just after.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quenby::rig::node {

class JournalFile {
public:
    JournalFile();
    ~JournalFile();
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    // Opens `path` (made for its owner alone when missing) and reads what
    // it holds into `contents`; false with `error`, naming the file.
    bool Open(const std::string& path, std::string* contents, std::string* error);
    // Cuts the file to its first `length` bytes (a torn last line).
    bool Truncate(std::uint64_t length, std::string* error);
    // Writes `text` at the end and waits until it is on the disk.
    bool Append(const std::string& text, std::string* error);

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
    std::string path_;
};

}  // namespace quenby::rig::node
