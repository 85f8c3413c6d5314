/*
 * Turns library result codes into the words that people and scripts read. Describe is the base,
 * choosing by the code and, for a general failure, by the call it came from. SettingRefusal builds
 * on it, adding which setting was meant where the description alone would not tell.
 */
#include "common/result_words.h"

namespace quenby::common {

// The public header's names, so that C callers and these programs read one list.
const char* ResultName(RemoteResult result) { return QuenbyResultName(result); }

std::string Describe(RemoteResult result, Call call) {
    switch (result) {
        case REMOTE_OK: return "done";
        case REMOTE_NOT_RUNNING: return "Quenby is not running";
        case REMOTE_NO_CAMERA: return "the camera is not connected";
        case REMOTE_BUSY: return "the camera is busy";
        case REMOTE_FAILED:
            // Ping, or a value outside the list, falls through to the general sentence below.
            switch (call) {
                case Call::Release: return "the picture was not saved in time";
                case Call::GetOutputPath: return "the host did not report its output directory";
                case Call::SetStep:
                case Call::SetComment:
                case Call::SetOutputPath: return "the host refused it";
                case Call::Ping: break;
            }
            return "the host did not carry it out";
        case REMOTE_RELEASE_REFUSED: return "the host did not start the release";
        // The caller knows whether the directory was too long: the library
        // refuses one over its limit without asking the host.
        case REMOTE_PATH_REFUSED: return "the host refused the output directory";
        case REMOTE_COMMENT_TOO_LONG: return "the comment is longer than " + std::to_string(QUENBYLIB_COMMENT_MAX) + " bytes";
        default: return "the library returned an unknown result (" + std::to_string(result) + ")";
    }
}

std::string SettingRefusal(RemoteResult result, Call call, const std::string& words, std::size_t directoryLength) {
    // The limit itself is still allowed, so just a longer directory gets these words; one exactly
    // at the limit was refused by the host. The default length of 0 also leads to the host's
    // refusal below.
    if (result == REMOTE_PATH_REFUSED && call == Call::SetOutputPath && directoryLength > QUENBYLIB_OUTPUT_PATH_MAX) {
        return "the output directory is longer than " + std::to_string(QUENBYLIB_OUTPUT_PATH_MAX) + " bytes (" +
               std::to_string(directoryLength) + ")";
    }
    // These two descriptions already name their setting, so the prefix would say it twice.
    if (result == REMOTE_PATH_REFUSED || result == REMOTE_COMMENT_TOO_LONG) return Describe(result, call);
    return "cannot set " + words + ": " + Describe(result, call);
}

std::string StateName(RemoteResult ping) {
    switch (ping) {
        case REMOTE_OK: return "running";
        case REMOTE_NO_CAMERA: return "no camera";
        case REMOTE_BUSY: return "busy";
        // Takes in REMOTE_FAILED and unknown codes as well as REMOTE_NOT_RUNNING.
        default: return "not running";
    }
}

}  // namespace quenby::common
