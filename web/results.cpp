#include "web/results.h"

namespace quenby::web {

std::string ResultName(RemoteResult result) {
    switch (result) {
        case REMOTE_OK: return "REMOTE_OK";
        case REMOTE_NOT_RUNNING: return "REMOTE_NOT_RUNNING";
        case REMOTE_NO_CAMERA: return "REMOTE_NO_CAMERA";
        case REMOTE_BUSY: return "REMOTE_BUSY";
        case REMOTE_FAILED: return "REMOTE_FAILED";
        case REMOTE_RELEASE_REFUSED: return "REMOTE_RELEASE_REFUSED";
        case REMOTE_PATH_REFUSED: return "REMOTE_PATH_REFUSED";
        case REMOTE_COMMENT_TOO_LONG: return "REMOTE_COMMENT_TOO_LONG";
        default: return "REMOTE_UNKNOWN";
    }
}

std::string Describe(RemoteResult result, Call call) {
    switch (result) {
        case REMOTE_OK: return "done";
        case REMOTE_NOT_RUNNING: return "the host is not running";
        case REMOTE_NO_CAMERA: return "no camera is connected to the host";
        case REMOTE_BUSY: return "the camera is busy";
        case REMOTE_FAILED:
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
        case REMOTE_PATH_REFUSED: return "the directory is longer than 260 bytes, or the host refused it";
        case REMOTE_COMMENT_TOO_LONG: return "the comment is longer than 255 bytes";
        default: return "the library returned an unknown result (" + std::to_string(result) + ")";
    }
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

std::string StateName(RemoteResult ping) {
    switch (ping) {
        case REMOTE_OK: return "running";
        case REMOTE_NO_CAMERA: return "no camera";
        case REMOTE_BUSY: return "busy";
        default: return "not running";
    }
}

}  // namespace quenby::web
