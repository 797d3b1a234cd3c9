#pragma once
// One HTTP(S) POST over libcurl: http and https only (redirects too), TLS checked, one limit
// for the whole request. The response body is not read.
#include "platform/error.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace zorvi::platform::http {

struct PostResult {
    long status = 0; // any status counts as an answer
};

Result<PostResult> post(std::string_view url, std::string_view content_type, std::string_view body,
                        std::chrono::milliseconds limit);

// The address without its "user:password@" part, for log lines.
std::string strip_userinfo(std::string_view url);

} // namespace zorvi::platform::http
