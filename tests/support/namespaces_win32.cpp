/*
 * Makes neither a full disk nor a time namespace, and gives the reason as text instead, so why()
 * is never empty.
 */
#include "tests/support/namespaces.h"

namespace quenby::testing {

FullDisk::FullDisk() : why_("Windows has no mounts private to a process: no full disk can be made for a test") {}

FullDisk::~FullDisk() = default;

std::vector<std::string> FullDisk::Entries() const { return {}; }

std::vector<std::string> InOtherTimeNamespace(int, std::string* why) {
    *why = "Windows has no time namespaces";
    return {};
}

}  // namespace quenby::testing
