// The shot journal on a disk that fills up in the middle of a record: the
// torn piece must not be left for the next record to be glued to, or an
// id the node fired would be unreadable after a restart, and fire again.
// The disk is "full" by the file size limit (RLIMIT_FSIZE), which cuts a
// write short just as a full disk does.
#include "rig/node/shot_journal.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace quenby::rig {
namespace {

using node::ShotJournal;

// The file size limit at `bytes` (SIGXFSZ ignored, so that a write past it
// fails instead of ending the test) for as long as it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        set_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return set_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool set_ = false;
};

std::string Contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(NodeJournalFullTest, ARecordCutShortByAFullDiskLeavesNothingForTheNextToJoin) {
    ::quenby::testing::ScratchDir dir;
    const std::string file = (dir.path() / ShotJournal::kFileName).string();
    std::string error;
    {
        ShotJournal journal;
        ASSERT_TRUE(journal.Open(dir.str(), &error)) << error;
        ASSERT_EQ(journal.ClaimId("S1", &error), ShotJournal::Claim::New) << error;
        {
            // "seen S1\n" is 8 bytes: room for "seen " of the next record.
            FileSizeLimit full(8 + 5);
            ASSERT_TRUE(full.set());
            EXPECT_EQ(journal.ClaimId("S2", &error), ShotJournal::Claim::Failed);
            EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
            EXPECT_EQ(journal.ClaimId("S3", &error), ShotJournal::Claim::Failed);
            EXPECT_FALSE(journal.RecordFiled("S1", "S1.jpg", &error));
        }
        // Room again: the next record is whole, on a line of its own.
        EXPECT_EQ(journal.ClaimId("S4", &error), ShotJournal::Claim::New) << error;
        EXPECT_TRUE(journal.RecordFiled("S4", "S4.jpg", &error)) << error;
    }
    EXPECT_EQ(Contents(file), "seen S1\nseen S4\nfiled S4 S4.jpg\n");
    ShotJournal again;
    ASSERT_TRUE(again.Open(dir.str(), &error)) << error;
    EXPECT_EQ(again.Dropped(), 0);
    EXPECT_EQ(again.ClaimId("S4", &error), ShotJournal::Claim::Seen) << "fired once: never again";
    EXPECT_EQ(again.Filed("S4"), "S4.jpg");
    EXPECT_EQ(again.ClaimId("S2", &error), ShotJournal::Claim::New) << "never fired: it may be now";
}

}  // namespace
}  // namespace quenby::rig
