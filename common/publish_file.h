// Putting a picture the host saved under the name the programs publish it
// by: webcam.jpg, a frame's name in the archive, --latest.
//
// Only a regular file is published, and only the file itself: a source
// whose last part is a symbolic link, a FIFO, a device, a directory or a
// socket is refused before anything is opened or moved (a FIFO would hold
// an open until a writer came, a device would be copied for ever, a
// directory would be renamed whole). Folders on the way may be links. The
// name published is never written through a link: a link there is
// replaced (or, where nothing is replaced, counts as taken), and every
// temporary file is made fresh, beside the name.
#pragma once

#include <functional>
#include <string>

namespace quenby::common {

enum class PublishStatus {
    Done,        // the file is under the name (`words` may say what stayed behind)
    SameFile,    // both names lead to the one file already: nothing was done
    NotRegular,  // the source is not a regular file: nothing was done
    Taken,       // every name offered was taken (never replacing)
    Failed,      // the system refused: the source stays where it was
};

struct PublishResult {
    PublishStatus status = PublishStatus::Failed;
    std::string name;   // the name it was published under, or found under
    std::string words;  // what went wrong, naming the file; for Done what stayed behind
};

// Deletes a file; false when it cannot (the reason in errno, or in
// GetLastError on Windows).
bool RemoveFile(const std::string& path);
using SourceRemover = bool (*)(const std::string& path);

// Whether both names lead to one file now; a last part that is a link is
// the link itself. The one test of "the same file" for every way below: a
// rename over another name of the same file does nothing at all, and a
// copy over it would lose it.
bool SameFile(const std::string& a, const std::string& b);

// Each way below that crosses file systems makes a durable copy under a
// fresh name beside the name (".<stem>-XXXXXX"), which then takes the name
// in one step; the source is removed only once the copy has it.

// Moves `from` to `to`, replacing what is there in one step: a reader of
// `to` finds the old file or the new one, never none. When the copy across
// cannot be followed by `removeSource`, the move is done all the same and
// `words` says so.
PublishResult MoveOver(const std::string& from, const std::string& to, const std::string& stem,
                       SourceRemover removeSource = RemoveFile);

// The n-th name to try (from 0), or empty past the last; all in one folder.
using NameAt = std::function<std::string(int n)>;

// Moves `from` to the first of nameAt(0), nameAt(1) ... that no file has,
// never replacing one; a name is claimed in one step, so two writers never
// get the same.
PublishResult MoveToFreeName(const std::string& from, const NameAt& nameAt, const std::string& stem);

// Makes `to` show the file at `from` in one step, `from` staying: a second
// name for it (a hard link, or a durable copy where there can be none) is
// made beside `to` and renamed over it.
PublishResult LinkOver(const std::string& from, const std::string& to, const std::string& stem);

}  // namespace quenby::common
