#include "tool/picture_file.h"

namespace quenby::tool {

bool RemovePicture(const std::string& name) { return common::RemoveFile(name); }

void ReplaceWithPicture(const std::string& saved, const std::string& target, PictureRemover removeSaved) {
    common::PublishResult moved = common::MoveOver(saved, target, "webcam", removeSaved);
    // Done covers a copy whose original stays: the picture is in place.
    if (moved.status == common::PublishStatus::Done || moved.status == common::PublishStatus::SameFile) return;
    throw FileError(moved.words);
}

}  // namespace quenby::tool
