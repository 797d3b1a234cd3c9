#pragma once
// Request checks of the loopback server: who may talk to the studio. Kept free of the HTTP
// library so they can be tested on their own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::shell {

// Host must name the studio's own loopback address and port.
bool host_allowed(std::string_view host, uint16_t port);

// An Origin, when the request carries one, must be the studio's own origin.
bool origin_allowed(std::string_view origin, uint16_t port);

// Compares in time that depends only on the lengths, never on where the texts differ.
bool token_equal(std::string_view given, std::string_view expected);

// The token of an "Authorization: Bearer <token>" header, or nullopt.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// Percent-decodes a path segment; nullopt on a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// Whether an If-None-Match header names `etag` (a quoted strong tag): "*" or any listed tag,
// weak ones compared by their opaque part. Never true for an empty `etag`.
bool etag_matches(std::string_view if_none_match, std::string_view etag);

// Event names: letters and digits of any script, and "-", "/", ":", "_".
bool event_name_valid(std::string_view name);

} // namespace zorvi::shell
