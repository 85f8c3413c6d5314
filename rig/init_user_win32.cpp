#include "rig/init_user.h"

namespace quenby::rig {

// Mosquitto on Windows runs as whoever starts it (or as a service's
// account); it has no user to become.
std::string FilesOwnerName() { return ""; }

}  // namespace quenby::rig
