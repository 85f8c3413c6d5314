// Names for frames: a pattern of local-time fields (of the frame's start,
// or within %{start:...} of the run's) and the frame number.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace quenby::lapse {

// What is wrong with a --name pattern; empty when nothing is.
std::string CheckPattern(const std::string& pattern);

// The name of frame `number`, started at `local`, of a run started at
// `runStart` (both local time), for a pattern that CheckPattern passed.
// Fields are expanded here rather than by strftime, so that names are the
// same on every system and in every locale.
std::string ExpandPattern(const std::string& pattern, const std::tm& local, const std::tm& runStart,
                          std::int64_t number);

// Where a pattern that CheckPattern passed has its frame number.
enum class NumberAt {
    Nowhere,
    Name,    // in the file's own name only
    Folder,  // in a folder's name
};
NumberAt WhereNumberIs(const std::string& pattern);

// What is wrong with a pattern for one picture filed on its own (quenby
// shoot --filename): CheckPattern's, and a %n in a folder's name, since
// there the number counts the pictures of one folder; empty when nothing.
std::string CheckShotPattern(const std::string& pattern);

// The n-th other name to try when `name` is taken (n >= 1): "-n" goes
// before the extension of the last part, "a/b.jpg" -> "a/b-1.jpg".
std::string NumberedName(const std::string& name, int n);
// Past this many numbered names a frame is not filed.
inline constexpr int kMostNumberedNames = 9999;

// Whether some frame could be filed under `name` with a pattern that
// CheckPattern passed: at any time, with any number, under the expanded
// name or one of its numbered names. Both are compared as written, letter
// case aside when `ignoreCase`.
bool CouldBeFiledAs(const std::string& pattern, const std::string& name, bool ignoreCase);

}  // namespace quenby::lapse
