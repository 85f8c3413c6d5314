// The worst lateness of a real time-lapse: quenby-lapse takes 20 frames a
// second apart from quenby-host in another process, whose every save lasts
// 300 ms, and reports how late its worst frame started. A figure, not a
// test: the goal is under 100 ms.
#include "bench/host_process.h"

#include <cstdio>
#include <regex>
#include <string>

int main() {
    using quenby::bench::HostProcess;
    HostProcess host({"--save-delay", "300"});
    if (!host.running()) {
        std::fprintf(stderr, "quenby-lapse-bench: quenby-host did not start\n");
        return 1;
    }
    const int frames = 20;
    std::string command = std::string(QUENBY_LAPSE_PATH) + " --every 1 --frames " + std::to_string(frames) +
                          " --name '" + host.pictureDir() + "/lapse/%04n.jpg' --latest '" + host.pictureDir() +
                          "/latest.jpg'";
    FILE* run = popen(command.c_str(), "r");
    if (run == nullptr) return 1;
    std::string summary;
    char line[4096];
    while (std::fgets(line, sizeof line, run) != nullptr) {
        if (std::string(line).rfind("quenby-lapse: done", 0) == 0) summary = line;
    }
    int status = pclose(run);
    std::smatch m;
    static const std::regex kFigures("taken (\\d+).*late (\\d+).*worst lateness (\\d+) ms");
    if (status != 0 || !std::regex_search(summary, m, kFigures)) {
        std::fprintf(stderr, "quenby-lapse-bench: the run did not end as it should (status %d): %s\n", status,
                     summary.c_str());
        return 1;
    }
    std::printf("%-34s %9s ms over %s frames, %s late  (goal < 100 ms)\n", "lapse --every 1, worst lateness",
                m[3].str().c_str(), m[1].str().c_str(), m[2].str().c_str());
    return 0;
}
