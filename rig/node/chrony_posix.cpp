/*
 * Starts chronyc with its standard output on a pipe, gathers what it prints until end of file, a
 * deadline or a size limit, and hands the text to ParseChronyTracking. Once started, the child is
 * waited for however the reading ended, and killed first when it did not end by itself. A failed
 * start, a broken-off read or a non-zero exit gives no value.
 */
#include "rig/node/clock_offset.h"

#include "base/clock.h"
#include "base/scoped_fd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenby::rig::node {

namespace {

// chronyc answers from the local daemon at once; one that does not is
// not waited for past this.
constexpr std::int64_t kLongestMs = 2000;
// Checked after each append, so the output can reach 4096 + 512 = 4608 bytes before the reading is
// given up.
constexpr std::size_t kLongestLine = 4096;

}  // namespace

std::optional<double> ChronyClockOffsetMs() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    base::posix::ScopedFd reader(ends[0]);
    base::posix::ScopedFd writer(ends[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The stop signals are blocked in this program's threads; chronyc
    // gets the usual mask and dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char program[] = "chronyc";
    char csv[] = "-c";
    char tracking[] = "tracking";
    char* argv[] = {program, csv, tracking, nullptr};
    pid_t child = -1;
    int started = posix_spawnp(&child, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's copy of the write end has to close, or the read below would never see end of
    // file once chronyc exits.
    writer.reset();
    if (started != 0) return std::nullopt;

    std::string output;
    const std::int64_t deadline = base::MonotonicMs() + kLongestMs;
    bool whole = false;
    for (;;) {
        // Worked out anew each turn, so that interruptions or output in small pieces do not
        // stretch the total wait.
        std::int64_t left = deadline - base::MonotonicMs();
        if (left <= 0) break;
        pollfd wait{reader.get(), POLLIN, 0};
        int ready = ::poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[512];
        ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Only a read of 0 means the output came to its end; an error leaves whole false, and the
        // output is then discarded.
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        output.append(buffer, static_cast<std::size_t>(got));
        if (output.size() > kLongestLine) break;
    }
    int status = 0;
    // A child that was given up on may still be running, and waitpid would block on it.
    if (!whole) ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!whole || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return ParseChronyTracking(output);
}

}  // namespace quenby::rig::node
