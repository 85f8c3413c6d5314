// What a call costs, and how that compares with the least the platform can
// do for one round trip. Prints figures; asserts nothing.
#include "lib/QuenbyLib.h"
#include "bench/bench_support.h"
#include "lib/host_protocol.h"
#include "base/clock.h"
#include "platform/platform.h"
#include "base/private_namespace.h"
#include "platform/posix/window_wire.h"
#include "tests/support/environment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quenby::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The floor: one open, map, unmap and close of a 1024-byte block and one
// request and reply to one window, in raw system calls.
struct Floor {
    std::string block;
    sockaddr_un addr{};
    std::uint32_t handle = 0;
    bool ready = false;

    explicit Floor(const std::string& nsDir) {
        std::string window;
        for (const auto& entry : std::filesystem::directory_iterator(nsDir)) {
            if (base::posix::ParseWindowLeaf(entry.path().filename().c_str(), &handle)) window = entry.path().string();
        }
        block = nsDir + "/floor.block";
        int init = open(block.c_str(), O_RDWR | O_CREAT, 0600);
        ready = init >= 0 && ftruncate(init, 1024) == 0 && !window.empty();
        if (init >= 0) close(init);
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", window.c_str());
    }
    ~Floor() { unlink(block.c_str()); }

    void Once() const {
        // The window transport's request, with a message number the host ignores.
        const platform::posix::Request request{platform::posix::kRequestMagic, 0xC000u, base::MonotonicMs(), 1, 0,
                                               handle};
        int fd = open(block.c_str(), O_RDWR);
        void* p = mmap(nullptr, 1024, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        munmap(p, 1024);
        close(fd);
        // A datagram there and one back to an address the kernel picks.
        int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
        const sa_family_t unnamed = AF_UNIX;
        bind(sock, reinterpret_cast<const sockaddr*>(&unnamed), sizeof unnamed);
        sendto(sock, &request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        platform::posix::Reply reply{};
        recv(sock, &reply, sizeof reply, 0);
        close(sock);
        benchmark::DoNotOptimize(reply);
    }
};

// A cost against a base (a call against the floor, say), measured as pairs
// of short blocks taken one right after the other, so that a machine whose
// load changes during the run changes both alike; the ratio is the median
// of the blocks' ratios. `before` runs ahead of each block, untimed, with
// true ahead of the base's and false ahead of the call's.
struct Paired {
    double floorUs = 0;
    double callUs = 0;
    double ratio = 0;
};

template <typename Base, typename Call, typename Before>
Paired MeasurePaired(Base base, Call call, Before before) {
    constexpr int kBlocks = 60;
    constexpr int kPerBlock = 40;
    std::vector<double> floors, calls, ratios;
    for (int b = 0; b < kBlocks; ++b) {
        before(true);
        auto t0 = Clock::now();
        for (int i = 0; i < kPerBlock; ++i) base();
        auto t1 = Clock::now();
        before(false);
        auto t1b = Clock::now();
        for (int i = 0; i < kPerBlock; ++i) call();
        auto t2 = Clock::now();
        double f = std::chrono::duration<double, std::micro>(t1 - t0).count() / kPerBlock;
        double c = std::chrono::duration<double, std::micro>(t2 - t1b).count() / kPerBlock;
        floors.push_back(f);
        calls.push_back(c);
        ratios.push_back(c / f);
    }
    auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median(floors), median(calls), median(ratios)};
}

template <typename Base, typename Call>
Paired MeasurePaired(Base base, Call call) {
    return MeasurePaired(base, call, [](bool) {});
}

// ---- broadcast against many receivers, in a namespace of its own ----------

class Receivers {
public:
    explicit Receivers(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                platform::ReceiverWindow window([](std::uint32_t) { return std::intptr_t{1}; });
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    windows_.push_back(&window);
                }
                window.Serve();
            });
        }
        while (true) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (static_cast<int>(windows_.size()) == count) break;
        }
    }
    ~Receivers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto* w : windows_) w->Stop();
        }
        for (auto& t : threads_) t.join();
    }

private:
    std::mutex mutex_;
    std::vector<platform::ReceiverWindow*> windows_;
    std::vector<std::thread> threads_;
};

// A broadcast to 100 windows against one to a single window, paired as the
// calls are. Each runs in a namespace of its own, with quenby-host's window
// in both and 99 more beside it in one; a send finds its namespace afresh
// from XDG_RUNTIME_DIR, which is switched between the blocks.
Paired MeasureBroadcastPaired() {
    HostProcess one({"--no-camera"});
    HostProcess many({"--no-camera"});  // the namespace of this process from now on
    Receivers receivers(99);
    if (!one.running() || !many.running()) return {};
    auto broadcast = [] { return platform::SendToWindow(platform::kBroadcast, 0xC000); };
    Paired paired = MeasurePaired(broadcast, broadcast, [&](bool base) {
        testing::SetEnv("XDG_RUNTIME_DIR", (base ? one : many).runtimeDir().c_str());
    });
    return paired;
}

// A reference for what a broadcast costs on this machine, to set beside
// ours: windows made of bare datagram sockets on threads of the benchmark's
// own, which answer at once and check nothing; a broadcast writes every
// request before it reads any answer, eight windows' answers to a socket
// of its own (a socket's queue holds few), all in raw system calls.
class BareWindows {
public:
    static constexpr std::size_t kPerSocket = 8;

    BareWindows(const std::string& dir, int count) {
        for (int i = 0; i < count; ++i) {
            Bare bare;
            bare.addr.sun_family = AF_UNIX;
            std::snprintf(bare.addr.sun_path, sizeof bare.addr.sun_path, "%s/bare.%d", dir.c_str(), i);
            bare.sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (bare.sock < 0 || bind(bare.sock, reinterpret_cast<const sockaddr*>(&bare.addr), sizeof bare.addr) != 0) {
                ready_ = false;
            }
            windows_.push_back(bare);
        }
        if (!ready_) return;  // measured only whole
        for (const Bare& bare : windows_) threads_.emplace_back([sock = bare.sock] { Serve(sock); });
    }
    ~BareWindows() {
        for (const Bare& bare : windows_) shutdown(bare.sock, SHUT_RD);  // ends a waiting receive
        for (auto& t : threads_) t.join();
        for (const Bare& bare : windows_) {
            close(bare.sock);
            unlink(bare.addr.sun_path);
        }
    }
    bool ready() const { return ready_; }

    void Broadcast() const {
        const std::size_t count = windows_.size();
        std::vector<int> socks;
        const platform::posix::Request request{};
        const sa_family_t unnamed = AF_UNIX;
        for (std::size_t first = 0; first < count; first += kPerSocket) {
            const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            bind(sock, reinterpret_cast<const sockaddr*>(&unnamed), sizeof unnamed);
            socks.push_back(sock);
            mmsghdr messages[kPerSocket];
            iovec parts[kPerSocket];
            unsigned n = 0;
            for (std::size_t i = first; i < std::min(count, first + kPerSocket); ++i, ++n) {
                parts[n] = {const_cast<platform::posix::Request*>(&request), sizeof request};
                messages[n] = mmsghdr{};
                messages[n].msg_hdr.msg_name = const_cast<sockaddr_un*>(&windows_[i].addr);
                messages[n].msg_hdr.msg_namelen = sizeof(sockaddr_un);
                messages[n].msg_hdr.msg_iov = &parts[n];
                messages[n].msg_hdr.msg_iovlen = 1;
            }
            sendmmsg(sock, messages, n, MSG_NOSIGNAL);
        }
        std::vector<pollfd> fds;
        for (int sock : socks) fds.push_back({sock, POLLIN, 0});
        std::size_t answered = 0;
        while (answered < count && poll(fds.data(), fds.size(), 1000) > 0) {
            for (const pollfd& p : fds) {
                if (p.revents == 0) continue;
                platform::posix::Reply replies[kPerSocket];
                mmsghdr messages[kPerSocket];
                iovec parts[kPerSocket];
                for (std::size_t i = 0; i < kPerSocket; ++i) {
                    parts[i] = {&replies[i], sizeof replies[i]};
                    messages[i] = mmsghdr{};
                    messages[i].msg_hdr.msg_iov = &parts[i];
                    messages[i].msg_hdr.msg_iovlen = 1;
                }
                const int n = recvmmsg(p.fd, messages, kPerSocket, MSG_DONTWAIT, nullptr);
                if (n > 0) answered += static_cast<std::size_t>(n);
            }
        }
        for (int sock : socks) close(sock);
    }

private:
    struct Bare {
        int sock = -1;
        sockaddr_un addr{};
    };

    static void Serve(int sock) {
        platform::posix::Request request{};
        for (;;) {
            sockaddr_un from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(sock, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n == 0 || (n < 0 && errno != EINTR)) return;  // shut down
            if (n != static_cast<ssize_t>(sizeof request)) continue;
            const platform::posix::Reply reply{};
            sendto(sock, &reply, sizeof reply, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&from), length);
        }
    }

    std::vector<Bare> windows_;
    std::vector<std::thread> threads_;
    bool ready_ = true;
};

Paired MeasureBareBroadcastPaired() {
    char dir[] = "/tmp/quenby-bare-XXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    Paired paired;
    {
        BareWindows one(dir, 1);
        const std::string many = std::string(dir) + "/many";
        mkdir(many.c_str(), 0700);
        BareWindows hundred(many, 100);
        if (one.ready() && hundred.ready()) {
            paired = MeasurePaired([&] { one.Broadcast(); }, [&] { hundred.Broadcast(); });
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return paired;
}

void BM_Broadcast(benchmark::State& state) {
    Receivers receivers(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::SendToWindow(platform::kBroadcast, 0xC000));
    state.counters["windows"] = static_cast<double>(state.range(0));
}

struct Figures {
    double firstOverLeftoversMs = 0;
    double nextUs = 0;
    int leftoversAfter = -1;
    double releaseCpuMs = 0;
    double releaseWallS = 0;
    double worstLatenessMs = -1;
    int shotsSeen = 0;
    double hostAloneUs = 0;
    double hungFirstMs = 0;
    double hungNextUs = 0;
};

// 100 dead windows' files: the first broadcast cleans them, later ones pay nothing.
void MeasureLeftovers(Figures& f, const std::string& nsDir) {
    for (int i = 0; i < 100; ++i) {
        pid_t child = fork();
        if (child == 0) {
            platform::ReceiverWindow window([](std::uint32_t) { return std::intptr_t{1}; });
            _exit(window.valid() ? 0 : 1);
        }
        waitpid(child, nullptr, 0);
    }
    auto t0 = Clock::now();
    platform::SendToWindow(platform::kBroadcast, 0xC000);
    auto t1 = Clock::now();
    const int rounds = 1000;
    for (int i = 0; i < rounds; ++i) platform::SendToWindow(platform::kBroadcast, 0xC000);
    auto t2 = Clock::now();
    f.firstOverLeftoversMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
    f.nextUs = std::chrono::duration<double, std::micro>(t2 - t1).count() / rounds;
    f.leftoversAfter = DirectoryEntries(nsDir);
}

double BroadcastUs(int rounds) {
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) platform::SendToWindow(platform::kBroadcast, 0xC000);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
}

// A window nobody serves beside the host (a host stopped with Ctrl+Z, say):
// the first broadcast waits for it once, later ones skip it at once.
void MeasureHungNeighbour(Figures& f) {
    f.hostAloneUs = BroadcastUs(500);
    platform::ReceiverWindow stalled([](std::uint32_t) { return std::intptr_t{1}; });
    auto t0 = Clock::now();
    platform::SendToWindow(platform::kBroadcast, 0xC000);
    f.hungFirstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    f.hungNextUs = BroadcastUs(500);
}

double ThreadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// A release whose save takes 10 s: the wait must sleep, not spin.
void MeasureReleaseWait(Figures& f) {
    HostProcess slow({"--save-delay", "10000"});
    char path[QUENBYLIB_PATH_SIZE];
    double cpu0 = ThreadCpuMs();
    auto t0 = Clock::now();
    RemoteResult r = ReleaseShutter(60, path, sizeof path);
    f.releaseWallS = std::chrono::duration<double>(Clock::now() - t0).count();
    f.releaseCpuMs = ThreadCpuMs() - cpu0;
    if (r != REMOTE_OK) f.releaseWallS = -1;
}

// Callers together: `processes` processes release `shots` times each at
// once. Every success must name a picture of its own that exists; the rest
// must be busy (the call lock's wait ran out); the host's pictures must be
// exactly the successes.
struct Together {
    int ok = 0;
    int busy = 0;
    int wrong = 0;
    int pictures = 0;
};

Together MeasureCallersTogether(int processes, int shots) {
    HostProcess host({"--save-delay", "20"});
    Together t;
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        int fds[2];
        if (pipe(fds) != 0) break;
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            for (int i = 0; i < shots; ++i) {
                char path[QUENBYLIB_PATH_SIZE] = {};
                RemoteResult r = ReleaseShutter(60, path, sizeof path);
                std::string line = std::to_string(r) + " " + (r == REMOTE_OK ? path : "") + "\n";
                if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
            }
            _exit(0);
        }
        close(fds[1]);
        pipes.push_back(fds[0]);
        children.push_back(child);
    }
    std::vector<std::string> paths;
    for (int fd : pipes) {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
        close(fd);
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            std::string line = text.substr(at, end - at);
            int r = std::atoi(line.c_str());
            std::string path = line.substr(line.find(' ') + 1);
            if (r == REMOTE_OK && std::filesystem::is_regular_file(path) &&
                std::find(paths.begin(), paths.end(), path) == paths.end()) {
                ++t.ok;
                paths.push_back(path);
            } else if (r == REMOTE_BUSY) {
                ++t.busy;
            } else {
                ++t.wrong;
            }
        }
    }
    for (pid_t child : children) {
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++t.wrong;
    }
    // A caller that said nothing of a release lost it: that is wrong too.
    t.wrong += std::max(0, processes * shots - (t.ok + t.busy + t.wrong));
    t.pictures = DirectoryEntries(host.pictureDir());
    return t;
}

// QuenbyTest -w 10 -i 2 against a host whose save takes 300 ms: when each
// "Taking shot" line arrives, against start + k x 2 s.
void MeasureWebcamSchedule(Figures& f) {
    HostProcess host({"--save-delay", "300"});
    testing::ChildProcess quenby;
    testing::ProgramOptions options;
    options.workingDir = host.pictureDir();
    if (!quenby.Start(QUENBYTEST_PATH, {"-w", "10", "-i", "2"}, options)) return;
    Clock::time_point start;
    while (std::optional<std::string> line = quenby.ReadLine(testing::ChildProcess::kForever)) {
        if (line->find("Taking shot number: ") != std::string::npos) {
            auto now = Clock::now();
            if (f.shotsSeen == 0) start = now;
            auto ideal = start + std::chrono::seconds(2 * f.shotsSeen);
            f.worstLatenessMs =
                std::max(f.worstLatenessMs, std::chrono::duration<double, std::milli>(now - ideal).count());
            ++f.shotsSeen;
        }
    }
    quenby.Wait();
}

}  // namespace
}  // namespace quenby::bench

int main(int argc, char** argv) {
    using namespace quenby::bench;
    int status = 0;
    if (quenby::testing::RunAsInterruptHelper(argc, argv, &status)) return status;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    }
    benchmark::Initialize(&argc, argv);

    Figures figures;
    MedianReporter reporter;
    std::vector<std::pair<std::string, Paired>> paired;
    Paired lockPaired;
    Paired lockInCall;
    {
        HostProcess host;
        Floor floor(host.namespaceDir());
        if (!host.running() || !floor.ready) {
            std::fprintf(stderr, "quenby-host did not start\n");
            return 1;
        }
        char buffer[QUENBYLIB_PATH_SIZE];
        auto bare = [&] { floor.Once(); };
        paired.emplace_back("PingCamera", MeasurePaired(bare, [] { return PingCamera(); }));
        paired.emplace_back("SetComment", MeasurePaired(bare, [] { return SetComment("benchmark comment"); }));
        paired.emplace_back("GetOutputPath",
                            MeasurePaired(bare, [&] { return GetOutputPath(buffer, sizeof buffer); }));
        paired.emplace_back("SetShutterAperture", MeasurePaired(bare, [] { return SetShutterAperture(5, -1); }));
        // What the call lock adds to every call, uncontended: the floor
        // with and without it, as pairs.
        lockPaired = MeasurePaired(bare, [&] {
            auto lock = quenby::platform::NamedLock::AcquireCallLock(quenby::kCallLockName, QUENBYLIB_LOCK_WAIT_MS);
            benchmark::DoNotOptimize(lock);
            floor.Once();
        });
        // What it adds to a call, whose block is then looked up through
        // the lock: a block opened alone against the lock and a block
        // opened within it.
        using quenby::platform::Mapping;
        using quenby::platform::NamedLock;
        using quenby::platform::View;
        lockInCall = MeasurePaired(
            [] {
                Mapping block = Mapping::CreateOrOpen(quenby::kBlockName, quenby::kBlockSize);
                benchmark::DoNotOptimize(View::Map(block));
            },
            [] {
                NamedLock lock = NamedLock::AcquireCallLock(quenby::kCallLockName, QUENBYLIB_LOCK_WAIT_MS);
                Mapping block = Mapping::CreateOrOpen(quenby::kBlockName, quenby::kBlockSize, &lock);
                benchmark::DoNotOptimize(View::Map(block));
            });
        if (PingCamera() != REMOTE_OK) {
            std::fprintf(stderr, "the host stopped answering during the run\n");
            return 1;
        }
    }
    {
        HostProcess empty({"--no-camera"});  // a namespace of its own; its one window counts too
        benchmark::RegisterBenchmark("broadcast", BM_Broadcast)
            ->Arg(0)->Arg(9)->Arg(99)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }
    const Paired broadcastPaired = MeasureBroadcastPaired();
    const Paired bareBroadcast = MeasureBareBroadcastPaired();
    {
        HostProcess leftovers;
        MeasureLeftovers(figures, leftovers.namespaceDir());
    }
    {
        HostProcess host;
        MeasureHungNeighbour(figures);
    }
    MeasureReleaseWait(figures);
    constexpr int kProcesses = 4, kShots = 3;
    const Together together = MeasureCallersTogether(kProcesses, kShots);
    if (!quick) MeasureWebcamSchedule(figures);

    auto median = [&](const std::string& name) {
        auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? -1.0 : it->second;
    };
    std::printf("\n%-34s %12s %10s %8s\n", "measure", "median", "x floor", "goal");
    for (const auto& [name, p] : paired) {
        std::printf("%-34s %9.1f us %10.2f %8s   (floor beside it %.1f us)\n", name.c_str(), p.callUs, p.ratio,
                    name == "PingCamera" ? "<= 2" : "<= 4", p.floorUs);
    }
    std::printf("%-34s %9.1f us %10.2f %8s   (the floor alone beside it %.1f us; goal: a few us)\n",
                "call lock, uncontended, + floor", lockPaired.callUs, lockPaired.ratio, "", lockPaired.floorUs);
    std::printf("%-34s %9.1f us\n", "call lock alone (the difference)", lockPaired.callUs - lockPaired.floorUs);
    std::printf("%-34s %9.1f us             (a block opened within it %.1f us, alone %.1f us; goal: a few us)\n",
                "call lock, what a call pays", lockInCall.callUs - lockInCall.floorUs, lockInCall.callUs,
                lockInCall.floorUs);
    std::printf("%-34s %3d ok, %d busy, %d wrong; %d pictures saved  (goal: 0 wrong, pictures = ok)\n",
                ("callers together, " + std::to_string(kProcesses) + " processes x " + std::to_string(kShots)).c_str(),
                together.ok, together.busy, together.wrong, together.pictures);
    const double one = median("broadcast/0");
    for (int windows : {1, 10, 100}) {
        double m = median("broadcast/" + std::to_string(windows - 1));
        std::printf("%-34s %9.1f us %7.1f x one window\n",
                    ("broadcast, " + std::to_string(windows) + " live windows").c_str(), m, m / one);
    }
    std::printf("%-34s %9.1f us %7.1f x one window  (goal <= 20 x; one window beside it %.1f us)\n",
                "broadcast, 100 windows, paired", broadcastPaired.callUs, broadcastPaired.ratio,
                broadcastPaired.floorUs);
    if (bareBroadcast.ratio > 0 && broadcastPaired.ratio > 0) {
        std::printf("%-34s %9.1f us %7.1f x one window  (bare sockets, no checks; one window beside it %.1f us)\n",
                    "broadcast reference, 100 windows", bareBroadcast.callUs, bareBroadcast.ratio,
                    bareBroadcast.floorUs);
        const double oursPerWindow = (broadcastPaired.callUs - broadcastPaired.floorUs) / 99;
        const double barePerWindow = (bareBroadcast.callUs - bareBroadcast.floorUs) / 99;
        std::printf("%-34s %9.1f us %7.2f x the reference's %.1f us\n", "broadcast, each window added",
                    oursPerWindow, oursPerWindow / barePerWindow, barePerWindow);
    } else {
        std::printf("%-34s  not measured: its windows could not be set up\n", "broadcast reference, 100 windows");
    }
    std::printf("%-34s %9.1f ms  (cleans them; %d entries left)\n", "broadcast over 100 dead leftovers",
                figures.firstOverLeftoversMs, figures.leftoversAfter);
    std::printf("%-34s %9.1f us\n", "next broadcast, leftovers gone", figures.nextUs);
    std::printf("%-34s %9.1f ms  (goal <= one limit, %d ms)\n", "hung window beside the host, first",
                figures.hungFirstMs, quenby::platform::kWindowAnswerLimitMs);
    std::printf("%-34s %9.1f us  (host alone %.1f us; goal: as without it)\n", "hung window beside the host, next",
                figures.hungNextUs, figures.hostAloneUs);
    std::printf("%-34s %9.1f ms CPU over %.1f s  (goal < 20 ms)\n", "release waiting 10 s for the save",
                figures.releaseCpuMs, figures.releaseWallS);
    if (!quick) {
        std::printf("%-34s %9.0f ms over %d shots  (goal < 1000 ms)\n", "webcam -w 10 -i 2, worst lateness",
                    figures.worstLatenessMs, figures.shotsSeen);
    }
    return 0;
}
