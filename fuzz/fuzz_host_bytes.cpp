// A host that writes arbitrary bytes into the block when it answers and
// while a release waits. Every call must still return one of its own codes
// and touch no memory it should not.
#include "lib/QuenbyLib.h"
#include "lib/camera_api.h"
#include "lib/host_protocol.h"
#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace quenby;

// The fuzzer's world: one namespace, the block held, one chaos window.
struct ChaosHost {
    ChaosHost() {
        char dir[] = "/tmp/quenby-fuzz-XXXXXX";
        if (mkdtemp(dir) != nullptr) setenv("XDG_RUNTIME_DIR", dir, 1);
        messageId = platform::RegisterMessage(kMessageName);
        mapping = platform::Mapping::CreateOrOpen(kBlockName, kBlockSize);
        view = platform::View::Map(mapping);
        thread = std::thread([this] {
            platform::ReceiverWindow window([this](std::uint32_t message) -> std::intptr_t {
                if (message != messageId) return 0;
                std::lock_guard<std::mutex> lock(mutex);
                return Scribble();
            });
            {
                std::lock_guard<std::mutex> lock(mutex);
                ready = window.valid();
                done = true;
            }
            started.notify_all();
            if (window.valid()) window.Serve();
        });
        thread.detach();  // serves until the fuzzer exits
        std::unique_lock<std::mutex> lock(mutex);
        started.wait(lock, [this] { return done; });
        std::atexit([] {
            if (const char* world = std::getenv("XDG_RUNTIME_DIR")) {
                std::error_code ec;
                std::filesystem::remove_all(world, ec);
            }
        });
    }

    // Overwrites part of the block with the next input bytes; the send's
    // result comes from the input as well.
    std::intptr_t Scribble() {
        if (input.empty() || !view) return 1;
        std::uint8_t head = input[cursor++ % input.size()];
        std::size_t offset = (head * 7u) % kBlockSize;
        std::size_t count = std::min<std::size_t>(input.size(), kBlockSize - offset);
        for (std::size_t i = 0; i < count; ++i) view.data()[offset + i] = input[(cursor + i) % input.size()];
        cursor += count;
        return (head & 3) == 0 ? 0 : 1;
    }

    std::uint32_t messageId = 0;
    platform::Mapping mapping;
    platform::View view;
    std::mutex mutex;
    std::condition_variable started;
    bool ready = false;
    bool done = false;
    std::vector<std::uint8_t> input;
    std::size_t cursor = 0;
    std::thread thread;
};

ChaosHost& Host() {
    static ChaosHost* host = new ChaosHost;  // lives as long as the fuzzer
    return *host;
}

// The release wait's clock: each sleep is a moment for the host to scribble.
class ScribblingClock final : public base::Clock {
public:
    std::int64_t MonotonicMs() override { return ms; }
    void SleepUntil(std::int64_t deadlineMs) override {
        ms = deadlineMs;
        std::lock_guard<std::mutex> lock(Host().mutex);
        Host().Scribble();
    }
    std::int64_t CalendarSeconds() override { return ms / 1000; }
    std::int64_t ms = 0;
};

void Expect(RemoteResult result, std::initializer_list<RemoteResult> allowed) {
    for (RemoteResult a : allowed) {
        if (a == result) return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChaosHost& host = Host();
    if (!host.ready) std::abort();
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.input.assign(data, data + size);
        host.cursor = 0;
    }
    char buffer[300];
    ScribblingClock clock;
    Expect(PingCamera(), {0, 1, 2, 3});
    Expect(ReleaseShutterWith(clock, 3, buffer, sizeof buffer), {0, 1, 2, 3, 4, 5});
    Expect(SetZoomPosition(1), {1, 2, 3, 4});
    Expect(SetShutterAperture(2, 3), {0, 1, 2, 3, 4});
    Expect(SetOutputPath("/tmp"), {0, 1, 3, 8});
    Expect(GetOutputPath(buffer, sizeof buffer), {0, 1, 4});
    Expect(SetComment("fuzz"), {0, 1, 3, 4, 9});
    return 0;
}
