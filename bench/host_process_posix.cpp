/*
 * Forks the host with its standard output on a pipe and takes "ready" in its first line as the
 * sign that it runs. Construction blocks until that line or end of file. The destructor interrupts
 * and reaps the host before it removes the directory.
 */
#include "bench/host_process.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace quenby::bench {

HostProcess::HostProcess(const std::vector<std::string>& args) {
    char runtime[] = "/tmp/quenby-bench-XXXXXX";
    if (mkdtemp(runtime) == nullptr) return;
    runtime_ = runtime;
    nsDir_ = runtime_ + "/quenby-ipc";
    pictureDir_ = runtime_ + "/pictures";
    std::filesystem::create_directory(pictureDir_);
    setenv("XDG_RUNTIME_DIR", runtime, 1);

    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> all = {QUENBY_HOST_PATH, "--output-dir", pictureDir_};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, which must stay unchanged until execv; the null
    // after them ends the list.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit keeps the child from running the parent's exit
        // handlers or flushing its copied buffers.
        _exit(127);
    }
    // With this end left open, the read below would never see end of file if the host died
    // silently.
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    if (line.find("ready") != std::string::npos) pid_ = pid;
}

HostProcess::~HostProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGINT);
        waitpid(pid_, nullptr, 0);
    }
    if (!runtime_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(runtime_, ec);
    }
}

int DirectoryEntries(const std::string& dir) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace quenby::bench
