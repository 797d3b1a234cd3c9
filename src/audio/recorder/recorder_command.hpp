#pragma once
// The messages of the master recorder's command channel.
#include "platform/channel.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zorvi::audio {

struct StartProgram {
    std::string program_id;
    std::string title;
    std::string folder;
    std::string format;
    std::optional<std::string> host_name;
    std::optional<std::string> subtitle;
    std::optional<std::string> artwork_url;
    uint32_t bitrate_kbps = 0;
    // Told once the file is open (none) or could not be (the error's text).
    std::optional<platform::Sender<std::optional<std::string>>> reply;
};

struct StopProgram {
    platform::Sender<std::optional<std::string>> reply;
};

struct ConfigureCompliance {
    std::string folder;
    std::string format;
    uint64_t min_free_mb = 0;
    uint32_t bitrate_kbps = 0;
    uint32_t segment_minutes = 0;
    uint32_t retention_days = 0;
    bool enabled = false;
};

using RecorderCommand = std::variant<StartProgram, StopProgram, ConfigureCompliance>;

} // namespace zorvi::audio
