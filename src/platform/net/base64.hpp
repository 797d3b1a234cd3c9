#pragma once
// RFC 4648 Base64 with "=" padding (HTTP Basic credentials of the stream outputs).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::platform::net {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view text);

} // namespace zorvi::platform::net
