/*
 * Starts a child program with posix_spawn, captures its stdout and stderr through pipes, signals
 * it and collects its exit status. Start stores the pid and the pipes' read ends, and hands each
 * open read end to a reader. Reap waits for the child, sets ended_, waits for the readers and
 * closes the descriptors. The signalling methods check started_ and ended_ first, because after a
 * successful waitpid the system may give the same pid to another process.
 */
#include "tests/support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace quenby::testing {
namespace {

std::string AsIs(const std::string& raw) { return raw; }

// Our environment with `extra` set on top, as "NAME=value" strings.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    // Keyed by name, so that an entry in `extra` replaces the inherited one: PATH=/bin with
    // {"PATH", "/x"} on top gives the single string PATH=/x.
    std::map<std::string, std::string> vars;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        // Split at the first '=', as a value may hold more of them: "A=b=c" is A with the value
        // "b=c". Entries without one are dropped.
        if (equals != nullptr) vars[std::string(*entry, static_cast<std::size_t>(equals - *entry))] = equals + 1;
    }
    for (const auto& [name, value] : extra) vars[name] = value;
    std::vector<std::string> list;
    for (const auto& [name, value] : vars) list.push_back(name + "=" + value);
    return list;
}

// The pointers lead into the strings' own buffers: `strings` must outlive the result and stay
// unchanged while it is in use.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Owns a file action list and spawn attributes for one start.
struct SpawnSetup {
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    // started_ stays set after the child has ended, so an object runs one child at most.
    if (started_) return false;
    // Close-on-exec: a child started meanwhile from another thread must not
    // keep our pipes open; dup2 in the child clears the flag on its copy.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // With closeStdout no first pipe is made and out stays at -1, which the checks on out[0] and
    // out[1] further down rely on.
    if ((!options.closeStdout && pipe2(out, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            if (fd >= 0) close(fd);
        }
        return false;
    }

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.closeStdout) {
        posix_spawn_file_actions_addclose(&setup.actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
    // Done in the child before the program is loaded, so a relative program path is looked up from
    // workingDir.
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str());
    // Whatever this thread blocks or ignores, the child starts as a shell
    // would start it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Caught signals fall back to their default when a program is loaded, but ignored ones stay
    // ignored, so these are reset by name.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argStrings{program};
    std::string path = program;
    // A signal ignored by trap '' stays ignored across exec, and exec keeps the pid, so signals
    // and exit status are the program's own. After -c and the script, sh takes the next word as $0
    // and the rest as $@: for INT, /p and the argument a it runs trap '' INT; exec "/p" "a".
    if (!options.ignoredSignals.empty()) {
        std::string script;
        for (const std::string& name : options.ignoredSignals) script += "trap '' " + name + "; ";
        argStrings = {"/bin/sh", "-c", script + "exec \"$0\" \"$@\"", program};
        path = "/bin/sh";
    }
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = ChildEnvironment(options.environment);
    std::vector<char*> argv = NullTerminated(argStrings);
    std::vector<char*> envp = NullTerminated(envStrings);
    pid_t pid = -1;
    // A reader gone before the child starts: closed first, or the child's
    // first line may slip into the pipe while it still has one.
    if (options.brokenStdout && out[0] >= 0) {
        close(out[0]);
        out[0] = -1;
    }
    int failed = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
    // While this process holds a write end, the reader would not see the end of the output after
    // the child's exit.
    if (out[1] >= 0) close(out[1]);
    close(err[1]);
    if (failed != 0) {
        if (out[0] >= 0) close(out[0]);
        close(err[0]);
        return false;
    }
    started_ = true;
    interruptible_ = options.interruptible;
    process_ = pid;
    id_ = static_cast<std::uint32_t>(pid);
    outRead_ = out[0];
    errRead_ = err[0];
    auto reader = [](int fd) {
        // Returns 0 at the end of the output and also on a read error; a read cut off by a signal
        // is tried again.
        return [fd](char* buffer, std::size_t size) -> std::size_t {
            for (;;) {
                ssize_t n = read(fd, buffer, size);
                if (n >= 0) return static_cast<std::size_t>(n);
                if (errno != EINTR) return 0;
            }
        };
    };
    if (outRead_ >= 0) out_.Start(reader(out[0]), AsIs);
    err_.Start(reader(err[0]), AsIs);
    return true;
}

bool ChildProcess::Interrupt() {
    return started_ && !ended_ && interruptible_ && kill(static_cast<pid_t>(process_), SIGINT) == 0;
}

bool ChildProcess::Terminate() {
    return started_ && !ended_ && kill(static_cast<pid_t>(process_), SIGTERM) == 0;
}

void ChildProcess::Kill() {
    if (!started_ || ended_) return;
    kill(static_cast<pid_t>(process_), SIGKILL);
    Reap(kForever);
}

// Waits for the child's end, in short naps (waitpid has no time-out), and
// then for the end of its output.
void ChildProcess::Reap(int timeoutMs) {
    if (!started_ || ended_) return;
    // A negative timeoutMs gives a deadline in the past, which the loop ignores; 0 looks once and
    // returns if the child still runs, leaving it to a later call.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    pid_t done = 0;
    for (;;) {
        done = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
        // waitpid gives 0 while the child runs. An error other than EINTR ends the wait too, and
        // then counts as kKilled below.
        if (done == static_cast<pid_t>(process_) || (done < 0 && errno != EINTR)) break;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ended_ = true;
    bool exited = done == static_cast<pid_t>(process_) && WIFEXITED(status);
    status_ = exited ? WEXITSTATUS(status) : kKilled;
    // The readers must be done before CloseHandles: a closed descriptor's number can be reused,
    // and a late read would take another file's data.
    out_.Finish();
    err_.Finish();
    CloseHandles();
}

void ChildProcess::CloseHandles() {
    for (std::intptr_t* fd : {&outRead_, &errRead_}) {
        if (*fd >= 0) close(static_cast<int>(*fd));
        *fd = -1;
    }
}

// Linux's link to the running executable, independent of argv[0] and of the working directory.
std::filesystem::path OwnProgram() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string BuiltProgram(const char* buildPath, const char*) { return buildPath; }

// kill reaches the child directly here, so no run of the program is ever a helper.
bool RunAsInterruptHelper(int, char**, int*) { return false; }

}  // namespace quenby::testing
