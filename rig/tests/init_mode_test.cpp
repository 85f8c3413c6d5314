// The modes init gives a rig's files on POSIX, and whom the broker runs as.
#include "rig/init.h"

#include "tests/support/files.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace quenby::rig {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(RigInitMode, KeepsEverySecretForItsOwnerAndTheBrokerAsThatOwner) {
    testing::ScratchDir scratch;
    std::string dir = (scratch.path() / "new" / "rig").string();
    mode_t old = ::umask(0);
    common::Outcome outcome = RunInit({dir, "--nodes", "cam01", "--tls"});
    ::umask(old);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(ModeOf(dir), 0700u);
    const std::map<std::string, mode_t> modes = {
        {"mosquitto.conf", 0644}, {"passwords", 0600},  {"acl", 0600},         {"rig-ca.pem", 0644},
        {"rig-ca.key", 0600},     {"broker.pem", 0644}, {"broker.key", 0600},  {"controller.credentials", 0600},
        {"cam01.credentials", 0600}, {"cam01.pem", 0644},  {"cam01.key", 0600}};
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ASSERT_EQ(modes.count(name), 1u);
        EXPECT_EQ(ModeOf(entry.path().string()), modes.at(name));
        ++files;
    }
    EXPECT_EQ(files, modes.size());

    // Mosquitto started as root would become its own user, who could not
    // read these files: it is told to become their owner.
    struct passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    std::string conf = testing::ReadFile(fs::path(dir) / "mosquitto.conf");
    EXPECT_NE(conf.find("\nuser " + std::string(me->pw_name) + "\n"), std::string::npos) << conf;
}

}  // namespace
}  // namespace quenby::rig
