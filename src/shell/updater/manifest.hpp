#pragma once
// The release manifest (latest.json) and the versions it names.
#include "platform/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zorvi::shell::updater {

struct Package {
    std::string url;
    std::string signature; // Base64 of the minisign signature file
};

struct Manifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::optional<Package> linux_x86_64;
};

// {"version","notes"?,"pub_date"?,"platforms":{"linux-x86_64":{"url","signature"}}}; the error
// says what is wrong (without the "invalid" prefix).
Result<Manifest> parse_manifest(std::string_view json);

// "MAJOR.MINOR.PATCH" with an optional "-pre.release" ([0-9A-Za-z-.]); a release is above its
// pre-releases. Nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);
bool is_version(std::string_view text);

} // namespace zorvi::shell::updater
