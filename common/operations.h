// What users ask of the camera, each with a typed outcome that every
// program turns into its own words, exit status, JSON or HTTP answer.
// QuenbyTest keeps its own walk and words.
#pragma once

#include "common/remote_camera.h"
#include "common/result_words.h"
#include "common/stop_token.h"
#include "base/clock.h"
#include "base/namespace_report.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenby::common {

// A release waits this long for the save unless asked otherwise: the
// longest the library allows.
constexpr std::int32_t kReleaseTimeoutSeconds = 60;

// How a release that was started ended without a picture. The library
// answers REMOTE_FAILED for all three; which one it was shows in the time
// the call took and in whether the host still answers.
enum class Unsaved {
    NotInTime,      // the wait reached its end while the host was still capturing
    HostGaveUp,     // the host ended the release before the wait was over (a full disk, say)
    HostStopped,    // the wait reached its end, and the host no longer answers
};

// A picture taken, or why not.
struct Shot {
    RemoteResult result = REMOTE_OK;
    Call call = Call::Release;  // the call `result` came from (a ping, while waiting for the host)
    std::string path;           // on REMOTE_OK: where the host saved it
    Unsaved unsaved = Unsaved::NotInTime;  // on REMOTE_FAILED from the release
    // Saved, but on the camera's card only: the host reported no file.
    bool CardOnly() const { return result == REMOTE_OK && path.empty(); }
};

// One release; the host's whole path comes back, never cut. `clock` tells
// a host that gave up from a wait that ran out.
Shot TakePicture(RemoteCamera& camera, std::int32_t timeoutSeconds, base::Clock& clock);

// Why a shot failed, in words: Describe's, but for a release that was not
// saved, which of the three it was.
std::string ShotFailure(const Shot& shot);

// Waiting for a host that is not up yet (or busy): it is looked for every
// `pollMs` until `waitMs` have passed or a stop comes, the cheap ping before
// each release; the last try falls on the deadline.
struct HostWait {
    std::int64_t waitMs = 0;
    std::int64_t pollMs = 500;
};
Shot TakePictureWhenHostIsUp(RemoteCamera& camera, std::int32_t timeoutSeconds, const HostWait& wait,
                             base::Clock& clock, StopToken& stop);

// Whether a result may change by waiting: no host yet, or a busy one.
bool HostMayComeUp(RemoteResult result);

// The settings a user asks for, each optional.
struct SettingsRequest {
    std::optional<std::int32_t> shutter;
    std::optional<std::int32_t> aperture;
    std::optional<std::string> comment;
    std::optional<std::string> outputDir;
    bool Empty() const { return !shutter && !aperture && !comment && !outputDir; }
};

// What became of them: the names ("shutter", "aperture", "comment",
// "output-dir") applied in order, and the first refused with why.
struct SettingsOutcome {
    RemoteResult result = REMOTE_OK;
    std::vector<std::string> applied;
    std::string failed;   // empty when every setting was applied
    Call call = Call::SetStep;
    std::string refusal;  // in words; empty when every setting was applied
};

// Applies them always in the order shutter, aperture, comment, output
// directory, whatever the order asked, and stops at the first refusal.
SettingsOutcome ApplySettings(RemoteCamera& camera, const SettingsRequest& request);

// What the library would refuse without asking the host (a text over its
// limit), for a caller that checks before anything is applied; REMOTE_OK
// when nothing is.
SettingsOutcome CheckSettingLengths(const SettingsRequest& request);

// The host's output directory, or why not.
struct OutputDirectory {
    RemoteResult result = REMOTE_OK;
    std::string directory;  // on REMOTE_OK
};
OutputDirectory GetOutputDirectory(RemoteCamera& camera);

// Where the library looks for the host and what is there now; a seam so
// that the programs' words can be checked.
using NamespaceLook = std::function<base::NamespaceReport()>;

// A result with what a person needs to act on it: after "not running",
// where the library looked for the host and why there, a line each.
struct Diagnosed {
    RemoteResult result = REMOTE_OK;
    std::vector<std::string> whereLooked;
};
Diagnosed Diagnose(RemoteResult result, const NamespaceLook& look);

// A ping, diagnosed.
Diagnosed PingHost(RemoteCamera& camera, const NamespaceLook& look);

}  // namespace quenby::common
