/* Takes one picture through QuenbyLib and prints where the host saved it. */
#include <QuenbyLib.h>

#include <stdio.h>

/* Scripts read the numbers on standard output; the name is for a person. */
static int Failed(const char* call, RemoteResult result) {
    const char* name = QuenbyResultName(result);
    fprintf(stderr, "%s failed: %s\n", call, name != NULL ? name : "an unknown result");
    return 1;
}

int main(void) {
    char path[QUENBYLIB_PATH_SIZE];
    RemoteResult result = PingCamera();
    printf("PingCamera: %d\n", (int)result);
    if (result != REMOTE_OK) return Failed("PingCamera", result);
    result = ReleaseShutter(60, path, (int32_t)sizeof path);
    printf("ReleaseShutter: %d\n", (int)result);
    if (result != REMOTE_OK) return Failed("ReleaseShutter", result);
    printf("Saved as: %s\n", path[0] != '\0' ? path : "(on the camera's card only)");
    return 0;
}
