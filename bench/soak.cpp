// Many calls mixed over the seven functions against quenby-host in another
// process: memory, descriptors and the namespace must end where they began.
// Prints its figures and exits 1 when a limit is broken.
#include "lib/QuenbyLib.h"
#include "bench/host_process.h"
#include "bench/process_stats.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer holds freed memory in quarantine: resident memory then
// measures the sanitizer, not us, and LeakSanitizer judges leaks instead.
constexpr bool kJudgeMemory = false;
#else
constexpr bool kJudgeMemory = true;
#endif

// One call of the mix; false when it returned something it never may.
// A time-out of 0 checks once and gives up: the release path without the
// half-second poll. The host goes on saving that picture for a moment (its
// shortest save), and a camera that is still saving is busy: the calls
// right after a release may fairly say so (GetOutputPath asks the host all
// the same). So a release comes once in a hundred rounds, and the mix waits
// for the camera after it.
bool Call(long i, char* buffer) {
    auto is = [](RemoteResult result, RemoteResult expected) {
        return result == expected || result == REMOTE_BUSY;
    };
    switch (i % 7) {
        case 0: return is(PingCamera(), REMOTE_OK);
        case 1: {
            if (i % 700 != 1) return is(PingCamera(), REMOTE_OK);
            // Saved already when the one look came (a slow send under
            // Wine outlasts the host's shortest save): a true success.
            const RemoteResult released = ReleaseShutter(0, buffer, QUENBYLIB_PATH_SIZE);
            // The host writes the picture's status into the shared block
            // when its save ends, whoever is calling then: a call under way
            // at that moment reads that status instead of its own answer.
            // That is the protocol's nature (the block holds one request),
            // so the mix goes on once the camera is free again.
            for (int wait = 0; wait < 500 && PingCamera() != REMOTE_OK; ++wait) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return is(released, REMOTE_FAILED) || released == REMOTE_OK;
        }
        case 2: return is(SetZoomPosition(static_cast<int32_t>(i)), REMOTE_FAILED);
        case 3: return is(SetShutterAperture(static_cast<int32_t>(i % 40), -1), REMOTE_OK);
        case 4: return is(SetOutputPath("/no/such/dir"), REMOTE_PATH_REFUSED);
        case 5: return GetOutputPath(buffer, QUENBYLIB_PATH_SIZE) == REMOTE_OK;
        default: return is(SetComment("soak"), REMOTE_OK);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    if (quenby::testing::RunAsInterruptHelper(argc, argv, &status)) return status;
    using quenby::bench::OpenDescriptors;
    using quenby::bench::ResidentKiB;
    long calls = argc > 1 ? std::atol(argv[1]) : 100000;
    quenby::bench::HostProcess host({"--save-delay", "0"});
    if (!host.running()) {
        std::fprintf(stderr, "soak: quenby-host did not start\n");
        return 1;
    }
    char buffer[QUENBYLIB_PATH_SIZE];
    for (long i = 0; i < 700; ++i) Call(i, buffer);  // warm up

    long rss0 = ResidentKiB();
    int fds0 = OpenDescriptors();
    int entries0 = quenby::bench::DirectoryEntries(host.namespaceDir());
    long wrong = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        if (!Call(i, buffer) && ++wrong <= 5) std::fprintf(stderr, "soak: call %ld (kind %ld) answered what it may not\n", i, i % 7);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long rss1 = ResidentKiB();
    int fds1 = OpenDescriptors();
    int entries1 = quenby::bench::DirectoryEntries(host.namespaceDir());

    std::printf("soak: %ld calls in %.1f s (%.0f us a call), %ld unexpected results\n", calls, seconds,
                seconds * 1e6 / static_cast<double>(calls), wrong);
    std::printf("soak: resident memory %ld KiB -> %ld KiB (grew %ld KiB, limit 1024%s)\n", rss0, rss1, rss1 - rss0,
                kJudgeMemory ? "" : ", not judged under AddressSanitizer");
    std::printf("soak: open descriptors (handles on Windows) %d -> %d\n", fds0, fds1);
    // The host's block, its window and its one-host lock.
    bool namespaceOk = entries0 == -1 || (entries0 == 3 && entries1 == 3);
    if (entries0 != -1) {
        std::printf("soak: namespace entries %d -> %d (the host's block, window and lock)\n", entries0, entries1);
    }
    bool ok = wrong == 0 && (!kJudgeMemory || rss1 - rss0 < 1024) && fds1 == fds0 && namespaceOk;
    std::printf("%d passed, %d failed\n", ok ? 1 : 0, ok ? 0 : 1);
    return ok ? 0 : 1;
}
