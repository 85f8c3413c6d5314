/*
 * Runs a program with fork and execv and returns its exit status and output. Both streams go to
 * temporary files, not pipes, so a child that prints a lot cannot block while the parent only
 * waits. Slurp reads the files back once the child has ended.
 */
#include "tests/support/run_program.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace quenby::testing {
namespace {

std::string Slurp(int fd) {
    std::string text;
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

int TempFile() {
    char name[] = "/tmp/quenby-run-XXXXXX";
    int fd = mkstemp(name);
    // The file lives on without a name until its last descriptor closes.
    if (fd >= 0) unlink(name);
    return fd;
}

}  // namespace

std::filesystem::path OwnDirectory() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

std::string BuiltProgram(const char* buildPath, const char*) { return buildPath; }

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options) {
    ProgramResult result;
    int out = TempFile();
    int err = TempFile();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        // Status 126 means the working directory could not be entered, 127 below that execv
        // failed.
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        dup2(err, STDERR_FILENO);
        if (options.closeStdout) {
            close(STDOUT_FILENO);
        } else {
            dup2(out, STDOUT_FILENO);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A child ended by a signal keeps the default status -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = Slurp(out);
    result.err = Slurp(err);
    close(out);
    close(err);
    return result;
}

}  // namespace quenby::testing
