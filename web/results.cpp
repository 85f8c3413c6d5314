#include "web/results.h"

namespace quenby::web {

std::string ResultName(RemoteResult result) {
    const char* name = common::ResultName(result);
    return name != nullptr ? name : "REMOTE_UNKNOWN";
}

int HttpStatus(RemoteResult result, Call call) {
    switch (result) {
        case REMOTE_OK: return 200;
        case REMOTE_NOT_RUNNING:
        case REMOTE_NO_CAMERA: return 503;  // Service Unavailable: nothing to do it with
        case REMOTE_BUSY: return 409;       // Conflict: try again
        case REMOTE_PATH_REFUSED:
        case REMOTE_COMMENT_TOO_LONG: return 422;  // the value itself was refused
        case REMOTE_FAILED:
            return call == Call::SetStep || call == Call::SetComment || call == Call::SetOutputPath ? 422 : 502;
        case REMOTE_RELEASE_REFUSED: return 502;  // Bad Gateway: the host did not do it
        default: return 502;
    }
}

}  // namespace quenby::web
