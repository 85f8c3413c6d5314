// Publishing a file under a name (common/publish_file.h) on real files:
// each way, from each kind of source the host could name, and what is
// left in both folders afterwards.
#include "common/publish_file.h"
#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include "tests/support/file_systems.h"

#include <sys/stat.h>
#endif

namespace quenby::common {
namespace {

namespace fs = std::filesystem;

constexpr int kBoundSeconds = 10;

// What a folder holds, name by name, links not followed: a file with its
// content, a link with where it leads, or the kind of anything else.
std::map<std::string, std::string> Held(const fs::path& dir) {
    std::map<std::string, std::string> held;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const fs::path& path = entry.path();
        std::string what;
        switch (fs::symlink_status(path).type()) {
            case fs::file_type::regular: what = "file " + testing::ReadFile(path); break;
            case fs::file_type::symlink: what = "link to " + fs::read_symlink(path).string(); break;
            case fs::file_type::directory: what = "directory"; break;
            case fs::file_type::fifo: what = "FIFO"; break;
            default: what = "something else"; break;
        }
        held[path.filename().string()] = what;
    }
    return held;
}

// The call on a thread of its own. One that has not returned within the
// bound (a FIFO opened for reading, a device copied for ever) ends the test
// program, so that a hang fails instead of holding the suite.
PublishResult Bounded(const std::string& what, const std::function<PublishResult()>& call) {
    auto promise = std::make_shared<std::promise<PublishResult>>();
    std::future<PublishResult> result = promise->get_future();
    std::thread([promise, call] { promise->set_value(call()); }).detach();
    if (result.wait_for(std::chrono::seconds(kBoundSeconds)) != std::future_status::ready) {
        std::fprintf(stderr, "FAILED: %s did not return within %d s\n", what.c_str(), kBoundSeconds);
        std::fflush(stderr);
        std::_Exit(1);
    }
    return result.get();
}

const char* StatusName(PublishStatus status) {
    switch (status) {
        case PublishStatus::Done: return "Done";
        case PublishStatus::SameFile: return "SameFile";
        case PublishStatus::NotRegular: return "NotRegular";
        case PublishStatus::Taken: return "Taken";
        case PublishStatus::Failed: return "Failed";
    }
    return "?";
}

struct Way {
    const char* name;
    std::function<PublishResult(const std::string& from, const std::string& to)> publish;
    bool keepsSource;
};

const std::vector<Way>& Ways() {
    static const std::vector<Way> ways = {
        {"MoveOver", [](const std::string& from, const std::string& to) { return MoveOver(from, to, "test"); },
         false},
        {"MoveToFreeName",
         [](const std::string& from, const std::string& to) {
             return MoveToFreeName(from, [to](int n) { return n == 0 ? to : std::string(); }, "test");
         },
         false},
        {"LinkOver", [](const std::string& from, const std::string& to) { return LinkOver(from, to, "test"); },
         true},
    };
    return ways;
}

struct Scene {
    std::string from;
    std::string to;
};

// A picture as the host saves it.
std::string Picture(const fs::path& dir) {
    testing::WriteFile(dir / "IMG_1.jpg", "picture");
    return (dir / "IMG_1.jpg").string();
}

struct Case {
    const char* name;
    std::function<Scene(const fs::path& host, const fs::path& out)> make;
    PublishStatus expected[3];  // MoveOver, MoveToFreeName, LinkOver
    const char* kind;           // what a refusal says the source is
    bool oneFileSystem = false;  // a hard link between the folders
};

using S = PublishStatus;

std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"a picture to a new name",
         [](const fs::path& host, const fs::path& out) { return Scene{Picture(host), (out / "out.jpg").string()}; },
         {S::Done, S::Done, S::Done}, ""},
        {"a picture over an older one",
         [](const fs::path& host, const fs::path& out) {
             testing::WriteFile(out / "out.jpg", "older");
             return Scene{Picture(host), (out / "out.jpg").string()};
         },
         {S::Done, S::Taken, S::Done}, ""},
        {"a picture under its own name",
         [](const fs::path& host, const fs::path&) {
             std::string picture = Picture(host);
             return Scene{picture, picture};
         },
         {S::SameFile, S::SameFile, S::SameFile}, ""},
        {"a picture under another name of its own",
         [](const fs::path& host, const fs::path& out) {
             std::string picture = Picture(host);
             fs::create_hard_link(picture, out / "out.jpg");
             return Scene{picture, (out / "out.jpg").string()};
         },
         {S::SameFile, S::SameFile, S::SameFile}, "", true},
        {"a directory",
         [](const fs::path& host, const fs::path& out) {
             fs::create_directories(host / "IMG_1.jpg" / "inside");
             return Scene{(host / "IMG_1.jpg").string(), (out / "out.jpg").string()};
         },
         {S::NotRegular, S::NotRegular, S::NotRegular}, "a directory"},
        {"no file",
         [](const fs::path& host, const fs::path& out) {
             return Scene{(host / "none.jpg").string(), (out / "out.jpg").string()};
         },
         {S::Failed, S::Failed, S::Failed}, ""},
    };
#if !defined(_WIN32)
    std::vector<Case> posix = {
        {"a link to a picture",
         [](const fs::path& host, const fs::path& out) {
             Picture(host);
             fs::create_symlink("IMG_1.jpg", host / "IMG_2.jpg");
             return Scene{(host / "IMG_2.jpg").string(), (out / "out.jpg").string()};
         },
         {S::NotRegular, S::NotRegular, S::NotRegular}, "a symbolic link"},
        {"a picture over a link to another file",
         [](const fs::path& host, const fs::path& out) {
             testing::WriteFile(host / "other.jpg", "other");
             fs::create_symlink(host / "other.jpg", out / "out.jpg");
             return Scene{Picture(host), (out / "out.jpg").string()};
         },
         {S::Done, S::Taken, S::Done}, ""},
        {"a FIFO",
         [](const fs::path& host, const fs::path& out) {
             EXPECT_EQ(mkfifo((host / "IMG_1.jpg").c_str(), 0644), 0);
             return Scene{(host / "IMG_1.jpg").string(), (out / "out.jpg").string()};
         },
         {S::NotRegular, S::NotRegular, S::NotRegular}, "a FIFO"},
        // Read, it never ends; it is not the test's own to remove either.
        {"a device",
         [](const fs::path&, const fs::path& out) { return Scene{"/dev/zero", (out / "out.jpg").string()}; },
         {S::NotRegular, S::NotRegular, S::NotRegular}, "a device"},
    };
    cases.insert(cases.end(), posix.begin(), posix.end());
#endif
    return cases;
}

// Every case each way, the host's folder at `host` (made fresh each time),
// the name published in a scratch folder.
void PublishEachWay(const std::function<fs::path()>& hostFolder, bool oneFileSystem) {
    for (const Case& c : Cases()) {
        if (c.oneFileSystem && !oneFileSystem) continue;
        for (std::size_t w = 0; w < Ways().size(); ++w) {
            const Way& way = Ways()[w];
            const std::string what = std::string(way.name) + ", " + c.name;
            SCOPED_TRACE(what);
            fs::path host = hostFolder();
            testing::ScratchDir out;
            Scene scene = c.make(host, out.path());
            auto hostBefore = Held(host), outBefore = Held(out.path());

            PublishResult result = Bounded(what, [&] { return way.publish(scene.from, scene.to); });

            const PublishStatus expected = c.expected[w];
            EXPECT_STREQ(StatusName(result.status), StatusName(expected)) << result.words;
            auto hostAfter = Held(host), outAfter = Held(out.path());
            if (expected != S::Done) {
                EXPECT_EQ(hostAfter, hostBefore) << "nothing moved, nothing left";
                EXPECT_EQ(outAfter, outBefore) << "nothing moved, nothing left";
            }
            if (expected == S::NotRegular) {
                EXPECT_EQ(result.words, "'" + scene.from + "' is not a regular file (" + c.kind + ")");
            } else if (expected == S::Failed) {
                EXPECT_NE(result.words.find(scene.from), std::string::npos) << result.words;
            } else if (expected == S::Done) {
                EXPECT_EQ(result.name, scene.to);
                EXPECT_EQ(result.words, "");
                std::map<std::string, std::string> published = outBefore;
                published["out.jpg"] = "file picture";  // the file itself, not a link, and no temporary file
                EXPECT_EQ(outAfter, published);
                if (!way.keepsSource) hostBefore.erase("IMG_1.jpg");
                EXPECT_EQ(hostAfter, hostBefore);
            }
        }
    }
#if !defined(_WIN32)
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
#endif
}

TEST(PublishFile, EachWayFromEachKindOfSource) {
    std::unique_ptr<testing::ScratchDir> host;
    PublishEachWay(
        [&] {
            host = std::make_unique<testing::ScratchDir>();
            return host->path();
        },
        true);
}

#if !defined(_WIN32)
// The same with the host's folder on another file system, where each way
// copies: what is read must be the regular file itself.
TEST(PublishFile, EachWayFromAnotherFileSystem) {
    testing::ScratchDir here;
    std::unique_ptr<testing::OtherFileSystemDir> host;
    if (testing::OtherFileSystemDir(here.path()).path().empty()) GTEST_SKIP() << "no second file system here";
    PublishEachWay(
        [&] {
            host.reset();
            host = std::make_unique<testing::OtherFileSystemDir>(here.path());
            return host->path();
        },
        false);
}
#endif

}  // namespace
}  // namespace quenby::common
