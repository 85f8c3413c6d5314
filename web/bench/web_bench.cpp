// quenby-web's costs over the library, against the host simulator run
// in-process: what HTTP adds to a shoot, how fast a new picture reaches
// 1,000 event streams, and a normal client's status while 5,000 idle and
// 500 slowloris connections are held (with the memory an idle one costs).
// Figures only; nothing is asserted.
#include "host/host_simulator.h"
#include "common/library_camera.h"
#include "web/server.h"

#include "tests/support/http_client.h"
#include "tests/support/raw_connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps fractions of a millisecond, which the small overheads measured here depend on.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The library itself, with the time each release took and when it ended.
class TimedCamera final : public quenby::common::RemoteCamera {
public:
    RemoteResult Ping() override { return camera_.Ping(); }
    RemoteResult ReleaseShutter(int32_t timeout, char* buffer, int32_t length) override {
        auto start = Clock::now();
        RemoteResult result = camera_.ReleaseShutter(timeout, buffer, length);
        auto end = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        took_ = end - start;
        ended_ = end;
        return result;
    }
    RemoteResult SetShutterAperture(int32_t s, int32_t a) override { return camera_.SetShutterAperture(s, a); }
    RemoteResult SetComment(const char* c) override { return camera_.SetComment(c); }
    RemoteResult SetOutputPath(const char* p) override { return camera_.SetOutputPath(p); }
    RemoteResult GetOutputPath(char* b, int32_t l) override { return camera_.GetOutputPath(b, l); }
    RemoteResult SetZoomPosition(int32_t p) override { return camera_.SetZoomPosition(p); }
    Clock::duration Took() {
        std::lock_guard<std::mutex> lock(mutex_);
        return took_;
    }
    Clock::time_point Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }

private:
    quenby::common::LibraryCamera camera_{quenby::common::CallsButZoom()};
    std::mutex mutex_;
    Clock::duration took_{};
    Clock::time_point ended_{};
};

// Sorts its own copy, so the caller's order stays. The index is cut down to a whole number: for 20
// values, 0.9 gives 17.1 and so the 18th smallest, and 1.0 gives the largest. The values must not
// be empty, since size() - 1 would wrap.
double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

long ResidentKb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1) break;
    }
    std::fclose(status);
    return kb;
}

// A status asked for on a new connection each time, while `idle` silent
// connections and `slow` trickling ones are held open.
void HeldConnections(quenby::common::RemoteCamera& camera, int idle, int slow) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(2 * (idle + slow) + 256)) {
        std::printf("web held: skipped, %llu descriptors are too few\n", static_cast<unsigned long long>(limit.rlim_cur));
        return;
    }
    quenby::web::ServerSettings settings;
    settings.port = 0;
    settings.maxConnections = static_cast<std::size_t>(idle + slow) + 64;
    settings.maxPerClient = settings.maxConnections;
    settings.idleSeconds = 120;  // held for the whole measurement
    settings.pingIntervalMs = 60000;
    quenby::web::Server server(settings, camera);
    std::string error;
    if (!server.Start(&error)) {
        std::printf("web held: %s\n", error.c_str());
        return;
    }
    const std::string path = "/api/status";
    auto statusTimes = [&](int count) {
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            quenby::testing::HttpClient client("127.0.0.1", server.Port());
            client.set_read_timeout(30, 0);
            auto start = Clock::now();
            auto result = client.Get(path);
            if (result && result->status == 200) times.push_back(Ms(Clock::now() - start));
        }
        return times;
    };
    statusTimes(50);  // warm
    std::vector<double> quiet = statusTimes(500);
    long before = ResidentKb();
    std::vector<quenby::testing::RawConnection> held;
    held.reserve(static_cast<std::size_t>(idle + slow));
    for (int i = 0; i < idle; ++i) held.emplace_back(server.Port());
    while (server.Connections() < static_cast<std::size_t>(idle)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    long after = ResidentKb();
    for (int i = 0; i < slow; ++i) {
        held.emplace_back(server.Port());
        held.back().Send("GET /api/status HTTP/1.1\r\nX-Slow: ");
    }
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        while (trickling) {
            for (std::size_t i = static_cast<std::size_t>(idle); i < held.size() && trickling; ++i) held[i].Send("s");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::vector<double> loaded = statusTimes(500);
    std::size_t open = server.Connections();
    trickling = false;
    trickler.join();
    if (quiet.empty() || loaded.empty()) {
        std::printf("web held: the status was not answered\n");
        return;
    }
    std::printf("web held: GET /api/status on a new connection: p50 %.2f ms, p99 %.2f ms alone; "
                "p50 %.2f ms, p99 %.2f ms with %d idle and %d slowloris connections held (%zu open, %zu of 500 answered)\n",
                Percentile(quiet, 0.5), Percentile(quiet, 0.99), Percentile(loaded, 0.5), Percentile(loaded, 0.99), idle,
                slow, open, loaded.size());
    std::printf("web held: an idle connection costs %.2f kB of the server's memory (%ld kB for %d)\n",
                static_cast<double>(after - before) / idle, after - before, idle);
    held.clear();
    server.Stop();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int shots = argc > 1 ? std::atoi(argv[1]) : 20;
    int streams = argc > 2 ? std::atoi(argv[2]) : 1000;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quenby-web-bench-" + std::to_string(::getpid()));
    std::filesystem::path runtime = dir / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    quenby::host::HostSimulator host(dir.string());
    quenby::host::ReleaseScript quick;
    quick.delayMs = 10;
    host.SetRelease(quick);
    host.SetRecording(false);
    std::string error;
    if (!host.Start(&error)) {
        std::fprintf(stderr, "web-bench: cannot start the host: %s\n", error.c_str());
        return 1;
    }
    TimedCamera camera;
    quenby::web::ServerSettings settings;
    settings.port = 0;
    settings.maxConnections = static_cast<std::size_t>(streams) + 64;
    settings.maxStreams = static_cast<std::size_t>(streams) + 8;
    settings.pingIntervalMs = 60000;  // no state looks in between
    quenby::web::Server server(settings, camera);
    if (!server.Start(&error)) {
        std::fprintf(stderr, "web-bench: %s\n", error.c_str());
        return 1;
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port());

    // ---- shoot over HTTP minus the library call ----
    quenby::testing::HttpClient client("127.0.0.1", server.Port());
    client.set_read_timeout(90, 0);
    std::vector<double> overhead, total;
    for (int i = 0; i < shots; ++i) {
        auto start = Clock::now();
        auto result = client.Post("/api/shoot", {{"Origin", origin}}, "{}", "application/json");
        auto took = Clock::now() - start;
        if (!result || result->status != 200) {
            std::fprintf(stderr, "web-bench: a shoot failed\n");
            return 1;
        }
        overhead.push_back(Ms(took - camera.Took()));
        total.push_back(Ms(took));
    }
    std::printf("web shoot: %d shots over HTTP, %.1f ms each (median); HTTP and the worker add %.2f ms median, "
                "%.2f ms at the 90th percentile, %.2f ms at the 99th, %.2f ms worst (goal: under 5 ms)\n",
                shots, Percentile(total, 0.5), Percentile(overhead, 0.5), Percentile(overhead, 0.9),
                Percentile(overhead, 0.99), Percentile(overhead, 1.0));

    // ---- a new picture reaching every event stream ----
    struct Reader {
        std::unique_ptr<quenby::testing::HttpClient> client;
        std::thread thread;
        std::atomic<bool> open{false};
        std::atomic<bool> stop{false};
        std::mutex mutex;
        std::vector<Clock::time_point> pictures;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    for (int i = 0; i < streams; ++i) {
        auto reader = std::make_unique<Reader>();
        reader->client = std::make_unique<quenby::testing::HttpClient>("127.0.0.1", server.Port());
        reader->client->set_read_timeout(120, 0);
        Reader* r = reader.get();
        reader->thread = std::thread([r] {
            r->client->Get("/api/events", [r](const char* data, std::size_t length) {
                std::string text(data, length);
                r->open = true;
                if (text.find("event: picture") != std::string::npos) {
                    std::lock_guard<std::mutex> lock(r->mutex);
                    r->pictures.push_back(Clock::now());
                }
                return !r->stop.load();
            });
        });
        readers.push_back(std::move(reader));
    }
    while (server.Streams() < static_cast<std::size_t>(streams)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int rounds = 5;
    std::vector<double> worst, median;
    for (int round = 0; round < rounds; ++round) {
        auto result = client.Post("/api/shoot", {{"Origin", origin}}, "{}", "application/json");
        if (!result || result->status != 200) return 1;
        Clock::time_point saved = camera.Ended();
        auto until = Clock::now() + std::chrono::seconds(10);
        std::vector<double> delays;
        for (;;) {
            delays.clear();
            for (auto& reader : readers) {
                std::lock_guard<std::mutex> lock(reader->mutex);
                if (reader->pictures.size() > static_cast<std::size_t>(round)) {
                    delays.push_back(Ms(reader->pictures[round] - saved));
                }
            }
            if (delays.size() == readers.size() || Clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (delays.size() != readers.size()) {
            std::printf("web events: only %zu of %d streams got the picture within 10 s\n", delays.size(), streams);
            break;
        }
        worst.push_back(Percentile(delays, 1.0));
        median.push_back(Percentile(delays, 0.5));
    }
    if (!worst.empty()) {
        std::printf("web events: a new picture reached all %d streams within %.2f ms (worst of %zu rounds; "
                    "median stream %.2f ms) of the release's end (goal: all within 50 ms)\n",
                    streams, *std::max_element(worst.begin(), worst.end()), worst.size(), Percentile(median, 0.5));
    }
    for (auto& reader : readers) {
        reader->stop = true;
        reader->client->stop();
    }
    server.Stop();
    for (auto& reader : readers) reader->thread.join();
    HeldConnections(camera, 5000, 500);
    host.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
