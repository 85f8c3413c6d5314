// What a call costs, and how that compares with the least the platform can
// do for one round trip. Prints figures; asserts nothing.
#include "lib/QuenbyLib.h"
#include "bench/bench_support.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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

HostProcess* g_host = nullptr;

// The floor: one open, map, unmap and close of a 1024-byte block and one
// request and reply to one window, in raw system calls.
void BM_Floor(benchmark::State& state) {
    std::string window;
    for (const auto& entry : std::filesystem::directory_iterator(g_host->namespaceDir())) {
        if (entry.path().filename().string().rfind("win.", 0) == 0) window = entry.path().string();
    }
    std::string block = g_host->namespaceDir() + "/floor.block";
    int init = open(block.c_str(), O_RDWR | O_CREAT, 0600);
    if (init < 0 || ftruncate(init, 1024) != 0 || window.empty()) {
        state.SkipWithError("no window or block");
        return;
    }
    close(init);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", window.c_str());
    // The window transport's request: magic and a message number the host ignores.
    const std::uint32_t request[2] = {0x51424950u, 0xC000u};
    for (auto _ : state) {
        int fd = open(block.c_str(), O_RDWR);
        void* p = mmap(nullptr, 1024, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        munmap(p, 1024);
        close(fd);
        int sock = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        send(sock, request, sizeof request, MSG_NOSIGNAL);
        std::int64_t reply = 0;
        recv(sock, &reply, sizeof reply, 0);
        close(sock);
        benchmark::DoNotOptimize(reply);
    }
    unlink(block.c_str());
}

template <typename Call>
void RunCall(benchmark::State& state, Call call) {
    for (auto _ : state) {
        RemoteResult r = call();
        if (r != REMOTE_OK) {
            state.SkipWithError("the call failed");
            break;
        }
    }
}

void BM_PingCamera(benchmark::State& s) { RunCall(s, [] { return PingCamera(); }); }
void BM_SetComment(benchmark::State& s) { RunCall(s, [] { return SetComment("benchmark comment"); }); }
void BM_GetOutputPath(benchmark::State& s) {
    char buffer[260];
    RunCall(s, [&] { return GetOutputPath(buffer, sizeof buffer); });
}
void BM_SetShutterAperture(benchmark::State& s) { RunCall(s, [] { return SetShutterAperture(5, -1); }); }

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

double ThreadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// A release whose save takes 10 s: the wait must sleep, not spin.
void MeasureReleaseWait(Figures& f) {
    HostProcess slow({"--save-delay", "10000"});
    char path[260];
    double cpu0 = ThreadCpuMs();
    auto t0 = Clock::now();
    RemoteResult r = ReleaseShutter(60, path, sizeof path);
    f.releaseWallS = std::chrono::duration<double>(Clock::now() - t0).count();
    f.releaseCpuMs = ThreadCpuMs() - cpu0;
    if (r != REMOTE_OK) f.releaseWallS = -1;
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
    {
        HostProcess host;
        if (!host.running()) {
            std::fprintf(stderr, "quenby-host did not start\n");
            return 1;
        }
        g_host = &host;
        for (auto [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
                 {"floor", BM_Floor},
                 {"PingCamera", BM_PingCamera},
                 {"SetComment", BM_SetComment},
                 {"GetOutputPath", BM_GetOutputPath},
                 {"SetShutterAperture", BM_SetShutterAperture}}) {
            benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
        g_host = nullptr;
    }
    {
        HostProcess empty({"--no-camera"});  // a namespace of its own; its one window counts too
        benchmark::RegisterBenchmark("broadcast", BM_Broadcast)
            ->Arg(0)->Arg(9)->Arg(99)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly();
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::ClearRegisteredBenchmarks();
    }
    {
        HostProcess leftovers;
        MeasureLeftovers(figures, leftovers.namespaceDir());
    }
    MeasureReleaseWait(figures);
    if (!quick) MeasureWebcamSchedule(figures);

    auto median = [&](const std::string& name) {
        auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? -1.0 : it->second;
    };
    double floor = median("floor");
    std::printf("\n%-34s %12s %10s %8s\n", "measure", "median", "x floor", "goal");
    std::printf("%-34s %9.1f us %10s %8s\n", "floor (raw block + 1 round trip)", floor, "1.00", "");
    for (auto [name, goal] : std::vector<std::pair<const char*, const char*>>{
             {"PingCamera", "<= 2"}, {"SetComment", "<= 4"}, {"GetOutputPath", "<= 4"}, {"SetShutterAperture", "<= 4"}}) {
        double m = median(name);
        std::printf("%-34s %9.1f us %10.2f %8s\n", name, m, m / floor, goal);
    }
    for (int windows : {1, 10, 100}) {
        double m = median("broadcast/" + std::to_string(windows - 1));
        std::printf("%-34s %9.1f us %7.1f us/window\n", ("broadcast, " + std::to_string(windows) + " live windows").c_str(),
                    m, m / windows);
    }
    std::printf("%-34s %9.1f ms  (cleans them; %d entries left)\n", "broadcast over 100 dead leftovers",
                figures.firstOverLeftoversMs, figures.leftoversAfter);
    std::printf("%-34s %9.1f us\n", "next broadcast, leftovers gone", figures.nextUs);
    std::printf("%-34s %9.1f ms CPU over %.1f s  (goal < 20 ms)\n", "release waiting 10 s for the save",
                figures.releaseCpuMs, figures.releaseWallS);
    if (!quick) {
        std::printf("%-34s %9.0f ms over %d shots  (goal < 1000 ms)\n", "webcam -w 10 -i 2, worst lateness",
                    figures.worstLatenessMs, figures.shotsSeen);
    }
    return 0;
}
