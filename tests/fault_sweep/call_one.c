/* Makes one call of the library, named on the command line, and prints what
 * it returned: the fault sweep runs it with one system call failing. */
#include <QuenbyLib.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints the call, the result's number and name and, unless text is NULL, the text, on one line.
   The return value becomes the exit status and speaks only of the printing: a library call that
   gave an error still ends with 0. */
static int Report(const char* call, RemoteResult result, const char* text) {
    const char* name = QuenbyResultName(result);
    if (name == NULL) name = "unknown";
    if (text != NULL) {
        printf("%s %d %s %s\n", call, (int)result, name, text);
    } else {
        printf("%s %d %s\n", call, (int)result, name);
    }
    /* Output to a pipe or file may fail only when the buffer is flushed, so flushing here turns
       lost output into exit status 1. */
    return fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    /* Missing arguments become empty strings, so strcmp and atoi never see NULL; an empty call
       matches no name and ends at the usage text. */
    const char* call = argc > 1 ? argv[1] : "";
    const char* arg = argc > 2 ? argv[2] : "";
    char buffer[260];
    buffer[0] = '\0';
    if (strcmp(call, "PingCamera") == 0) return Report(call, PingCamera(), NULL);
    if (strcmp(call, "ReleaseShutter") == 0) {
        /* Without a timeout argument 10 is passed, while text that is no number becomes 0 through
           atoi. */
        RemoteResult result = ReleaseShutter(argc > 2 ? atoi(arg) : 10, buffer, (int32_t)sizeof buffer);
        return Report(call, result, result == REMOTE_OK ? buffer : NULL);
    }
    if (strcmp(call, "SetZoomPosition") == 0) return Report(call, SetZoomPosition(atoi(arg)), NULL);
    if (strcmp(call, "SetShutterAperture") == 0) {
        return Report(call, SetShutterAperture(atoi(arg), argc > 3 ? atoi(argv[3]) : 0), NULL);
    }
    if (strcmp(call, "SetOutputPath") == 0) return Report(call, SetOutputPath(arg), NULL);
    if (strcmp(call, "GetOutputPath") == 0) {
        RemoteResult result = GetOutputPath(buffer, (int32_t)sizeof buffer);
        return Report(call, result, result == REMOTE_OK ? buffer : NULL);
    }
    if (strcmp(call, "SetComment") == 0) return Report(call, SetComment(arg), NULL);
    fprintf(stderr, "usage: %s PingCamera|ReleaseShutter [timeout]|SetZoomPosition N|SetShutterAperture S A|"
                    "SetOutputPath DIR|GetOutputPath|SetComment TEXT\n", argv[0]);
    return 2;
}
