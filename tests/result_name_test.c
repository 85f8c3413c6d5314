/* QuenbyResultName as a caller of the header sees it: every code under its
 * documented number and name, NULL for every other number (6 and 7 are not
 * used). Built without the library, which the helper must not need, as C99
 * and, from the same source, as C++98. Returns the number of mismatches. */
#include <QuenbyLib.h>

#include <stdio.h>
#include <string.h>

/* The number is the one the manual gives: a code that moved would break
 * every program built before. */
#define CODE(number, code) {number, code, #code}
#define NONE(number) {number, number, NULL}

static const struct {
    RemoteResult number;
    RemoteResult code;
    const char* name;
} kCases[] = {
    CODE(0, REMOTE_OK),
    CODE(1, REMOTE_NOT_RUNNING),
    CODE(2, REMOTE_NO_CAMERA),
    CODE(3, REMOTE_BUSY),
    CODE(4, REMOTE_FAILED),
    CODE(5, REMOTE_RELEASE_REFUSED),
    CODE(8, REMOTE_PATH_REFUSED),
    CODE(9, REMOTE_COMMENT_TOO_LONG),
    NONE(6),
    NONE(7),
    NONE(10),
    NONE(-1),
    NONE(2147483647),
    NONE(-2147483647 - 1),
};

static const char* Shown(const char* name) { return name != NULL ? name : "NULL"; }

int main(void) {
    int mismatches = 0;
    size_t i;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const char* expected = kCases[i].name;
        const char* name = QuenbyResultName(kCases[i].number);
        int same = expected == NULL ? name == NULL : name != NULL && strcmp(name, expected) == 0;
        if (kCases[i].code != kCases[i].number) {
            printf("FAIL: %s is %d, not %d\n", Shown(expected), (int)kCases[i].code, (int)kCases[i].number);
            ++mismatches;
        }
        if (!same) {
            printf("FAIL: QuenbyResultName(%d) is %s, not %s\n", (int)kCases[i].number, Shown(name), Shown(expected));
            ++mismatches;
        }
    }
    if (mismatches == 0) printf("QuenbyResultName: %d numbers, each as documented\n", (int)i);
    return mismatches;
}
