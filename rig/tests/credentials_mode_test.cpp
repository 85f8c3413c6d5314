// What POSIX file modes say about a party's secrets.
#include "rig/credentials.h"

#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type but keeps the set-id and sticky bits, so a comparison with 0600
// also fails on those.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

Credentials SomeNode() {
    Credentials c;
    c.name = c.user = "cam01";
    c.password = "pw";
    c.token = "tok";
    return c;
}

TEST(RigCredentialsMode, IsWrittenForItsOwnerAloneWhateverTheUmask) {
    testing::ScratchDir dir;
    // With nothing masked, the file shows the mode it was really created with; under a umask of
    // 077 even a request for 0666 would come out as 0600 and pass.
    mode_t old = ::umask(0);
    std::string path = (dir.path() / "cam01.credentials").string();
    std::string error;
    bool written = WriteCredentials(path, SomeNode(), &error);
    ::umask(old);
    // Asserted only once the old umask is back: it belongs to the whole process, and a failing
    // ASSERT leaves the test at once.
    ASSERT_TRUE(written) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(RigCredentialsMode, IsNotReadWhenOthersThanItsOwnerMayReadOrWriteIt) {
    testing::ScratchDir dir;
    std::string path = (dir.path() / "cam01.credentials").string();
    std::string error;
    ASSERT_TRUE(WriteCredentials(path, SomeNode(), &error)) << error;
    // Each mode adds at least one group or other bit to the owner's 0600. A failure's trace shows
    // the mode in decimal, 0640 as 416.
    for (mode_t mode : {0640, 0604, 0620, 0660, 0644}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        Credentials read;
        EXPECT_FALSE(ReadCredentials(path, &read, &error));
        EXPECT_NE(error.find("others than its owner"), std::string::npos) << error;
        EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        // The refusal must not repeat the password, which SomeNode sets to "pw".
        EXPECT_EQ(error.find("pw"), std::string::npos) << error;
    }
    // Stricter than 0600 is still accepted, so the reader must not insist on that exact mode.
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    Credentials read;
    EXPECT_TRUE(ReadCredentials(path, &read, &error)) << error;
}

TEST(RigCredentialsMode, IsNotWrittenThroughALinkNorReadFromAFolder) {
    testing::ScratchDir dir;
    std::string target = (dir.path() / "target").string();
    std::string link = (dir.path() / "cam01.credentials").string();
    fs::create_symlink(target, link);  // dangling: the write would create the target
    std::string error;
    EXPECT_FALSE(WriteCredentials(link, SomeNode(), &error));
    EXPECT_NE(error.find("exists"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(target));

    std::string folder = (dir.path() / "folder").string();
    fs::create_directory(folder);
    // 0700 gives group and others nothing, so the refusal below has to come from its being a
    // folder, not from its mode.
    fs::permissions(folder, fs::perms::owner_all);
    Credentials read;
    EXPECT_FALSE(ReadCredentials(folder, &read, &error));
}

}  // namespace
}  // namespace quenby::rig
