// The POSIX backend's window transport seen from the wire: who may answer a
// send, which requests a window carries out, and the ends that must never
// leave anybody waiting. Raw sockets stand in for the other side.
#include "lib/QuenbyLib.h"
#include "lib/host_protocol.h"
#include "base/clock.h"
#include "base/namespace_report.h"
#include "platform/platform.h"
#include "base/private_namespace.h"
#include "platform/posix/request_age.h"
#include "base/scoped_fd.h"
#include "platform/posix/window_address.h"
#include "platform/posix/window_wire.h"
#include "tests/support/child_roles.h"
#include "tests/support/test_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/syscall.h>
#include <csignal>
#include <future>
#include <limits>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quenby::platform {
namespace {

using posix::Reply;
using posix::Request;
using base::posix::ScopedFd;
using testing::ChildProcess;
using testing::IsolatedNamespace;

// The address of a window of the namespace (made if need be), as the
// backend reaches it.
sockaddr_un WindowAddress(WindowHandle handle, ScopedFd* dir) {
    *dir = base::posix::PrivateNamespace::Open().TakeFd();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    EXPECT_TRUE(base::posix::PathInside(dir->get(), base::posix::WindowLeaf(handle), addr.sun_path, sizeof addr.sun_path));
    return addr;
}

// A window made of a bare socket, which answers as a test tells it.
class FakeWindow {
public:
    static constexpr WindowHandle kHandle = 0x00abcdef;

    FakeWindow() : sock_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un addr = WindowAddress(kHandle, &dir_);
        bound_ = bind(sock_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool bound() const { return bound_; }

    bool Receive(Request* request) {
        fromLength_ = sizeof from_;
        return recvfrom(sock_.get(), request, sizeof *request, 0, reinterpret_cast<sockaddr*>(&from_), &fromLength_) ==
               static_cast<ssize_t>(sizeof *request);
    }
    void Answer(const void* bytes, std::size_t length) {
        sendto(sock_.get(), bytes, length, 0, reinterpret_cast<const sockaddr*>(&from_), fromLength_);
    }
    // The same answer, written by a process of another user.
    void AnswerAsStranger(const Reply& reply) {
        pid_t child = fork();
        if (child == 0) {
            int sock = -1;
            if (setgid(65534) == 0 && setuid(65534) == 0) sock = socket(AF_UNIX, SOCK_DGRAM, 0);
            bool sent = sock >= 0 && sendto(sock, &reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&from_),
                                            fromLength_) == static_cast<ssize_t>(sizeof reply);
            _exit(sent ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_EQ(status, 0) << "the stranger's answer did not go out";
    }

private:
    ScopedFd dir_;
    ScopedFd sock_;
    bool bound_ = false;
    sockaddr_un from_{};
    socklen_t fromLength_ = 0;
};

// Sends to a fake window that lets `forge` answer first and then gives the
// true answer, 4. Returns what the send returned.
std::intptr_t SendPastForgeries(const std::function<void(FakeWindow&, const Request&)>& forge) {
    FakeWindow fake;
    EXPECT_TRUE(fake.bound());
    std::thread answering([&] {
        Request request{};
        if (!fake.Receive(&request)) return;
        forge(fake, request);
        const Reply right{request.token, request.slot, FakeWindow::kHandle, 4};
        fake.Answer(&right, sizeof right);
    });
    const std::intptr_t answer = SendToWindow(FakeWindow::kHandle, 0xC001);
    answering.join();
    return answer;
}

// Each of these arrives before the true answer; taking any would return 7.
TEST(WindowTransport, OnlyTheTrueAnswerToThisSendIsTaken) {
    IsolatedNamespace world;
    EXPECT_EQ(SendPastForgeries([](FakeWindow& fake, const Request& request) {
                  struct Longer {
                      Reply reply;
                      std::uint64_t more;
                  };
                  const struct {
                      const char* what;
                      Reply reply;
                      std::size_t length;
                  } forgeries[] = {
                      {"another send's token", {request.token + 1, request.slot, FakeWindow::kHandle, 7}, sizeof(Reply)},
                      {"another window's slot", {request.token, request.slot + 1, FakeWindow::kHandle, 7}, sizeof(Reply)},
                      {"another window's handle", {request.token, request.slot, FakeWindow::kHandle + 1, 7},
                       sizeof(Reply)},
                      {"cut short", {request.token, request.slot, FakeWindow::kHandle, 7}, sizeof(Reply) - 1},
                  };
                  for (const auto& forgery : forgeries) fake.Answer(&forgery.reply, forgery.length);
                  const Longer tooLong{{request.token, request.slot, FakeWindow::kHandle, 7}, 0};
                  fake.Answer(&tooLong, sizeof tooLong);
              }),
              4);
}

// Anybody on the machine can write to a sender's address; only the user's
// own processes may answer.
TEST(WindowTransport, AnAnswerFromAnotherUserIsNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    IsolatedNamespace world;
    EXPECT_EQ(SendPastForgeries([](FakeWindow& fake, const Request& request) {
                  fake.AnswerAsStranger({request.token, request.slot, FakeWindow::kHandle, 7});
              }),
              4);
}

// A request sent from a bare socket whose clock reads `clockAheadMs` more
// than ours, which then waits `waitMs` in the window's queue; the sender's
// socket is closed before the window serves when `senderGoes`. Returns how
// often the window's handler ran and whether the sender got an answer.
struct Outcome {
    int handled;
    bool answered;
};

Outcome Deliver(std::int64_t waitMs, std::int64_t clockAheadMs, bool senderGoes) {
    IsolatedNamespace world;
    std::atomic<int> handled{0};
    ReceiverWindow window([&](std::uint32_t) {
        ++handled;
        return std::intptr_t{1};
    });
    EXPECT_TRUE(window.valid());
    ScopedFd dir;
    const sockaddr_un addr = WindowAddress(window.handle(), &dir);
    ScopedFd sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sa_family_t unnamed = AF_UNIX;  // an address of the kernel's choice, for the answer
    EXPECT_EQ(bind(sender.get(), reinterpret_cast<const sockaddr*>(&unnamed), sizeof unnamed), 0);
    const Request request{posix::kRequestMagic, 0xC001, base::MonotonicMs() + clockAheadMs, 1, 0, window.handle()};
    EXPECT_EQ(sendto(sender.get(), &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(sizeof request));
    base::SleepUntil(base::MonotonicMs() + waitMs);
    if (senderGoes) sender.reset();
    std::thread serving([&] { window.Serve(); });
    bool answered = false;
    if (!senderGoes) {
        Reply reply{};
        timeval wait{1, 0};
        setsockopt(sender.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        answered = recv(sender.get(), &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply) &&
                   reply.token == 1 && reply.result == 1;
    } else {
        base::SleepUntil(base::MonotonicMs() + 200);
    }
    window.Stop();
    serving.join();
    return {handled.load(), answered};
}

// A sender that gave up, or went, must not have its command carried out
// late; how long a request waited is the window's to see, whatever the
// sender's clock says (a sender in another time namespace reads another
// monotonic clock).
TEST(WindowTransport, ARequestIsCarriedOutOnlyWhileItsSenderWaits) {
    constexpr std::int64_t kTenMinutes = 600'000;
    const struct {
        const char* what;
        std::int64_t waitMs;
        std::int64_t clockAheadMs;
        bool senderGoes;
        int handled;
    } cases[] = {
        {"fresh, sender waiting", 0, 0, false, 1},
        {"waited a while, sender waiting", 1000, 0, false, 1},
        {"waited a while, sender gone", 1000, 0, true, 0},
        {"older than the limit, though its sender's clock says it is fresh", kWindowAnswerLimitMs + 10,
         kWindowAnswerLimitMs + 10, false, 0},
        {"fresh, the sender's clock ten minutes behind", 0, -kTenMinutes, false, 1},
        {"fresh, the sender's clock ten minutes ahead", 0, kTenMinutes, false, 1},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Deliver(c.waitMs, c.clockAheadMs, c.senderGoes);
        EXPECT_EQ(outcome.handled, c.handled) << c.what;
        if (!c.senderGoes) {
            EXPECT_EQ(outcome.answered, c.handled == 1) << c.what;
        }
    }
}

// The window's rule for how long a request waited: its kernel's stamp of
// the arrival against the wall clock, held to what the window's own clock
// allows when the wall clock was stepped meanwhile.
TEST(WindowTransport, ARequestsAgeIsJudgedByTheWindowsOwnClocks) {
    constexpr std::int64_t kMs = 1'000'000;
    constexpr std::int64_t kNow = 1'800'000'000'000'000'000;  // a wall clock reading, in ns
    const struct {
        const char* what;
        std::int64_t arrivedNs;
        std::int64_t queueBusyMs;
        std::int64_t ageMs;
    } cases[] = {
        {"just arrived", kNow - kMs / 2, 10, 0},
        {"waited 1.5 s", kNow - 1500 * kMs, 60'000, 1500},
        {"waited past the limit", kNow - 7000 * kMs, 60'000, 7000},
        {"wall clock stepped an hour on while it waited", kNow - 3'600'000 * kMs, 40, 40},
        {"wall clock stepped back while it waited", kNow + 10'000 * kMs, 40, 40},
        {"wall clock stepped back, queue empty a moment ago", kNow + 10'000 * kMs, 0, 0},
        {"no stamp", 0, 250, 250},
        {"a stamp that overflows the difference", std::numeric_limits<std::int64_t>::min(), 250, 250},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(posix::QueuedMs(c.arrivedNs, kNow, c.queueBusyMs), c.ageMs) << c.what;
    }
}

// A window that died holding a request gives no answer and no other sign
// on the wire; the sender must find out long before the limit.
TEST(WindowTransport, AWindowThatDiesHoldingARequestIsNotWaitedFor) {
    IsolatedNamespace world;
    ChildProcess dying;
    ASSERT_TRUE(testing::StartRole(dying, "window-that-dies-serving", {}));
    ASSERT_TRUE(dying.WaitForLine(testing::kReadyLine, 10000));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendToWindow(kBroadcast, 0xC001), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWindowAnswerLimitMs / 2));
    EXPECT_EQ(dying.Wait(), 0);
    EXPECT_TRUE(world.Entries().empty()) << "its leftover is removed";
}

// A window that closed just as a sender gave up on it leaves its mark with
// nobody to clear it; the next broadcast does.
TEST(WindowTransport, AMarkOfAWindowThatIsGoneIsRemoved) {
    IsolatedNamespace world;
    ScopedFd dir;
    WindowAddress(FakeWindow::kHandle, &dir);
    ScopedFd(openat(dir.get(), base::posix::HungLeaf(FakeWindow::kHandle).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(world.Entries().size(), 1u);
    SendToWindow(kBroadcast, 0xC001);
    EXPECT_TRUE(world.Entries().empty());
}

// Forks; the child takes the users given (real; effective and saved),
// drops root's groups and its powers with them, and ends with what `body`
// returns.
pid_t ForkAs(uid_t real, uid_t effective, const std::function<int()>& body) {
    pid_t child = fork();
    if (child != 0) return child;
    if (setgroups(0, nullptr) != 0 || setresgid(effective, effective, effective) != 0 ||
        setresuid(real, effective, effective) != 0) {
        _exit(90);
    }
    _exit(body());
}

// Set-user-ID programs: the kernel states a sender's real user on its own,
// while both sides check for the user whose namespace it is. Such a
// program also drops to its real user for a while, and its window must
// still be answered.
TEST(WindowTransport, SetUserIdProgramsTalkToTheirWindows) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
    constexpr uid_t kOwner = 3000, kOther = 3001;
    const struct {
        const char* what;
        uid_t windowReal;
        bool windowDropsForAWhile;
        uid_t senderReal;
    } cases[] = {
        {"a set-user-ID window", kOther, false, kOwner},
        {"a set-user-ID sender", kOwner, false, kOther},
        {"a set-user-ID window, dropped to its real user", kOther, true, kOwner},
    };
    for (const auto& c : cases) {
        IsolatedNamespace world;
        ASSERT_EQ(chown(world.Dir().parent_path().c_str(), kOwner, kOwner), 0);  // the owner's runtime directory
        int handlePipe[2];
        ASSERT_EQ(pipe(handlePipe), 0);
        const pid_t window = ForkAs(c.windowReal, kOwner, [&] {
            ReceiverWindow w([](std::uint32_t) { return std::intptr_t{5}; });
            const WindowHandle handle = w.handle();
            if (write(handlePipe[1], &handle, sizeof handle) != static_cast<ssize_t>(sizeof handle)) return 1;
            if (c.windowDropsForAWhile && seteuid(c.windowReal) != 0) return 2;
            w.Serve();
            return 0;
        });
        close(handlePipe[1]);
        WindowHandle handle = 0;
        ASSERT_EQ(read(handlePipe[0], &handle, sizeof handle), static_cast<ssize_t>(sizeof handle)) << c.what;
        close(handlePipe[0]);
        ASSERT_NE(handle, 0u) << c.what;
        auto start = std::chrono::steady_clock::now();
        const pid_t sender = ForkAs(c.senderReal, kOwner, [&] {
            const Mapping block = Mapping::CreateOrOpen("Block", 1024);  // as a call's round trip sends
            if (!block.valid()) return 2;
            return SendToWindow(handle, 0xC001) == 5 && SendToWindow(kBroadcast, 0xC001) == 5 &&
                           SendToWindow(block, handle, 0xC001) == 5 && SendToWindow(block, kBroadcast, 0xC001) == 5
                       ? 0
                       : 1;
        });
        int status = -1;
        ASSERT_EQ(waitpid(sender, &status, 0), sender);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": a send went unanswered";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWindowAnswerLimitMs / 2))
            << c.what;
        kill(window, SIGKILL);
        waitpid(window, nullptr, 0);
    }
}

// Other threads may go on calling once the main thread has ended.
TEST(WindowTransport, ThreadsSendAfterTheMainThreadHasEnded) {
    IsolatedNamespace world;
    const pid_t child = fork();
    if (child == 0) {
        // Nothing of the main thread's may be needed once it has ended.
        auto* window = new ReceiverWindow([](std::uint32_t) { return std::intptr_t{6}; });
        std::thread([window] { window->Serve(); }).detach();
        std::thread([window] {
            base::SleepUntil(base::MonotonicMs() + 200);  // the main thread has ended by then
            _exit(SendToWindow(window->handle(), 0xC001) == 6 ? 0 : 1);
        }).detach();
        syscall(SYS_exit, 0);  // this thread alone, with nothing unwound
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the send went unanswered";
}

// Stop's own datagram finds no room when the queue is full; Serve must end
// all the same once it has read what is there.
TEST(WindowTransport, StopEndsServeEvenWhenTheQueueIsFull) {
    IsolatedNamespace world;
    ReceiverWindow window([](std::uint32_t) { return std::intptr_t{1}; });
    ASSERT_TRUE(window.valid());
    ScopedFd dir;
    const sockaddr_un addr = WindowAddress(window.handle(), &dir);
    ScopedFd flood(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int queued = 0;
    const char none = 0;
    while (queued < 1000 && sendto(flood.get(), &none, 0, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&addr),
                                   sizeof addr) == 0) {
        ++queued;
    }
    ASSERT_LT(queued, 1000) << "the queue never filled";
    window.Stop();
    auto serving = std::async(std::launch::async, [&] { return window.Serve(); });
    const bool ended = serving.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "Serve went on waiting after Stop";
    if (!ended) window.Stop();  // there is room now: let the thread end
    EXPECT_TRUE(serving.get());
}


// Dead windows' leftovers: sockets bound under window names and closed, as
// windows that were killed leave them.
std::vector<WindowHandle> LeaveDeadWindows(std::size_t count) {
    ScopedFd dir = base::posix::PrivateNamespace::Open().TakeFd();
    std::vector<WindowHandle> left;
    for (std::size_t i = 0; i < count; ++i) {
        const WindowHandle handle = 0x20000000u + static_cast<WindowHandle>(i);
        ScopedFd sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        if (!posix::AddressOf(dir.get(), base::posix::WindowLeaf(handle), &addr) ||
            bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ADD_FAILURE() << "cannot leave dead window " << i << ": " << std::strerror(errno);
            break;
        }
        left.push_back(handle);
    }
    return left;
}

// Descriptors used up by the children and our own CPU time, in ms.
std::int64_t ChildrenCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * std::int64_t{1000} +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// A caller with few descriptors in a namespace full of dead windows' leftovers
// still reaches the live host, cleans every leftover on the way and spends
// little CPU on it; the diagnosis stays a short line all along.
struct FewDescriptors {
    std::size_t leftovers;
    int descriptorLimit;
};

class CrowdedNamespace : public testing::HostTest, public ::testing::WithParamInterface<FewDescriptors> {};

TEST_P(CrowdedNamespace, APingWithFewDescriptorsReachesTheHost) {
    const FewDescriptors c = GetParam();
    ASSERT_EQ(LeaveDeadWindows(c.leftovers).size(), c.leftovers);
    for (const std::string& line : base::WhereLookedLines(base::InspectNamespace(kBlockName, kBlockSize))) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
    }
    for (const std::string& line : base::ReportLines(base::InspectNamespace(kBlockName, kBlockSize))) {
        EXPECT_LT(line.size(), 400u) << line.substr(0, 400);
    }

    const std::int64_t cpuBefore = ChildrenCpuMs();
    ChildProcess pinger;
    ASSERT_TRUE(pinger.Start("/bin/sh", {"-c", "ulimit -n " + std::to_string(c.descriptorLimit) + " && exec \"$0\" \"$@\"",
                                         testing::OwnProgram().string(), "--quenby-child=pinger", "2"}));
    EXPECT_EQ(pinger.ReadLine(30000), std::optional<std::string>("0")) << "the first ping reaches the host";
    EXPECT_EQ(pinger.ReadLine(30000), std::optional<std::string>("0"));
    ASSERT_EQ(pinger.Wait(30000), 0) << pinger.Errors();
    const std::int64_t cpuMs = ChildrenCpuMs() - cpuBefore;
    EXPECT_LT(cpuMs, 2000) << "no busy loop";
    std::printf("%zu leftovers, %d descriptors: the pinger used %lld ms of CPU\n", c.leftovers, c.descriptorLimit,
                static_cast<long long>(cpuMs));
    std::vector<std::string> left = world_.Entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{base::posix::BlockLeaf(kBlockName), base::posix::WindowLeaf(host_->Window())}))
        << "every leftover cleaned by the first call";
}

INSTANTIATE_TEST_SUITE_P(Leftovers, CrowdedNamespace,
                         ::testing::Values(FewDescriptors{600, 64}, FewDescriptors{3000, 16}),
                         [](const ::testing::TestParamInfo<FewDescriptors>& param) {
                             return std::to_string(param.param.leftovers) + "LeftoversAnd" +
                                    std::to_string(param.param.descriptorLimit) + "Descriptors";
                         });



// More windows than a broadcast's sockets serve at once, each a little
// slow: the later ones get their turn as the first answer, and every one
// answers the one broadcast once.
TEST(WindowTransport, WindowsBeyondTheSocketsOfOneTurnAllAnswer) {
    IsolatedNamespace world;
    constexpr int kWindows = 150;
    std::vector<std::atomic<int>> handled(kWindows);
    std::vector<std::unique_ptr<testing::ServedWindow>> windows;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(std::make_unique<testing::ServedWindow>([&handled, i](std::uint32_t) {
            base::SleepUntil(base::MonotonicMs() + 20);
            ++handled[i];
            return std::intptr_t{1};
        }));
        ASSERT_TRUE(windows.back()->valid());
    }
    const SendOutcome sent = SendAndWait(Mapping(), kBroadcast, 0xC001, kWindowAnswerLimitMs);
    EXPECT_EQ(sent.result, 1);
    EXPECT_FALSE(sent.unanswered);
    for (int i = 0; i < kWindows; ++i) EXPECT_EQ(handled[i].load(), 1) << "window " << i;
    const auto entries = world.Entries();
    for (const std::string& entry : entries) {
        std::uint32_t handle = 0;
        EXPECT_FALSE(base::posix::ParseHungLeaf(entry.c_str(), &handle)) << "marked hung: " << entry;
    }
}

// A window whose name was removed under it (a cleaner of old files in /tmp,
// or rm) names itself again, and calls reach it once more.
class RemovedName : public testing::HostTest {};

TEST_F(RemovedName, TheHostNamesItsWindowAgainAndIsReachedOnceMore) {
    ASSERT_EQ(PingCamera(), REMOTE_OK);
    const std::string leaf = base::posix::WindowLeaf(host_->Window());
    for (int round = 0; round < 2; ++round) {  // and again: each new name is kept like the first
        ASSERT_EQ(unlink((world_.Dir() / leaf).c_str()), 0);
        RemoteResult ping = PingCamera();
        const auto removed = std::chrono::steady_clock::now();
        while (ping != REMOTE_OK && std::chrono::steady_clock::now() - removed < std::chrono::seconds(5)) {
            base::SleepUntil(base::MonotonicMs() + 50);
            ping = PingCamera();
        }
        EXPECT_EQ(ping, REMOTE_OK) << "round " << round;
        const auto entries = world_.Entries();
        EXPECT_NE(std::find(entries.begin(), entries.end(), leaf), entries.end()) << "under the same name";
    }
    char dir[QUENBYLIB_PATH_SIZE];
    EXPECT_EQ(GetOutputPath(dir, sizeof dir), REMOTE_OK);
    EXPECT_EQ(dir, pictures_.str());
    host_->Stop();
    EXPECT_TRUE(world_.Entries().empty()) << "its new name goes with it";
}

}  // namespace
}  // namespace quenby::platform
