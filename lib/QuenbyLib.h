/* QuenbyLib: operate a camera attached to the running Quenby host.
 *
 * Every function is synchronous and returns a RemoteResult. The host serves
 * one call at a time, a release counting until ReleaseShutter returns, so
 * the library takes a lock shared by every thread and process of the
 * session for the length of each call. A call that cannot have it within
 * QUENBYLIB_LOCK_WAIT_MS milliseconds returns REMOTE_BUSY, having sent
 * nothing (a text over its limit still gets its own refusal). A caller that
 * dies holding the lock holds it no longer.
 * Strings are 8-bit and NUL-terminated; lengths count bytes without the NUL.
 * An output buffer is written only when the result is REMOTE_OK.
 *
 * A host that does not answer a ping within 5 seconds counts as not
 * running. A host that answered the ping is given 30 seconds to answer the
 * command after it (a release: its time-out, at least 5 seconds). A host
 * still at work on a command when that wait ends may have carried it out,
 * so the call never reports that as the host's refusal: it returns
 * REMOTE_NOT_RUNNING ("did not answer"), a release REMOTE_FAILED ("not
 * saved in time").
 */
#ifndef QUENBYLIB_H
#define QUENBYLIB_H

#include <stddef.h>
#include <stdint.h>

/* The library's version (the build reads it from here). */
#define QUENBYLIB_VERSION_MAJOR 1
#define QUENBYLIB_VERSION_MINOR 0
#define QUENBYLIB_VERSION_PATCH 0

/* How long a call waits for another call of the session to end. */
#define QUENBYLIB_LOCK_WAIT_MS 2000

/* A buffer of this many bytes holds any path the host reports (the saved
 * picture, the output directory) whole, with its NUL; a picture's path may
 * be longer than the QUENBYLIB_OUTPUT_PATH_MAX bytes an output directory
 * may have. */
#define QUENBYLIB_PATH_SIZE 768

/* The longest output directory SetOutputPath sends, in bytes without the
 * NUL; a longer one is refused with REMOTE_PATH_REFUSED, unsent. */
#define QUENBYLIB_OUTPUT_PATH_MAX 260

/* The longest comment SetComment sends, in bytes without the NUL; a longer
 * one is refused with REMOTE_COMMENT_TOO_LONG, unsent. */
#define QUENBYLIB_COMMENT_MAX 255

#if defined(_WIN32)
/* 32-bit Windows: __stdcall, exported under the plain names (no decoration). */
#define QUENBY_CALL __stdcall
#else
#define QUENBY_CALL
#endif

/* The library exports the calls and its users import them. A program that
 * builds the library's code into itself defines QUENBY_STATIC; one with
 * other needs defines QUENBY_API itself. */
#ifndef QUENBY_API
#if defined(QUENBY_STATIC)
#define QUENBY_API
#elif defined(_WIN32) && defined(QUENBYLIB_BUILDING)
#define QUENBY_API __declspec(dllexport)
#elif defined(_WIN32)
#define QUENBY_API __declspec(dllimport)
#elif defined(QUENBYLIB_BUILDING)
#define QUENBY_API __attribute__((visibility("default")))
#else
#define QUENBY_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t RemoteResult;

enum {
    REMOTE_OK = 0,               /* done; for ReleaseShutter, the picture is saved */
    REMOTE_NOT_RUNNING = 1,      /* the host did not answer, or answered unknowably */
    REMOTE_NO_CAMERA = 2,        /* the host runs, but no camera is connected */
    REMOTE_BUSY = 3,             /* the camera is busy */
    REMOTE_FAILED = 4,           /* not carried out, or not saved in time */
    REMOTE_RELEASE_REFUSED = 5,  /* the host did not start the release */
    /* 6 and 7 are not used: no call returns them. A caller treats them, like
     * any other number not listed here, as an unknown result. */
    REMOTE_PATH_REFUSED = 8,     /* directory over QUENBYLIB_OUTPUT_PATH_MAX bytes, or refused */
    REMOTE_COMMENT_TOO_LONG = 9  /* comment over QUENBYLIB_COMMENT_MAX bytes */
};

/* The name of a result as written above ("REMOTE_OK" for 0), or NULL for a
 * number that is none of them (6 and 7 among them). Inline in this header,
 * not one of the library's calls: it needs no library and no host. */
#if defined(_MSC_VER) && !defined(__cplusplus) && _MSC_VER < 1900
/* (MSVC's C before Visual Studio 2015 knows inline only as __inline) */
#define QUENBY_INLINE __inline
#else
#define QUENBY_INLINE inline
#endif
static QUENBY_INLINE const char* QuenbyResultName(RemoteResult result) {
    switch (result) {
        case REMOTE_OK: return "REMOTE_OK";
        case REMOTE_NOT_RUNNING: return "REMOTE_NOT_RUNNING";
        case REMOTE_NO_CAMERA: return "REMOTE_NO_CAMERA";
        case REMOTE_BUSY: return "REMOTE_BUSY";
        case REMOTE_FAILED: return "REMOTE_FAILED";
        case REMOTE_RELEASE_REFUSED: return "REMOTE_RELEASE_REFUSED";
        case REMOTE_PATH_REFUSED: return "REMOTE_PATH_REFUSED";
        case REMOTE_COMMENT_TOO_LONG: return "REMOTE_COMMENT_TOO_LONG";
        default: return NULL;
    }
}

/* Asks whether the host runs and its camera is ready (REMOTE_BUSY also when
 * another call held the lock past its wait, as below).
 * Returns REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA or REMOTE_BUSY. */
QUENBY_API RemoteResult QUENBY_CALL PingCamera(void);

/* Takes a picture and waits up to timeoutSeconds (below 0 or above 60 means
 * 60) until the host reports it saved, having waited as long (at least 5
 * seconds) for the host to answer the release; then copies its path into buffer
 * (length bytes; always NUL-terminated, cut to length - 1, the rest NUL).
 * buffer may be null or length 0 to skip the copy.
 * A time-out of 0 does not wait: once the host has started the release,
 * the call returns REMOTE_OK if the picture is saved already and otherwise
 * REMOTE_FAILED at once, while the host goes on taking and saving the
 * picture. Until the host has saved it, calls may return REMOTE_BUSY; a
 * ReleaseShutter that returns it has taken no picture.
 * Returns REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY,
 * REMOTE_FAILED (not saved in time, also when the host had not answered the
 * release by then) or REMOTE_RELEASE_REFUSED (the host answered that it did
 * not start it). */
QUENBY_API RemoteResult QUENBY_CALL ReleaseShutter(int32_t timeoutSeconds, char* buffer, int32_t length);

/* Zoom is not supported: returns REMOTE_FAILED when the camera is ready,
 * otherwise REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA or REMOTE_BUSY. */
QUENBY_API RemoteResult QUENBY_CALL SetZoomPosition(int32_t position);

/* Sets the shutter speed when shutterStep >= 0 (0 = longest), otherwise the
 * aperture when apertureStep >= 0 (0 = widest); one value per call.
 * Returns REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY or
 * REMOTE_FAILED (refused by the host, or both steps negative). */
QUENBY_API RemoteResult QUENBY_CALL SetShutterAperture(int32_t shutterStep, int32_t apertureStep);

/* Sets the host's output directory (at most QUENBYLIB_OUTPUT_PATH_MAX bytes).
 * Returns REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_BUSY or REMOTE_PATH_REFUSED
 * (too long, refused by the host, or a null path). */
QUENBY_API RemoteResult QUENBY_CALL SetOutputPath(const char* path);

/* Copies the host's output directory into buffer by the same rule as
 * ReleaseShutter. Returns REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_FAILED or REMOTE_BUSY
 * (another call held the lock past its wait). */
QUENBY_API RemoteResult QUENBY_CALL GetOutputPath(char* buffer, int32_t length);

/* Sets the comment the host adds to images (at most QUENBYLIB_COMMENT_MAX bytes).
 * Returns REMOTE_OK, REMOTE_NOT_RUNNING, REMOTE_BUSY, REMOTE_FAILED (refused
 * by the host, or a null comment) or REMOTE_COMMENT_TOO_LONG. */
QUENBY_API RemoteResult QUENBY_CALL SetComment(const char* comment);

#ifdef __cplusplus
}
#endif

#endif /* QUENBYLIB_H */
