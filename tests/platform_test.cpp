// The platform seam on both backends: block lifetime, registered numbers
// and window sends; and what only the POSIX stand-in promises besides.
#include "base/clock.h"
#include "platform/platform.h"
#if !defined(_WIN32)
#include "base/private_namespace.h"
#endif
#include "tests/support/child_roles.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>
#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quenby::platform {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::IsolatedNamespace;

using testing::ServedWindow;

constexpr std::uint32_t kSize = 1024;

struct Held {
    Mapping mapping;
    View view;
};

Held Hold(const char* name = "Block") {
    Held held;
    held.mapping = Mapping::CreateOrOpen(name, kSize);
    if (held.mapping.valid()) held.view = View::Map(held.mapping);
    return held;
}

bool AllZero(const unsigned char* data) {
    for (std::uint32_t i = 0; i < kSize; ++i) {
        if (data[i] != 0) return false;
    }
    return true;
}

// Another thread's try at a lock (a Windows mutex is its own thread's, so
// a second try on the same thread would simply hold it again).
NamedLock::Outcome TryFromAnotherThread(bool callLock, const char* name, int waitMs) {
    NamedLock::Outcome outcome = NamedLock::Outcome::Failed;
    std::thread([&] {
        NamedLock other = callLock ? NamedLock::AcquireCallLock(name, waitMs) : NamedLock::Acquire(name, waitMs);
        outcome = other.outcome();
    }).join();
    return outcome;
}

TEST(NamedLock, OneHolderAtATimeThenFreeAgainAndNothingLeftBehind) {
    IsolatedNamespace world;
    for (bool callLock : {false, true}) {
        SCOPED_TRACE(callLock ? "the call lock" : "a named lock");
        {
            NamedLock held = callLock ? NamedLock::AcquireCallLock("Quenby test", 0) : NamedLock::Acquire("Quenby test", 0);
            ASSERT_TRUE(held.held());
            EXPECT_EQ(held.outcome(), NamedLock::Outcome::Held);
            EXPECT_EQ(TryFromAnotherThread(callLock, "Quenby test", 0), NamedLock::Outcome::TimedOut);
            EXPECT_EQ(TryFromAnotherThread(callLock, "Quenby test", 50), NamedLock::Outcome::TimedOut);
        }
        EXPECT_EQ(TryFromAnotherThread(callLock, "Quenby test", 0), NamedLock::Outcome::Held) << "released when it went";
        EXPECT_TRUE(world.Entries().empty()) << "a lock nobody holds leaves nothing";
    }
    NamedLock one = NamedLock::Acquire("Quenby one", 0);
    EXPECT_EQ(TryFromAnotherThread(false, "Quenby two", 0), NamedLock::Outcome::Held) << "names are independent";
}

TEST(SharedBlock, NewBlockIsZeroAndSharedBetweenHolders) {
    IsolatedNamespace world;
    Held a = Hold();
    ASSERT_TRUE(a.view);
    EXPECT_TRUE(AllZero(a.view.data()));
    a.view.data()[100] = 42;
    Held b = Hold();
    ASSERT_TRUE(b.view);
    EXPECT_EQ(b.view.data()[100], 42);
    b.view.data()[1023] = 7;
    EXPECT_EQ(a.view.data()[1023], 7);
}

TEST(SharedBlock, VanishesWithItsLastHolderAndComesBackZeroed) {
    IsolatedNamespace world;
    {
        Held a = Hold();
        ASSERT_TRUE(a.view);
        a.view.data()[5] = 1;
        {
            Held b = Hold();
            EXPECT_EQ(b.view.data()[5], 1);
        }
        // b closed, a still holds: the block and its bytes stay.
        EXPECT_TRUE(testing::BlockExists("Block"));
        Held c = Hold();
        EXPECT_EQ(c.view.data()[5], 1);
    }
    EXPECT_FALSE(testing::BlockExists("Block"));
    Held again = Hold();
    ASSERT_TRUE(again.view);
    EXPECT_TRUE(AllZero(again.view.data()));
}

TEST(SharedBlock, OpenersRacingClosersNeverLoseAHeldBlock) {
    IsolatedNamespace world;
    Held keeper = Hold();
    ASSERT_TRUE(keeper.view);
    keeper.view.data()[0] = 0x5A;
    std::atomic<int> wrong{0};
    auto churn = [&] {
        for (int i = 0; i < 500; ++i) {
            Held h = Hold();
            if (!h.view || h.view.data()[0] != 0x5A) ++wrong;
        }
    };
    std::thread t1(churn), t2(churn);
    t1.join();
    t2.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SharedBlock, ChurnWithoutKeeperLeavesNothing) {
    IsolatedNamespace world;
    std::atomic<int> failed{0};
    auto churn = [&] {
        for (int i = 0; i < 500; ++i) {
            Held h = Hold();
            if (!h.view) ++failed;
        }
    };
    std::thread t1(churn), t2(churn);
    t1.join();
    t2.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_FALSE(testing::BlockExists("Block"));
}

TEST(SharedBlock, CrashedLastHolderLeavesNoOldBytes) {
    IsolatedNamespace world;
    ChildProcess holder;  // writes 99 at offset 9, then ends without closing
    ASSERT_TRUE(testing::StartRole(holder, "hold-block-and-vanish", {"Block", std::to_string(kSize)}));
    ASSERT_EQ(holder.Wait(), 0) << holder.Errors();
    if (testing::DeadProcessesLeaveObjects()) {
        EXPECT_EQ(world.Entries().size(), 1u) << "the crashed holder's file stays until the next holder";
    } else {
        EXPECT_FALSE(testing::BlockExists("Block")) << "the system closed it with its last holder";
    }
    {
        Held held = Hold();
        ASSERT_TRUE(held.view);
        EXPECT_TRUE(AllZero(held.view.data()));
    }
    EXPECT_FALSE(testing::BlockExists("Block"));
    EXPECT_TRUE(world.Entries().empty());
}

TEST(Messages, RegisteredNumbersAreStableAndInTheWindowsRange) {
    std::uint32_t a = RegisterMessage("Quenby IPC message");
    EXPECT_GE(a, 0xC000u);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_EQ(a, RegisterMessage("Quenby IPC message"));
    EXPECT_EQ(a, RegisterMessage("QUENBY ipc MESSAGE"));
    EXPECT_NE(a, RegisterMessage("Quenby IPC message 2"));
    EXPECT_EQ(RegisterMessage(""), 0u);
    EXPECT_EQ(RegisterMessage(nullptr), 0u);
}

// A handle crosses the block in 32 bits; a 64-bit process widens it by
// sign extension, as Windows does for handles shared across bitnesses.
TEST(Messages, WindowHandlesCrossTheBlockInThirtyTwoBits) {
    struct Case {
        WindowHandle field;
        std::intptr_t wide;
    };
    const Case cases[] = {
        {0, 0},
        {kBroadcast, 0xFFFF},
        {0x0001'2345, 0x0001'2345},
        {0x7FFF'FFFF, 0x7FFF'FFFF},
        {0x8000'0000, static_cast<std::intptr_t>(INT32_MIN)},
        {0xFFFF'FFFE, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WidenHandle(c.field), c.wide) << std::hex << c.field;
        EXPECT_EQ(NarrowHandle(c.wide), c.field) << std::hex << c.field;
    }
}

TEST(Windows, SendWithNoWindowIsNoReply) {
    IsolatedNamespace world;
    if (testing::BroadcastReportsAnswers()) {
        EXPECT_EQ(SendToWindow(kBroadcast, 0xC123), 0);
    }
    EXPECT_EQ(SendToWindow(0x12345678, 0xC123), 0);
    EXPECT_EQ(SendToWindow(0, 0xC123), 0);
}

TEST(Windows, BroadcastVisitsEveryWindowOnceAndDirectSendOnlyOne) {
    IsolatedNamespace world;
    std::atomic<int> first{0}, second{0};
    ServedWindow a([&](std::uint32_t m) { first += m == 0xC222 ? 1 : 100; return std::intptr_t{0}; });
    ServedWindow b([&](std::uint32_t m) { second += m == 0xC222 ? 1 : 100; return std::intptr_t{7}; });
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(b.valid());
    EXPECT_NE(a.handle(), b.handle());

    if (testing::BroadcastReportsAnswers()) {
        EXPECT_EQ(SendToWindow(kBroadcast, 0xC222), 7) << "one window answered nonzero";
    } else {
        EXPECT_NE(SendToWindow(kBroadcast, 0xC222), 0) << "it went out";
    }
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 1);

    EXPECT_EQ(SendToWindow(a.handle(), 0xC222), 0);
    EXPECT_EQ(SendToWindow(b.handle(), 0xC222), 7);
    EXPECT_EQ(first.load(), 2);
    EXPECT_EQ(second.load(), 2);
}

TEST(Windows, StopBeforeServeReturnsAtOnce) {
    IsolatedNamespace world;
    ReceiverWindow window([](std::uint32_t) { return 1; });
    ASSERT_TRUE(window.valid());
    window.Stop();
    EXPECT_TRUE(window.Serve());
}

// More windows than a receiving queue holds answers at once: every one
// handles the broadcast once, and none is left waiting to answer.
TEST(Windows, ManyWindowsAllAnswerOneBroadcast) {
    IsolatedNamespace world;
    constexpr int kWindows = 40;
    std::vector<std::atomic<int>> handled(kWindows);
    std::vector<std::unique_ptr<ServedWindow>> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(std::make_unique<ServedWindow>([&handled, i](std::uint32_t) {
            ++handled[i];
            return std::intptr_t{i + 1};
        }));
        ASSERT_TRUE(windows.back()->valid());
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_NE(SendToWindow(kBroadcast, 0xC001), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWindowAnswerLimitMs / 2));
    for (int i = 0; i < kWindows; ++i) EXPECT_EQ(handled[i].load(), 1) << "window " << i;
}

// Sixteen senders at once to one slow window: more requests than its queue
// holds. Each waits its turn; none is turned away.
TEST(Windows, ABusyWindowAnswersEverySenderOfABurst) {
    IsolatedNamespace world;
    std::atomic<int> handled{0};
    ServedWindow slow([&](std::uint32_t) {
        base::SleepUntil(base::MonotonicMs() + 10);
        ++handled;
        return std::intptr_t{9};
    });
    ASSERT_TRUE(slow.valid());
    constexpr int kSenders = 16;
    std::vector<std::intptr_t> answers(kSenders, -1);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back([&, i] { answers[i] = SendToWindow(slow.handle(), 0xC001); });
    }
    for (std::thread& t : senders) t.join();
    for (int i = 0; i < kSenders; ++i) EXPECT_EQ(answers[i], 9) << "sender " << i;
    EXPECT_EQ(handled.load(), kSenders);
}

TEST(Time, SleepUntilReachesItsPointInTime) {
    auto start = std::chrono::steady_clock::now();
    const std::int64_t begin = base::MonotonicMs();
    base::SleepUntil(begin + 30);
    EXPECT_GE(base::MonotonicMs(), begin + 30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    const std::int64_t before = base::MonotonicMs();
    base::SleepUntil(before - 1000);
    EXPECT_LT(base::MonotonicMs() - before, 100) << "a point in the past returns at once";
    EXPECT_GT(base::CalendarSeconds(), 1'600'000'000);
}

// ---- what only the POSIX stand-in promises ----
#if !defined(_WIN32)

// A handled signal every 50 us: a sleep restarted with what remains never
// got to its end; a sleep to a point in time does.
TEST(Time, SignalsNeitherCutNorStretchASleep) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    std::atomic<bool> done{false};
    pthread_t sleeper = pthread_self();
    std::thread storm([&] {
        while (!done) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    auto start = std::chrono::steady_clock::now();
    base::SleepUntil(base::MonotonicMs() + 500);
    auto took = std::chrono::steady_clock::now() - start;
    done = true;
    storm.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(took, std::chrono::milliseconds(499));
    EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(SharedBlock, RefusesNamesThatAreNotPlain) {
    IsolatedNamespace world;
    for (const char* name : {"", "../escape", "a/b", ".hidden", "line\nbreak"}) {
        EXPECT_FALSE(Mapping::CreateOrOpen(name, kSize).valid()) << name;
    }
    EXPECT_FALSE(Mapping::CreateOrOpen(nullptr, kSize).valid());
}

TEST(PrivateNamespace, RefusesASymbolicLinkOrAnOpenDirectory) {
    IsolatedNamespace world;
    testing::ScratchDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), world.Dir());
    EXPECT_FALSE(Mapping::CreateOrOpen("Block", kSize).valid());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    fs::remove(world.Dir());

    fs::create_directory(world.Dir());
    chmod(world.Dir().c_str(), 0755);
    EXPECT_FALSE(Mapping::CreateOrOpen("Block", kSize).valid());
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 0);
    ReceiverWindow window([](std::uint32_t) { return 1; });
    EXPECT_FALSE(window.valid());

    chmod(world.Dir().c_str(), 0700);
    EXPECT_TRUE(Mapping::CreateOrOpen("Block", kSize).valid());
}

TEST(PrivateNamespace, FirstUseFromManyThreadsAtOnceSucceedsForAll) {
    for (int round = 0; round < 20; ++round) {
        IsolatedNamespace world;  // a namespace directory nobody has made yet
        std::atomic<int> waiting{8};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                --waiting;
                while (waiting.load() > 0) {
                }
                if (!Mapping::CreateOrOpen("Block", kSize).valid()) ++failed;
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_EQ(failed.load(), 0) << "round " << round;
    }
}

TEST(PrivateNamespace, IsCreatedPrivate) {
    IsolatedNamespace world;
    ASSERT_TRUE(Hold().view);
    struct stat st {};
    ASSERT_EQ(stat(world.Dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Windows, DeadWindowsLeftoversAreCleaned) {
    IsolatedNamespace world;
    ChildProcess dead;  // dies without closing its window
    ASSERT_TRUE(testing::StartRole(dead, "window-and-vanish", {}));
    ASSERT_EQ(dead.Wait(), 0) << dead.Errors();
    ASSERT_EQ(world.Entries().size(), 1u);
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 0);
    EXPECT_TRUE(world.Entries().empty());
}

TEST(Windows, ClosedWindowLeavesNothing) {
    IsolatedNamespace world;
    {
        ReceiverWindow window([](std::uint32_t) { return 1; });
        ASSERT_TRUE(window.valid());
        EXPECT_EQ(world.Entries().size(), 1u);
    }
    EXPECT_TRUE(world.Entries().empty());
}

TEST(Windows, HungWindowIsSkippedAndItsStaleMessageNeverHandled) {
    IsolatedNamespace world;
    std::atomic<int> handled{0};
    ReceiverWindow hung([&](std::uint32_t) { ++handled; return 1; });  // nobody serves it yet
    ServedWindow alive([](std::uint32_t) { return std::intptr_t{3}; });
    ASSERT_TRUE(hung.valid());

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 3) << "the live window still answers";
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(kWindowAnswerLimitMs + 3000));

    // Serving it now must not carry out the message its sender gave up on.
    std::thread late([&] { hung.Serve(); });
    base::SleepUntil(base::MonotonicMs() + 200);
    hung.Stop();
    late.join();
    EXPECT_EQ(handled.load(), 0);
}

// A window that left a sender waiting costs the limit once: later sends
// skip it at once, until it serves again and answers like any other.
TEST(Windows, HungWindowIsSkippedAtOnceUntilItServesAgain) {
    IsolatedNamespace world;
    std::atomic<int> handled{0};
    ReceiverWindow stalled([&](std::uint32_t) { ++handled; return 5; });
    ServedWindow alive([](std::uint32_t) { return std::intptr_t{3}; });
    ASSERT_TRUE(stalled.valid());
    using std::chrono::steady_clock;

    auto start = steady_clock::now();
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 3);
    EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(kWindowAnswerLimitMs - 100));
    for (int i = 0; i < 3; ++i) {
        start = steady_clock::now();
        EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 3);
        EXPECT_EQ(SendToWindow(stalled.handle(), 0xC001), 0) << "a direct send skips it too";
        EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(kWindowAnswerLimitMs / 2));
    }

    std::thread serving([&] { stalled.Serve(); });
    // It clears its mark once it finds the knocks of the senders that skipped it.
    std::intptr_t answer = 0;
    for (int i = 0; i < 50 && answer != 5; ++i) {
        answer = SendToWindow(stalled.handle(), 0xC001);
        if (answer != 5) base::SleepUntil(base::MonotonicMs() + 20);
    }
    EXPECT_EQ(answer, 5) << "it answers again";
    EXPECT_GE(handled.load(), 1);
    stalled.Stop();
    serving.join();
    EXPECT_EQ(handled.load(), 1) << "no message it was skipped for was carried out late";
}

TEST(Windows, ABroadcastIsBoundedByOneLimitNotOnePerWindow) {
    IsolatedNamespace world;
    std::vector<std::unique_ptr<ReceiverWindow>> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(std::make_unique<ReceiverWindow>([](std::uint32_t) { return 1; }));
        ASSERT_TRUE(stalled.back()->valid());
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2 * kWindowAnswerLimitMs - 1000));
}

// A sender that finds a new window's name before a socket is bound to it is
// refused, as by a dead window: the window must not be named by then.
TEST(Windows, NewWindowsSurviveBroadcastsDuringTheirBirth) {
    IsolatedNamespace world;
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done) SendToWindow(kBroadcast, 0xC001);
    });
    int lost = 0;
    for (int i = 0; i < 200; ++i) {
        ReceiverWindow window([](std::uint32_t) { return 1; });
        ASSERT_TRUE(window.valid());
        if (!fs::exists(world.Dir() / base::posix::WindowLeaf(window.handle()))) ++lost;
    }
    done = true;
    sender.join();
    EXPECT_EQ(lost, 0) << "windows whose name a sender removed while they were made";
}

TEST(Windows, LeftoversThatAreNoSocketsAreRemovedNotTried) {
    IsolatedNamespace world;
    ServedWindow alive([](std::uint32_t) { return std::intptr_t{3}; });
    ASSERT_TRUE(alive.valid());
    for (int i = 0; i < 500; ++i) {
        std::FILE* f = std::fopen((world.Dir() / base::posix::WindowLeaf(0x20000u + i)).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 3);
    EXPECT_EQ(world.Entries(), std::vector<std::string>{base::posix::WindowLeaf(alive.handle())});
}

// A child forked while a lock is held (from any thread: a worker pool that
// forks, say) shares the descriptor that holds it, and lives on doing
// something else. Letting go frees the lock for everybody at once.
TEST(NamedLock, LettingGoFreesItThoughAForkedChildSharesItsDescriptor) {
    IsolatedNamespace world;
    for (bool callLock : {false, true}) {
        SCOPED_TRACE(callLock ? "the call lock" : "a named lock");
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t child = -1;
        {
            NamedLock held =
                callLock ? NamedLock::AcquireCallLock("Quenby test", 0) : NamedLock::Acquire("Quenby test", 0);
            ASSERT_TRUE(held.held());
            child = fork();
            if (child == 0) {
                // Lives until the test closes its end of the gate.
                close(gate[1]);
                char c;
                _exit(read(gate[0], &c, 1) == 0 ? 0 : 1);
            }
        }
        close(gate[0]);
        EXPECT_EQ(TryFromAnotherThread(callLock, "Quenby test", 0), NamedLock::Outcome::Held)
            << "the lock stayed with the child that shares its descriptor";
        close(gate[1]);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(world.Entries().empty()) << "a lock nobody holds leaves nothing";
    }
}

TEST(SharedBlock, LockHeldByAStrangerIsWaitedForABoundedTime) {
    IsolatedNamespace world;
    ASSERT_TRUE(Hold().view);  // makes the namespace
    base::posix::ScopedFd stranger(open((world.Dir() / base::posix::BlockLeaf("Block")).c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(stranger.valid());
    ASSERT_EQ(flock(stranger.get(), LOCK_EX), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Mapping::CreateOrOpen("Block", kSize).valid());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// Mapping a file shorter than the block would fault on the first access.
TEST(SharedBlock, BlockOfTheWrongSizeIsRefusedBeforeItIsMapped) {
    IsolatedNamespace world;
    ASSERT_TRUE(Hold().view);  // makes the namespace
    base::posix::ScopedFd other(open((world.Dir() / base::posix::BlockLeaf("Block")).c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_TRUE(other.valid());
    ASSERT_EQ(ftruncate(other.get(), 10), 0);
    ASSERT_EQ(flock(other.get(), LOCK_SH), 0);  // another holder: nobody resizes it
    EXPECT_FALSE(Mapping::CreateOrOpen("Block", kSize).valid());
}

// A round trip's block and its send belong together: when XDG_RUNTIME_DIR
// points elsewhere between the two, the send still goes to the windows
// beside the block, not to another namespace's.
TEST(Windows, ASendThroughABlockGoesToTheWindowsBesideIt) {
    IsolatedNamespace first;
    ServedWindow window([](std::uint32_t) { return std::intptr_t{5}; });
    ASSERT_TRUE(window.valid());
    Held held = Hold();
    ASSERT_TRUE(held.mapping.valid());
    {
        IsolatedNamespace second;
        ServedWindow stranger([](std::uint32_t) { return std::intptr_t{9}; });
        ASSERT_TRUE(stranger.valid());
        EXPECT_EQ(SendToWindow(held.mapping, kBroadcast, 0xC001), 5);
        EXPECT_EQ(SendToWindow(held.mapping, window.handle(), 0xC001), 5);
        EXPECT_EQ(SendToWindow(held.mapping, stranger.handle(), 0xC001), 0) << "another namespace's window";
        EXPECT_EQ(SendToWindow(Mapping(), kBroadcast, 0xC001), 9) << "no block: the namespace named now";
    }
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(SendToWindow(held.mapping, kBroadcast, 0xC001), 5) << "broadcast " << round << " through one block";
    }
    // A child forked with a block shares its directory's read position.
    Held shared = Hold("Shared");
    ASSERT_TRUE(shared.mapping.valid());
    const pid_t child = fork();
    if (child == 0) _exit(SendToWindow(shared.mapping, kBroadcast, 0xC001) == 5 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << "the child's broadcast";
    EXPECT_EQ(SendToWindow(shared.mapping, kBroadcast, 0xC001), 5) << "a broadcast after the child's";
}

// A call looks its namespace up once, when it takes the call lock: a block
// it opens within the lock is the lock's namespace's even when
// XDG_RUNTIME_DIR points elsewhere by then, and stays usable after the
// lock is let go.
TEST(SharedBlock, ABlockOpenedWithinTheCallLockIsInTheLocksNamespace) {
    IsolatedNamespace first;
    const fs::path firstDir = first.Dir();  // the namespace XDG_RUNTIME_DIR names now
    ServedWindow window([](std::uint32_t) { return std::intptr_t{5}; });
    ASSERT_TRUE(window.valid());
    Mapping mapping;
    {
        NamedLock lock = NamedLock::AcquireCallLock("Quenby test", 0);
        ASSERT_TRUE(lock.held());
        IsolatedNamespace second;
        mapping = Mapping::CreateOrOpen("Block", kSize, &lock);
        ASSERT_TRUE(mapping.valid());
        EXPECT_TRUE(fs::exists(firstDir / base::posix::BlockLeaf("Block"))) << "the block is beside the lock";
        EXPECT_FALSE(fs::exists(second.Dir() / base::posix::BlockLeaf("Block"))) << "not in the namespace named now";
        EXPECT_TRUE(Mapping::CreateOrOpen("Block", kSize).valid()) << "without the lock: the namespace named now";
    }
    EXPECT_EQ(TryFromAnotherThread(true, "Quenby test", 0), NamedLock::Outcome::Held) << "the block holds no lock";
    View view = View::Map(mapping);
    ASSERT_TRUE(view);
    view.data()[0] = 7;
    EXPECT_EQ(Hold().view.data()[0], 7) << "the same block, reached by name";
    EXPECT_EQ(SendToWindow(mapping, kBroadcast, 0xC001), 5) << "its windows are the lock's namespace's";
}

// XDG_RUNTIME_DIR counts only when it is the user's own and closed to
// writers; otherwise the namespace lives where it would without it.
TEST(PrivateNamespace, RuntimeDirectoryOpenToOthersIsNotTrusted) {
    IsolatedNamespace world;
    const std::string fallback = "/tmp/" + std::string(base::posix::kNamespaceLeaf) + "-" + std::to_string(geteuid());
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    struct Case {
        mode_t mode;
        bool trusted;
    };
    for (Case c : {Case{0700, true}, Case{0755, true}, Case{0777, false}, Case{0770, false}, Case{0702, false}}) {
        ASSERT_EQ(chmod(runtime.c_str(), c.mode), 0);
        EXPECT_EQ(base::posix::NamespacePath(), c.trusted ? runtime + "/" + base::posix::kNamespaceLeaf : fallback)
            << std::oct << c.mode;
        base::posix::PrivateNamespace ns = base::posix::PrivateNamespace::Open();
        ASSERT_TRUE(ns.valid());
        struct stat opened {}, byName {};
        ASSERT_EQ(fstat(ns.fd(), &opened), 0);
        ASSERT_EQ(stat(base::posix::NamespacePath().c_str(), &byName), 0);
        EXPECT_EQ(opened.st_ino, byName.st_ino) << "the directory used is the one named";
    }
    chmod(runtime.c_str(), 0700);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(base::posix::NamespacePath(), fallback);
}

#endif  // !_WIN32

}  // namespace
}  // namespace quenby::platform
