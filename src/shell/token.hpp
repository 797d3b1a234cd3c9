#pragma once
// The launch token: 256 random bits as 64 lower-case hex digits, made once per start.
#include "platform/error.hpp"

#include <string>

namespace zorvi::shell {

// Fails when the system's random source cannot be read: there is no predictable fallback.
Result<std::string> make_launch_token();

} // namespace zorvi::shell
