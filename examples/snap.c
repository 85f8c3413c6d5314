/* Takes one picture through QuenbyLib and prints where the host saved it. */
#include <QuenbyLib.h>

#include <stdio.h>

int main(void) {
    char path[QUENBYLIB_PATH_SIZE];
    RemoteResult result = PingCamera();
    printf("PingCamera: %d\n", (int)result);
    if (result != REMOTE_OK) return 1;
    result = ReleaseShutter(60, path, (int32_t)sizeof path);
    printf("ReleaseShutter: %d\n", (int)result);
    if (result != REMOTE_OK) return 1;
    printf("Saved as: %s\n", path[0] != '\0' ? path : "(on the camera's card only)");
    return 0;
}
