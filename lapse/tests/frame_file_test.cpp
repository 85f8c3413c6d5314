// Filing frames and replacing the latest one, on real files.
#include "common/lapse/frame_file.h"
#include "common/lapse/frame_name.h"
#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quenby::lapse {
namespace {

namespace fs = std::filesystem;
using quenby::testing::ReadFile;
using quenby::testing::WriteFile;
using testing::ScratchDir;

// Lists what lies directly in `dir`, files and folders alike, without going deeper. As a set it
// compares whatever order the directory is read in, and an exact match also shows up leftover
// temporary files.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Keeps the pictures to be filed and the place they are filed in apart, so that a listing of
// `out_` holds only what the calls under test put there. The counter gives each saved picture a
// source name of its own: IMG_1.jpg, IMG_2.jpg and so on.
class FrameFileTest : public ::testing::Test {
protected:
    // A picture as the host saves it.
    std::string Saved(const std::string& content) {
        fs::path path = host_.path() / ("IMG_" + std::to_string(++saved_) + ".jpg");
        WriteFile(path, content);
        return path.string();
    }
    // Returns the name really used, which differs from `wanted` when that one is taken. It checks
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string Archive(const std::string& from, const fs::path& wanted) {
        std::string used, error;
        EXPECT_TRUE(ArchiveFrame(from, wanted.string(), &used, &error)) << error;
        return used;
    }

    ScratchDir host_;
    ScratchDir out_;
    int saved_ = 0;
};

TEST_F(FrameFileTest, MovesIntoFoldersMadeAsNeeded) {
    std::string from = Saved("one");
    fs::path wanted = out_.path() / "2024" / "03" / "09" / "0001.jpg";
    EXPECT_EQ(Archive(from, wanted), wanted.string());
    EXPECT_EQ(ReadFile(wanted), "one");
    // The picture is moved, not copied: the source must be gone.
    EXPECT_FALSE(fs::exists(from));
}

TEST_F(FrameFileTest, NeverReplacesAFileButNumbersTheName) {
    WriteFile(out_.path() / "frame.jpg", "keep");
    WriteFile(out_.path() / "frame-1.jpg", "keep too");
    // With frame.jpg and frame-1.jpg taken, the first free name is frame-2.jpg. The next call asks
    // for the same name again and so ends at frame-3.jpg.
    EXPECT_EQ(Archive(Saved("new"), out_.path() / "frame.jpg"), (out_.path() / "frame-2.jpg").string());
    EXPECT_EQ(Archive(Saved("newer"), out_.path() / "frame.jpg"), (out_.path() / "frame-3.jpg").string());
    EXPECT_EQ(ReadFile(out_.path() / "frame.jpg"), "keep");
    EXPECT_EQ(ReadFile(out_.path() / "frame-1.jpg"), "keep too");
    EXPECT_EQ(ReadFile(out_.path() / "frame-2.jpg"), "new");
    EXPECT_EQ(ReadFile(out_.path() / "frame-3.jpg"), "newer");
}

TEST_F(FrameFileTest, AFolderWithTheNameCountsAsTaken) {
    // The name alone decides, not what kind of entry holds it; the number goes before the
    // extension.
    fs::create_directory(out_.path() / "frame.jpg");
    EXPECT_EQ(Archive(Saved("x"), out_.path() / "frame.jpg"), (out_.path() / "frame-1.jpg").string());
}

// Frames filed at once under one name each get a name of their own: a name
// is claimed in one step, never checked first and taken after.
TEST_F(FrameFileTest, WritersAtOnceNeverShareAName) {
    constexpr int kWriters = 8;
    std::vector<std::string> sources;
    // Saved before any writer starts, because Saved counts up `saved_` without a lock.
    for (int i = 0; i < kWriters; ++i) sources.push_back(Saved("picture " + std::to_string(i)));
    // Given its full size up front, so that each thread writes to its own element and the vector
    // never moves under them.
    std::vector<std::string> used(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // `i` is taken by value because the loop goes on changing it; the rest is taken by
        // reference and outlives the threads, which are joined below.
        writers.emplace_back([&, i] {
            std::string error;
            ArchiveFrame(sources[i], (out_.path() / "same.jpg").string(), &used[i], &error);
        });
    }
    for (auto& writer : writers) writer.join();
    std::set<std::string> contents;
    for (int i = 0; i < kWriters; ++i) contents.insert(ReadFile(used[i]));
    // Eight different names, eight different contents and eight entries in the folder together
    // show that no picture was overwritten and nothing extra was left.
    EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kWriters));
    EXPECT_EQ(Names(out_.path()).size(), static_cast<std::size_t>(kWriters));
}

TEST_F(FrameFileTest, MissingPictureFailsAndCreatesNothing) {
    std::string used, error;
    EXPECT_FALSE(ArchiveFrame((host_.path() / "none.jpg").string(), (out_.path() / "a.jpg").string(), &used, &error));
    // The message has to name the picture that is missing, not the name it was meant to get.
    EXPECT_NE(error.find("none.jpg"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(out_.path()));
}

// ---- a picture filed on its own, under a pattern ----

// Saturday 2024-03-09 07:05:09.
std::tm Morning() {
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 9;
    t.tm_hour = 7;
    t.tm_min = 5;
    t.tm_sec = 9;
    t.tm_wday = 6;
    t.tm_yday = 68;
    return t;
}

class ShotFileTest : public FrameFileTest {
protected:
    // Files a picture of `content` under `pattern` (in out_), and says where it went.
    std::string File(const std::string& pattern, const std::string& content, bool replace = false) {
        ShotName name;
        name.pattern = (out_.path() / pattern).string();
        name.local = Morning();
        name.replace = replace;
        std::string used, error;
        EXPECT_TRUE(FileShot(Saved(content), name, &used, &error)) << error;
        EXPECT_EQ(error, "");
        return used.empty() ? "(not filed)" : fs::path(used).lexically_relative(out_.path()).generic_string();
    }
};

TEST_F(ShotFileTest, TheNumberIsTheLowestWhoseNameIsFree) {
    EXPECT_EQ(File("shot-%n.jpg", "one"), "shot-1.jpg");
    EXPECT_EQ(File("shot-%n.jpg", "two"), "shot-2.jpg");
    WriteFile(out_.path() / "shot-4.jpg", "someone else's");
    EXPECT_EQ(File("shot-%n.jpg", "three"), "shot-3.jpg");
    EXPECT_EQ(File("shot-%n.jpg", "five"), "shot-5.jpg");
    fs::remove(out_.path() / "shot-2.jpg");
    EXPECT_EQ(File("shot-%n.jpg", "again"), "shot-2.jpg");
    EXPECT_EQ(ReadFile(out_.path() / "shot-4.jpg"), "someone else's");
    EXPECT_EQ(ReadFile(out_.path() / "shot-5.jpg"), "five");
    // Its width and the time fields, in folders made as needed.
    EXPECT_EQ(File("%Y%m%d/%H%M%S-%04n.jpg", "timed"), "20240309/070509-0001.jpg");
    EXPECT_EQ(File("%Y%m%d/%H%M%S-%04n.jpg", "timed too"), "20240309/070509-0002.jpg");
    EXPECT_EQ(ReadFile(out_.path() / "20240309" / "070509-0002.jpg"), "timed too");
}

TEST_F(ShotFileTest, WithoutANumberATakenNameIsNumbered) {
    EXPECT_EQ(File("%F.jpg", "one"), "2024-03-09.jpg");
    EXPECT_EQ(File("%F.jpg", "two"), "2024-03-09-1.jpg");
    EXPECT_EQ(File("%F.jpg", "three"), "2024-03-09-2.jpg");
    EXPECT_EQ(ReadFile(out_.path() / "2024-03-09.jpg"), "one");
}

TEST_F(ShotFileTest, ReplacingTakesTheNameForOne) {
    WriteFile(out_.path() / "latest.jpg", "old");
    WriteFile(out_.path() / "shot-1.jpg", "old too");
    EXPECT_EQ(File("latest.jpg", "new", true), "latest.jpg");
    EXPECT_EQ(File("shot-%n.jpg", "newer", true), "shot-1.jpg");
    EXPECT_EQ(ReadFile(out_.path() / "latest.jpg"), "new");
    EXPECT_EQ(ReadFile(out_.path() / "shot-1.jpg"), "newer");
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"latest.jpg", "shot-1.jpg"}));
    EXPECT_EQ(Names(host_.path()), std::set<std::string>{}) << "moved, not copied";
}

// Never a folder's place: the picture stays where the host saved it.
TEST_F(ShotFileTest, AFolderWithTheNameIsNotReplaced) {
    fs::create_directories(out_.path() / "latest.jpg" / "inside");
    std::string from = Saved("kept");
    ShotName name;
    name.pattern = (out_.path() / "latest.jpg").string();
    name.replace = true;
    std::string used, error;
    EXPECT_FALSE(FileShot(from, name, &used, &error));
    EXPECT_NE(error.find("latest.jpg"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(from), "kept");
    EXPECT_TRUE(fs::exists(out_.path() / "latest.jpg" / "inside"));
    EXPECT_EQ(Names(out_.path()), std::set<std::string>{"latest.jpg"}) << "nothing left beside it";
}

TEST_F(ShotFileTest, PastTheLastNumberNothingIsFiled) {
    for (int n = 1; n <= kMostNumberedNames; ++n) WriteFile(out_.path() / ("s" + std::to_string(n)), "");
    std::string from = Saved("kept");
    ShotName name;
    name.pattern = (out_.path() / "s%n").string();
    std::string used, error;
    EXPECT_FALSE(FileShot(from, name, &used, &error));
    EXPECT_EQ(error, "'" + (out_.path() / "s1").string() + "' to '" + (out_.path() / "s9999").string() +
                         "' are all taken");
    EXPECT_EQ(ReadFile(from), "kept");
}

// Two quenby at once under one pattern: each picture its own number.
TEST_F(ShotFileTest, ShotsAtOnceNeverShareANumber) {
    constexpr int kWriters = 8;
    std::vector<std::string> sources;
    for (int i = 0; i < kWriters; ++i) sources.push_back(Saved("picture " + std::to_string(i)));
    std::vector<std::string> used(kWriters);
    std::vector<std::thread> writers;
    ShotName name;
    name.pattern = (out_.path() / "shot-%n.jpg").string();
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            std::string error;
            FileShot(sources[i], name, &used[i], &error);
        });
    }
    for (auto& writer : writers) writer.join();
    std::set<std::string> names;
    for (int n = 1; n <= kWriters; ++n) names.insert("shot-" + std::to_string(n) + ".jpg");
    EXPECT_EQ(Names(out_.path()), names);
    std::set<std::string> contents;
    for (const std::string& path : used) contents.insert(ReadFile(path));
    EXPECT_EQ(contents.size(), static_cast<std::size_t>(kWriters));
}

TEST_F(FrameFileTest, LatestIsReplacedAndNothingElseIsLeft) {
    // The test does not create `www` itself. Having a folder of its own also keeps 1.jpg and 2.jpg
    // out of the listing checked at the end.
    fs::path latest = out_.path() / "www" / "latest.jpg";
    std::string first = Archive(Saved("first"), out_.path() / "1.jpg");
    std::string error;
    ASSERT_TRUE(PublishLatest(first, latest.string(), &error)) << error;
    EXPECT_EQ(ReadFile(latest), "first");
    std::string second = Archive(Saved("second"), out_.path() / "2.jpg");
    ASSERT_TRUE(PublishLatest(second, latest.string(), &error)) << error;
    EXPECT_EQ(ReadFile(latest), "second");
    EXPECT_EQ(ReadFile(second), "second") << "the frame keeps its own name";
    EXPECT_EQ(Names(latest.parent_path()), std::set<std::string>{"latest.jpg"});
}

TEST_F(FrameFileTest, LatestThatCannotBeReplacedStaysAndLeavesNoTemporaryFile) {
    fs::path latest = out_.path() / "latest.jpg";
    // A folder with something in it stands under the latest name, and a rename cannot replace
    // that, so publishing has to fail at its last step.
    fs::create_directories(latest / "occupied");
    std::string frame = Archive(Saved("x"), out_.path() / "1.jpg");
    std::string error;
    EXPECT_FALSE(PublishLatest(frame, latest.string(), &error));
    EXPECT_NE(error.find("latest.jpg"), std::string::npos) << error;
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"1.jpg", "latest.jpg"}));
    // Checked by itself, since the listing above does not look inside latest.jpg.
    EXPECT_TRUE(fs::exists(latest / "occupied"));
}

// --latest that is the frame's own name (or leads there): nothing is
// replaced, and nothing is left beside it.
TEST_F(FrameFileTest, LatestIsNeverTheFramesOwnName) {
    std::string frame = Archive(Saved("one"), out_.path() / "latest.jpg");
    std::vector<std::string> latests = {frame};
#if !defined(_WIN32)
    // The link lies in `host_`, so it does not show in the listing of `out_`. Through it the same
    // file gets a path with a different text, which comparing the two strings would not catch.
    fs::create_directory_symlink(out_.path(), host_.path() / "link");
    latests.push_back((host_.path() / "link" / "latest.jpg").string());
#endif
    for (const std::string& latest : latests) {
        std::string error;
        EXPECT_FALSE(PublishLatest(frame, latest, &error)) << latest;
        EXPECT_NE(error.find("own name"), std::string::npos) << error;
        // Were the frame replaced by way of itself, its content could be lost.
        EXPECT_EQ(ReadFile(frame), "one");
        EXPECT_EQ(Names(out_.path()), std::set<std::string>{"latest.jpg"}) << "nothing left beside it";
    }
}

// Once a frame was filed under the --latest name it holds it: a later frame
// does not replace it.
TEST_F(FrameFileTest, LatestHeldByAFrameIsNeverReplaced) {
    fs::path latest = out_.path() / "latest.jpg";
    // One object serves both calls, as it has to remember that the first frame holds the name: the
    // second frame is filed as 2.jpg, so its own path gives no reason to refuse.
    LatestFile published(latest.string());
    std::string first = Archive(Saved("one"), latest);
    std::string error;
    EXPECT_FALSE(published.Publish(first, &error));
    EXPECT_EQ(error, "it is where " + first + " was filed, which is never replaced");
    std::string second = Archive(Saved("two"), out_.path() / "2.jpg");
    // Cleared so that the text compared next can only come from the second call.
    error.clear();
    EXPECT_FALSE(published.Publish(second, &error));
    EXPECT_EQ(error, "it is where " + first + " was filed, which is never replaced");
    EXPECT_EQ(ReadFile(latest), "one");
    EXPECT_EQ(Names(out_.path()), (std::set<std::string>{"latest.jpg", "2.jpg"}));
}

#if !defined(_WIN32)
// Another file system than the temporary folder's, if this machine has one.
fs::path OtherFileSystem() {
    // Files on one file system share a device number. An empty path is the answer when either
    // folder cannot be examined, both are on the same device, or /dev/shm is not writable.
    struct stat temp {}, shm {};
    if (stat(fs::temp_directory_path().c_str(), &temp) != 0 || stat("/dev/shm", &shm) != 0) return {};
    if (temp.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0) return {};
    return "/dev/shm";
}

TEST_F(FrameFileTest, AcrossFileSystemsByACopyBeside) {
    fs::path other = OtherFileSystem();
    if (other.empty()) GTEST_SKIP() << "skipped: /dev/shm is missing or on the same file system as the temp folder";
    // The process id keeps test runs going on at once apart. No ScratchDir looks after this
    // folder, so the test removes it itself.
    fs::path dir = other / ("quenby-lapse-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Takes the wanted name, so that numbering is tried across file systems too: the picture must
    // end up as frame-1.jpg.
    WriteFile(dir / "frame.jpg", "taken");
    std::string from = Saved("across");
    // A rename keeps the mode by itself, but a copy is a new file and has to be given it.
    chmod(from.c_str(), 0640);
    std::string used, error;
    bool ok = ArchiveFrame(from, (dir / "frame.jpg").string(), &used, &error);
    // From here on results are only gathered, and checked once the folder is removed: a failing
    // ASSERT leaves the test at once and would skip the removal.
    std::string content = ReadFile(used);
    std::set<std::string> names = Names(dir);
    struct stat st {};
    stat(used.c_str(), &st);
    std::string fromLatest;
    std::string latest = (dir / "latest.jpg").string();
    bool published = PublishLatest(used, latest, &fromLatest);
    std::string latestContent = ReadFile(latest);
    // The other way: a frame here published as latest there.
    std::string localFrame = Archive(Saved("local"), out_.path() / "local.jpg");
    // Replaces the "across" published just before, this time with a frame from `out_`.
    bool publishedAcross = PublishLatest(localFrame, latest, &fromLatest);
    std::string latestAcross = ReadFile(latest);
    std::set<std::string> namesAfter = Names(dir);
    fs::remove_all(dir);

    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(used, (dir / "frame-1.jpg").string());
    EXPECT_EQ(content, "across");
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(names, (std::set<std::string>{"frame.jpg", "frame-1.jpg"})) << "no temporary copy left";
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(published);
    EXPECT_EQ(latestContent, "across");
    EXPECT_TRUE(publishedAcross) << fromLatest;
    EXPECT_EQ(latestAcross, "local");
    // Two publishings added one name only, latest.jpg, so neither left a temporary copy behind.
    EXPECT_EQ(namesAfter, (std::set<std::string>{"frame.jpg", "frame-1.jpg", "latest.jpg"}));
}
#endif

}  // namespace
}  // namespace quenby::lapse
