/*
 * Moves a saved picture to a free name made from its shot's id, then hashes it where it ended up.
 * filed is set last, so it is true only when both the move and the hash succeeded.
 */
#include "rig/node/shot_filing.h"

#include "common/narrow_path.h"
#include "common/publish_file.h"
#include "rig/node/shot_journal.h"
#include "rig/sha256.h"

#include <map>

namespace quenby::rig::node {

FiledShot FileShot(const std::string& hostPath, const std::string& dir, const std::string& id) {
    FiledShot shot;
    std::map<std::string, std::string> names;  // path tried -> its name in the folder
    common::PublishResult published = common::MoveToFreeName(
        hostPath,
        [&](int n) {
            std::string name = FiledName(id, n);
            if (name.empty()) return name;
            std::string path = common::JoinPath(dir, name);
            names[path] = name;
            return path;
        },
        id);
    // The host may have saved it into the folder under its name already.
    bool there = published.status == common::PublishStatus::Done || published.status == common::PublishStatus::SameFile;
    if (!there) {
        shot.words = published.status == common::PublishStatus::Taken
                         ? "every name for the shot in '" + dir + "' is taken"
                         : published.words;
        return shot;
    }
    shot.path = published.name;
    // published.name is a whole path; the map filled by the namer gives back the bare name that
    // belongs to it.
    shot.name = names[published.name];
    shot.words = published.words;
    std::string error;
    // When hashing fails the picture already lies in the folder: path and name are set although
    // filed stays false.
    if (!Sha256File(shot.path, &shot.sha256, &shot.size, &error)) {
        shot.words = error;
        return shot;
    }
    shot.filed = true;
    return shot;
}

}  // namespace quenby::rig::node
