// What a Content-Type says, read as RFC 9110 writes it: a type, a subtype
// and parameters, compared without regard to case.
#pragma once

#include <string>

namespace quenby::http {

// Whether `contentType` is application/json, with any parameters
// ("application/json; charset=utf-8"); not a longer subtype that starts
// the same ("application/jsonx") nor a malformed field.
bool IsJsonMediaType(const std::string& contentType);

}  // namespace quenby::http
