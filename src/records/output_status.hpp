#pragma once
// The per-output status record shared by the broadcast pipeline, its workers and the status
// command. Plain data: the pipeline keeps each record behind its own mutex.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::records {

// The numbers matter: an output is active while its state is below Failed.
enum class OutputState : std::uint8_t {
    Starting = 0,
    OnAir = 1,
    Degraded = 2,
    Reconnecting = 3,
    Failed = 4,
    Stopped = 5,
};

// The status text of a state ("starting", "on_air", ...).
constexpr std::string_view output_state_name(OutputState state) {
    switch (state) {
    case OutputState::Starting:
        return "starting";
    case OutputState::OnAir:
        return "on_air";
    case OutputState::Degraded:
        return "degraded";
    case OutputState::Reconnecting:
        return "reconnecting";
    case OutputState::Failed:
        return "failed";
    case OutputState::Stopped:
        return "stopped";
    }
    return "stopped";
}

constexpr bool output_state_is_active(OutputState state) {
    return static_cast<std::uint8_t>(state) < static_cast<std::uint8_t>(OutputState::Failed);
}

struct OutputStatus {
    std::string id;
    std::string label;
    std::string output_type;
    OutputState state = OutputState::Stopped;
    std::optional<std::string> last_error;
    std::uint32_t retry_count = 0;
    std::uint32_t reconnect_count = 0;
    std::uint64_t dropped_frames = 0; // packets that did not fit into the output's channel
    std::uint64_t bytes_sent = 0;

    bool operator==(const OutputStatus &) const = default;
};

} // namespace zorvi::records
