// The shot journal: what makes a shot fire at most once across restarts.
#include "rig/node/shot_journal.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quenby::rig {
namespace {

using node::ShotJournal;

// Checks the journal file that remembers which shot ids were claimed and under which name a
// picture was filed. The tests either let one ShotJournal write and a later one read it back, or
// lay down the text by hand before Open, and then compare answers, the count of dropped lines and
// the file's bytes. Restarts are played by closing a scope, since a journal still open on the
// folder makes a second Open fail.
class NodeJournalTest : public ::testing::Test {
protected:
    std::string File() const { return (dir_.path() / ShotJournal::kFileName).string(); }
    void Write(const std::string& text) { std::ofstream(File(), std::ios::binary) << text; }
    std::string Contents() const {
        std::ifstream in(File(), std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    ::quenby::testing::ScratchDir dir_;
};

TEST_F(NodeJournalTest, SeenIdsSurviveARestart) {
    std::string error;
    {
        ShotJournal journal;
        ASSERT_TRUE(journal.Open(dir_.str(), &error)) << error;
        EXPECT_EQ(journal.ClaimId("S1", &error), ShotJournal::Claim::New);
        EXPECT_EQ(journal.ClaimId("C2", &error), ShotJournal::Claim::New);
        EXPECT_EQ(journal.ClaimId("S1", &error), ShotJournal::Claim::Seen);
        ASSERT_TRUE(journal.RecordFiled("S1", "S1.jpg", &error)) << error;
    }
    ShotJournal again;
    ASSERT_TRUE(again.Open(dir_.str(), &error)) << error;
    EXPECT_EQ(again.ClaimId("S1", &error), ShotJournal::Claim::Seen);
    EXPECT_EQ(again.ClaimId("C2", &error), ShotJournal::Claim::Seen);
    EXPECT_EQ(again.ClaimId("S3", &error), ShotJournal::Claim::New);
    EXPECT_EQ(again.Filed("S1"), "S1.jpg");
    // C2 was claimed but never filed, so it is seen and still has no picture name.
    EXPECT_EQ(again.Filed("C2"), std::nullopt);
    EXPECT_EQ(again.Dropped(), 0);
}

TEST_F(NodeJournalTest, ATornLastLineIsDroppedAndCutAway) {
    // The second record lacks its newline, which is what marks a record as complete.
    Write("seen S1\nseen S2");
    std::string error;
    {
        ShotJournal journal;
        ASSERT_TRUE(journal.Open(dir_.str(), &error)) << error;
        EXPECT_TRUE(journal.Seen("S1"));
        EXPECT_FALSE(journal.Seen("S2")) << "its record never counted";
        EXPECT_EQ(journal.Dropped(), 1);
        EXPECT_EQ(journal.ClaimId("S2", &error), ShotJournal::Claim::New);
    }
    // Had the torn piece stayed, the new record would have been glued on as "seen S2seen S2".
    EXPECT_EQ(Contents(), "seen S1\nseen S2\n") << "the next record starts on a line of its own";
    ShotJournal again;
    ASSERT_TRUE(again.Open(dir_.str(), &error)) << error;
    EXPECT_TRUE(again.Seen("S2"));
    // Ids match whole: S is the start of both recorded ids but was never claimed itself.
    EXPECT_FALSE(again.Seen("S"));
}

TEST_F(NodeJournalTest, LinesThatAreNotItsOwnAreIgnored) {
    // A filed name that is not the shot's own would let the picture server
    // reach another file.
    Write("seen ../etc\n"
          "filed S1 ../S1.jpg\n"
          "filed S2 S3.jpg\n"
          "filed S4 S4-2.jpg\n"
          "what S5\n"
          "\n"
          "seen S6\n");
    std::string error;
    ShotJournal journal;
    ASSERT_TRUE(journal.Open(dir_.str(), &error)) << error;
    EXPECT_EQ(journal.Filed("S1"), std::nullopt);
    EXPECT_EQ(journal.Filed("S2"), std::nullopt);
    // A numbered name is accepted, since S4-2.jpg is still built from the shot's own id.
    EXPECT_EQ(journal.Filed("S4"), "S4-2.jpg");
    EXPECT_FALSE(journal.Seen("S5"));
    EXPECT_TRUE(journal.Seen("S6"));
    // Seven lines, of which the S4 and S6 ones are kept; the empty line counts as dropped too.
    EXPECT_EQ(journal.Dropped(), 5);
}

TEST_F(NodeJournalTest, AnIdThatIsNotOneIsNeverRecorded) {
    std::string error;
    ShotJournal journal;
    ASSERT_TRUE(journal.Open(dir_.str(), &error)) << error;
    // The id with a newline would otherwise write a second line, "seen S9", and mark a shot that
    // was never claimed. A space would blur the fields of a record, and ../x would lead out of the
    // folder.
    for (const std::string& id : {std::string(), std::string("a b"), std::string("a\nseen S9"), std::string("../x"),
                                  std::string(65, 'a')}) {
        EXPECT_EQ(journal.ClaimId(id, &error), ShotJournal::Claim::Failed) << id;
    }
    EXPECT_EQ(Contents(), "");
}

TEST_F(NodeJournalTest, ASecondNodeOnTheSameFolderIsRefused) {
    std::string error;
    ShotJournal first;
    ASSERT_TRUE(first.Open(dir_.str(), &error)) << error;
    {
        ShotJournal second;
        EXPECT_FALSE(second.Open(dir_.str(), &error)) << "it would not know what the first fires";
        EXPECT_NE(error.find(ShotJournal::kFileName), std::string::npos) << error;
    }
    // The refused second journal is already destroyed here, and the first must still be able to
    // write.
    EXPECT_EQ(first.ClaimId("S1", &error), ShotJournal::Claim::New) << error;
}

TEST_F(NodeJournalTest, NamesForAShot) {
    EXPECT_EQ(node::FiledName("S1", 0), "S1.jpg");
    EXPECT_EQ(node::FiledName("S1", 1), "S1-1.jpg");
    EXPECT_EQ(node::FiledName("S1", 99), "S1-99.jpg");
    // Suffixes end at 99; past that the empty string says there is no name to give.
    EXPECT_EQ(node::FiledName("S1", 100), "");
}

}  // namespace
}  // namespace quenby::rig
