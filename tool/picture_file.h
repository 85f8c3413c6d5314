// Moving a saved picture to its public name.
#pragma once

#include "common/publish_file.h"

#include <stdexcept>
#include <string>

namespace quenby::tool {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deletes a file; false when it cannot (the reason in errno, or in
// GetLastError on Windows).
bool RemovePicture(const std::string& name);
using PictureRemover = common::SourceRemover;

// Puts the picture at `saved` under the name `target` in one step: a reader
// of `target` sees the old picture or the new one, never none, and when
// anything fails the old picture stays and the new one stays at `saved`.
// Crosses file systems by way of a temporary copy beside `target`, then
// removes `saved` with `removeSaved` (tests pass one that fails); as with
// Windows' own move to another volume, a copy whose original cannot be
// removed is a done move and the original stays. When both names already
// lead to the same file nothing is done. Only a regular file is moved: what
// the host names that is not one (a FIFO, a device, a directory, a link)
// stays as it is. Throws FileError on failure.
void ReplaceWithPicture(const std::string& saved, const std::string& target,
                        PictureRemover removeSaved = RemovePicture);

}  // namespace quenby::tool
