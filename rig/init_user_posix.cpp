#include "rig/init_user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quenby::rig {

std::string FilesOwnerName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return "";
    return found->pw_name;
}

}  // namespace quenby::rig
