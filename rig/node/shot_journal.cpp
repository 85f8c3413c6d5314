/*
 * Keeps the claimed and filed ids as text, one record to a line, with a copy in memory that
 * answers the lookups. Open comes first: it cuts off a torn end and replays the whole lines
 * through Take. From then on a record goes through Append to the file before seen_ or filed_
 * changes, so a failed write leaves the copy as it was.
 */
#include "rig/node/shot_journal.h"

#include "common/narrow_path.h"
#include "rig/protocol.h"

namespace quenby::rig::node {

namespace {

constexpr int kMostNames = 100;

}  // namespace

// n runs from 0 to 99: "a1.jpg", "a1-1.jpg", up to "a1-99.jpg". The empty name after that is what
// ends the loop in Take.
std::string FiledName(const std::string& id, int n) {
    if (n < 0 || n >= kMostNames) return {};
    return n == 0 ? id + ".jpg" : id + "-" + std::to_string(n) + ".jpg";
}

bool ShotJournal::Open(const std::string& dir, std::string* error) {
    std::string contents;
    if (!file_.Open(common::JoinPath(dir, kFileName), &contents, error)) return false;
    // whole is the length up to and including the last newline. "seen a1\nseen b" is 14 bytes with
    // its last newline at 7, so whole is 8 and the 6 bytes after it are cut. Without a newline
    // everything goes.
    std::size_t whole = contents.rfind('\n');
    whole = whole == std::string::npos ? 0 : whole + 1;
    if (whole < contents.size()) {
        // Cut now, or the next record would be glued to the torn one.
        if (!file_.Truncate(whole, error)) return false;
        ++dropped_;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    length_ = whole;
    std::size_t at = 0;
    while (at < whole) {
        std::size_t end = contents.find('\n', at);
        if (!Take(contents.substr(at, end - at))) ++dropped_;
        at = end + 1;
    }
    return true;
}

// "seen ID" or "filed ID NAME"; anything else (a newer node's record, a
// damaged line) is left alone.
bool ShotJournal::Take(const std::string& line) {
    std::size_t space = line.find(' ');
    if (space == std::string::npos) return false;
    std::string word = line.substr(0, space);
    std::string rest = line.substr(space + 1);
    if (word == "seen" && ValidCommandId(rest)) {
        seen_.insert(rest);
        return true;
    }
    std::size_t second = rest.find(' ');
    if (word != "filed" || second == std::string::npos) return false;
    std::string id = rest.substr(0, second);
    std::string name = rest.substr(second + 1);
    if (!ValidCommandId(id)) return false;
    // Only a name FiledName could have made for this id is taken, so a damaged line cannot point
    // the picture server at some other file.
    for (int n = 0; !FiledName(id, n).empty(); ++n) {
        if (FiledName(id, n) == name) {
            filed_[id] = name;
            return true;
        }
    }
    return false;
}

ShotJournal::Claim ShotJournal::ClaimId(const std::string& id, std::string* error) {
    // Held from the lookup to the insert: of two calls with the same id at once, one gets New and
    // the other Seen.
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_.count(id) != 0) return Claim::Seen;
    // Checked before writing, as a space or a newline in the id would break the record's format.
    if (!ValidCommandId(id)) {
        *error = "the id is not one a command may have";
        return Claim::Failed;
    }
    if (!Append("seen " + id + "\n", error)) return Claim::Failed;
    seen_.insert(id);
    return Claim::New;
}

// The caller holds mutex_. On failure the file is cut back to length_, the end of the last whole
// record, and error keeps the words of the write, not those of the cut.
bool ShotJournal::Append(const std::string& record, std::string* error) {
    if (torn_) {
        *error = "the shot journal could not be repaired after a failed write";
        return false;
    }
    if (file_.Append(record, error)) {
        length_ += record.size();
        return true;
    }
    std::string ignored;
    if (!file_.Truncate(length_, &ignored)) torn_ = true;
    return false;
}

bool ShotJournal::Seen(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_.count(id) != 0;
}

bool ShotJournal::RecordFiled(const std::string& id, const std::string& name, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Append("filed " + id + " " + name + "\n", error)) return false;
    filed_[id] = name;
    return true;
}

std::optional<std::string> ShotJournal::Filed(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = filed_.find(id);
    if (found == filed_.end()) return std::nullopt;
    return found->second;
}

}  // namespace quenby::rig::node
