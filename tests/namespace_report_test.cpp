// The look at where calls meet the host: it finds what is there, says why
// the place is the one it is and what keeps calls out of it, and changes
// nothing by looking.
#include "base/namespace_report.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include "base/private_namespace.h"
#endif
#include "tests/support/environment.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quenby::platform {
namespace {

namespace fs = std::filesystem;
using base::HandleText;
using base::InspectNamespace;
using base::NamespaceReport;
using base::ReportLines;
using base::WhereLookedLines;
using testing::IsolatedNamespace;
using testing::ServedWindow;

constexpr std::uint32_t kSize = 1024;

// Asks for membership, not equality, because on Windows the report may list windows other than the
// test's.
bool Holds(const std::vector<WindowHandle>& handles, WindowHandle handle) {
    return std::find(handles.begin(), handles.end(), handle) != handles.end();
}

// However many windows the namespace holds (dead windows' leftovers may be
// thousands), the lines name a few and count the rest.
TEST(NamespaceReport, ManyWindowsAreSummedUpInAShortLine) {
    struct Case {
        std::size_t windows;
        std::size_t named;
        const char* rest;  // what ends the list
    };
    for (const Case& c : {Case{1, 1, "00000001 (marked hung)"}, Case{4, 4, "00000004 (marked hung)"}, Case{5, 4, " and 1 more"},
                          Case{3000, 4, " and 2996 more"}}) {
        NamespaceReport report;
        report.where = "here";
        report.why = "a test";
        report.windowsComplete = true;
        for (std::size_t i = 1; i <= c.windows; ++i) report.windows.push_back(static_cast<WindowHandle>(i));
        report.hung = report.windows;  // every one marked: the marks must not lengthen the line either
        const std::vector<std::string> where = WhereLookedLines(report);
        ASSERT_EQ(where.size(), 2u);
        const std::string prefix = "found " + std::to_string(c.windows) + " window(s) there: 00000001";
        EXPECT_EQ(where[1].rfind(prefix, 0), 0u) << where[1];
        EXPECT_EQ(where[1].substr(where[1].size() - std::string(c.rest).size()), c.rest) << where[1];
        const std::vector<std::string> lines = ReportLines(report);
        const auto windows = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& line) { return line.rfind("windows: ", 0) == 0; });
        ASSERT_NE(windows, lines.end());
        for (const std::string& line : {where[1], *windows}) {
            EXPECT_LT(line.size(), 160u) << line;
            std::size_t named = 0;
            for (std::size_t i = 1; i <= c.windows; ++i) {
                if (line.find(HandleText(static_cast<WindowHandle>(i))) != std::string::npos) ++named;
            }
            EXPECT_EQ(named, c.named) << line;
        }
    }
}

TEST(NamespaceReport, FindsTheWindowsAndTheBlockThere) {
    IsolatedNamespace world;
    WindowHandle gone = 0;
    {
        ServedWindow window([](std::uint32_t) { return std::intptr_t{1}; });
        ASSERT_TRUE(window.valid());
        gone = window.handle();
        Mapping block = Mapping::CreateOrOpen("Block", kSize);
        ASSERT_TRUE(block.valid());

        NamespaceReport report = InspectNamespace("Block", kSize);
        EXPECT_TRUE(report.exists);
        EXPECT_EQ(report.refused, "");
        EXPECT_TRUE(Holds(report.windows, window.handle()));
        EXPECT_TRUE(report.blockExists);
        EXPECT_EQ(report.blockName, "Block");
#if defined(_WIN32)
        EXPECT_EQ(report.where.rfind("Windows session", 0), 0u) << report.where;
        EXPECT_FALSE(report.windowsComplete) << "the host's windows may be of any class";
        EXPECT_EQ(report.block, "exists, so some program holds it");
#else
        EXPECT_EQ(report.where, world.Dir().string());
        EXPECT_TRUE(report.windowsComplete);
        EXPECT_EQ(report.windows, std::vector<WindowHandle>{window.handle()});
        EXPECT_EQ(report.block, "1024 bytes, held by 1");
        std::ofstream(world.Dir() / base::posix::HungLeaf(window.handle()));
        EXPECT_EQ(InspectNamespace("Block", kSize).hung, std::vector<WindowHandle>{window.handle()});
        Mapping second = Mapping::CreateOrOpen("Block", kSize);
        EXPECT_EQ(InspectNamespace("Block", kSize).block, "1024 bytes, held by 2");
#endif
        EXPECT_FALSE(InspectNamespace("Other", kSize).blockExists);
    }
    NamespaceReport after = InspectNamespace("Block", kSize);
    EXPECT_FALSE(Holds(after.windows, gone));
    EXPECT_FALSE(after.blockExists);
}

// A look that made the namespace or the block would report its own work.
TEST(NamespaceReport, LooksWithoutMakingAnything) {
    IsolatedNamespace world;
    NamespaceReport report = InspectNamespace("Block", kSize);
    EXPECT_FALSE(report.blockExists);
    EXPECT_TRUE(report.refused.empty()) << report.refused;
    // Asked by another route than the report, after the look, so a block made by looking would be
    // found.
    EXPECT_FALSE(testing::BlockExists("Block"));
#if !defined(_WIN32)
    EXPECT_FALSE(report.exists);
    EXPECT_EQ(report.state, "does not exist yet (the first call or host makes it)");
    EXPECT_FALSE(fs::exists(world.Dir()));
#endif
}

#if !defined(_WIN32)

std::string Fallback() { return "/tmp/" + std::string(base::posix::kNamespaceLeaf) + "-" + std::to_string(geteuid()); }

// Why the namespace is where it is: cron has no XDG_RUNTIME_DIR, and a
// runtime directory that is not the user's own counts as none.
TEST(NamespaceReport, SaysWhyTheNamespaceIsWhereItIs) {
    IsolatedNamespace world;
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string shown = "XDG_RUNTIME_DIR (" + runtime + ")";
    const std::string file = runtime + "/plain-file";
    std::ofstream(file).put('x');
    struct Case {
        const char* what;
        bool needsRoot;
        const char* value;  // nullptr: unset
        mode_t mode;
        uid_t owner;  // 0: the test's own user
        std::string where;
        std::string why;
    };
    const Case cases[] = {
        {"the user's own", false, runtime.c_str(), 0700, 0, runtime + "/" + base::posix::kNamespaceLeaf,
         shown + " is yours and closed to others"},
        {"unset", false, nullptr, 0700, 0, Fallback(), "XDG_RUNTIME_DIR is unset"},
        {"relative", false, "run/user", 0700, 0, Fallback(), "XDG_RUNTIME_DIR (run/user) is not an absolute path"},
        {"missing", false, "/nonexistent/run", 0700, 0, Fallback(),
         "XDG_RUNTIME_DIR (/nonexistent/run) cannot be opened: No such file or directory"},
        {"a file", false, file.c_str(), 0700, 0, Fallback(),
         "XDG_RUNTIME_DIR (" + file + ") cannot be opened: Not a directory"},
        {"open to writers", false, runtime.c_str(), 0777, 0, Fallback(),
         shown + " may be written by others (mode 0777)"},
        {"another user's", true, runtime.c_str(), 0700, 3000, Fallback(),
         shown + " belongs to user 3000, not to you (user " + std::to_string(geteuid()) + ")"},
    };
    const bool fallbackExisted = fs::exists(Fallback());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        if (c.value == nullptr) {
            testing::UnsetEnv("XDG_RUNTIME_DIR");
        } else {
            testing::SetEnv("XDG_RUNTIME_DIR", c.value);
        }
        ASSERT_EQ(chmod(runtime.c_str(), c.mode), 0);
        ASSERT_EQ(chown(runtime.c_str(), c.owner != 0 ? c.owner : geteuid(), static_cast<gid_t>(-1)), 0);
        NamespaceReport report = InspectNamespace("Block", kSize);
        EXPECT_EQ(report.where, c.where);
        EXPECT_EQ(report.why, c.why);
        EXPECT_EQ(report.where, base::posix::NamespacePath()) << "where the library looks";
    }
    ASSERT_EQ(chown(runtime.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    testing::SetEnv("XDG_RUNTIME_DIR", runtime.c_str());
    EXPECT_FALSE(fs::exists(world.Dir()));
    EXPECT_EQ(fs::exists(Fallback()), fallbackExisted);
}

// Each place the library refuses is named with the reason, and it is the
// library's own verdict: a block cannot be made there either.
TEST(NamespaceReport, NamesWhatKeepsCallsOut) {
    struct Case {
        const char* what;
        bool needsRoot;
        std::string refused;
        // Captureless lambdas convert to this pointer. An ASSERT that fails in one ends that
        // lambda alone, and the test goes on to its checks.
        void (*make)(const fs::path& dir);
    };
    const Case cases[] = {
        {"open to others", false, "others may reach into it (mode 0750)",
         [](const fs::path& dir) { ASSERT_EQ(mkdir(dir.c_str(), 0750), 0); }},
        {"a symbolic link", false, "it is a symbolic link",
         [](const fs::path& dir) {
             // The target is closed to others and the user's own, so the link is the one thing
             // wrong.
             ASSERT_EQ(mkdir((dir.string() + ".real").c_str(), 0700), 0);
             ASSERT_EQ(symlink((dir.string() + ".real").c_str(), dir.c_str()), 0);
         }},
        {"a file", false, "it is not a directory", [](const fs::path& dir) { std::ofstream(dir).put('x'); }},
        {"another user's", true, "it belongs to user 3000, not to you (user 0)",
         [](const fs::path& dir) {
             // Closed to others first, so the owner is the one thing wrong.
             ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
             ASSERT_EQ(chown(dir.c_str(), 3000, 3000), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;
        // A new world per case gives a path that is not there yet; mkdir and symlink would fail on
        // an existing one.
        IsolatedNamespace world;
        c.make(world.Dir());
        NamespaceReport report = InspectNamespace("Block", kSize);
        EXPECT_TRUE(report.exists);
        EXPECT_EQ(report.refused, c.refused);
        EXPECT_FALSE(Mapping::CreateOrOpen("Block", kSize).valid()) << "the library refuses it too";
    }
}

#endif  // !_WIN32

}  // namespace
}  // namespace quenby::platform
