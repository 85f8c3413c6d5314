/*
 * Runs one child process from start to end and gathers its exit status and both output streams
 * into one result.
 */
#include "tests/support/run_program.h"

namespace quenby::testing {

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const ProgramOptions& options, int timeoutMs) {
    ProgramResult result;
    ChildProcess child;
    // A failed start returns the defaults: status -1, empty streams, timedOut false.
    if (!child.Start(program, args, options)) return result;
    int status = child.Wait(timeoutMs);
    if (status == ChildProcess::kStillRunning) {
        result.timedOut = true;
        child.Kill();
    }
    result.status = status >= 0 ? status : -1;
    result.out = child.Output();
    result.err = child.Errors();
    return result;
}

}  // namespace quenby::testing
