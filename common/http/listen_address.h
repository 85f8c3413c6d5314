// Where a server listens, as its command line gives it: ADDRESS,
// ADDRESS:PORT, [V6]:PORT or :PORT, read alike by quenby-web and
// quenby-node.
#pragma once

#include <string>

namespace quenby::http {

// Sets what the text gives and leaves the rest (the program's default);
// false when it is none of the forms, or the port is not 1 to 65535. A
// bare IPv6 address needs brackets, which `address` keeps.
bool ParseListen(const std::string& text, std::string* address, int* port);

}  // namespace quenby::http
