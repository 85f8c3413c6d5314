// The thread that takes the stop signals, when no thread can be had.
#include "common/inherited_signals.h"
#include "common/signal_taker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>

namespace {

using quenby::common::InheritedSignals;
using quenby::common::SignalTaker;

// New threads get a stack no machine can map, as when memory runs out.
class NoThreadsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The default attributes belong to the whole process, so they are kept for TearDown; left
        // changed, they would make later thread starts in this test program fail too.
        ASSERT_EQ(pthread_getattr_default_np(&saved_), 0);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // 1 << 46 bytes is 64 TiB. A thread created without attributes of its own takes this
        // default size, so its creation fails.
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
        pthread_attr_destroy(&huge);
        // Starting from an empty mask means a signal found blocked later was blocked during the
        // test, not inherited from whoever ran it.
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, &mask_);
    }
    void TearDown() override {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }

private:
    pthread_attr_t saved_;
    sigset_t mask_;
};

TEST_F(NoThreadsFixture, StopsKeepTheirDefaultActionAndTheProgramGoesOn) {
    int stops = 0;
    {
        SignalTaker taker([&stops] { ++stops; }, InheritedSignals::OfThisProcess());
        EXPECT_FALSE(taker.Taking());
        sigset_t now;
        // With a null new set this only reads the calling thread's mask.
        pthread_sigmask(SIG_SETMASK, nullptr, &now);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            EXPECT_FALSE(sigismember(&now, signal)) << "signal " << signal << " left blocked with nobody to take it";
        }
    }
    // Read after the taker is destroyed, so a callback made during its destruction would count
    // too.
    EXPECT_EQ(stops, 0);
}

TEST(SignalTakerTest, TakesTheStopsWhenItHasItsThread) {
    SignalTaker taker([] {}, InheritedSignals::OfThisProcess());
    EXPECT_TRUE(taker.Taking());
}

}  // namespace
