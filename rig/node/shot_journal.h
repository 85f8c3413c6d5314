// What makes a shot fire at most once: every command id the node has taken
// is written to a journal in its pictures folder, and on the disk, before
// anything is done for it; an id found there is not done again, also after
// the node restarts. The journal also keeps the name each shot was filed
// under, which is the one list the picture server serves from.
#pragma once

#include "rig/node/journal_file.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace quenby::rig::node {

// The name shot `id` is filed under: ID.jpg, then ID-1.jpg ... should a
// file be in the way; empty past the last.
std::string FiledName(const std::string& id, int n);

class ShotJournal {
public:
    // In the pictures folder, beside the shots; the dot keeps it out of a
    // listing.
    static constexpr const char* kFileName = ".quenby-node-journal";

    // Reads the journal in `dir` (an empty one is made when there is
    // none). A last line cut short by a crash is dropped: its record never
    // counted, as its shot was never released.
    bool Open(const std::string& dir, std::string* error);

    enum class Claim {
        New,     // first seen now, and recorded: go on
        Seen,    // seen before: do nothing, say nothing
        Failed,  // could not be recorded: must not be done
    };
    Claim ClaimId(const std::string& id, std::string* error);
    bool Seen(const std::string& id) const;

    bool RecordFiled(const std::string& id, const std::string& name, std::string* error);
    // The name shot `id` was filed under, within the folder.
    std::optional<std::string> Filed(const std::string& id) const;

    // Lines of the journal that were dropped as unreadable when opened.
    int Dropped() const { return dropped_; }

private:
    bool Take(const std::string& line);
    // Appends one record; one cut short (a full disk) is cut away again.
    bool Append(const std::string& record, std::string* error);

    mutable std::mutex mutex_;
    JournalFile file_;
    std::set<std::string> seen_;
    std::map<std::string, std::string> filed_;
    int dropped_ = 0;
    std::uint64_t length_ = 0;  // the file's whole records
    // A torn record could not be cut away: nothing more is written, as
    // the next record would be glued to it, until a restart cuts it.
    bool torn_ = false;
};

}  // namespace quenby::rig::node
