// The two library calls a time-lapse makes, behind a seam so that the run
// loop can be checked with a fake camera and clock.
#pragma once

#include "common/stop_signal.h"
#include "lib/QuenbyLib.h"

namespace quenby::lapse {

class Camera {
public:
    virtual ~Camera() = default;
    virtual RemoteResult Ping() = 0;
    virtual RemoteResult Release(int32_t timeoutSeconds, char* buffer, int32_t length) = 0;
};

// The real thing: QuenbyLib, bound by the loader. A release under way is
// a frame under way to `stop` (see common::StopSignal).
class LibraryCamera final : public Camera {
public:
    explicit LibraryCamera(common::StopSignal& stop) : stop_(stop) {}
    RemoteResult Ping() override;
    RemoteResult Release(int32_t timeoutSeconds, char* buffer, int32_t length) override;

private:
    common::StopSignal& stop_;
};

}  // namespace quenby::lapse
