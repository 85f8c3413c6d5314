// What the hook tests run: appends the hook's variables to a file, as one
// line, then ends with the status asked for.
//   lapse_hook_probe FILE [STATUS [MILLISECONDS-TO-SLEEP-FIRST]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 3) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));
    auto get = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value == nullptr ? "(unset)" : value);
    };
    std::string line = "frame=" + get("QUENBY_FRAME") + " result=" + get("QUENBY_RESULT") +
                       " path=" + get("QUENBY_PATH") + " host=" + get("QUENBY_HOST_PATH") + "\n";
    FILE* out = std::fopen(argv[1], "ab");
    if (out == nullptr) return 2;
    std::fputs(line.c_str(), out);
    std::fclose(out);
    return argc > 2 ? std::atoi(argv[2]) : 0;
}
