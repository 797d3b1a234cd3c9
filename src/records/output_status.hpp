#pragma once
// The per-output status record shared by the broadcast pipeline, its workers and the status
// command. Plain data: the pipeline keeps each record behind its own mutex.
#include "records/json/record.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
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

// The status texts of the states, in their order ("starting", "on_air", ...).
inline constexpr std::string_view k_output_state_names[] = {
    "starting", "on_air", "degraded", "reconnecting", "failed", "stopped",
};
constexpr json::WireNames json_wire_names(OutputState) {
    return k_output_state_names;
}
constexpr std::string_view output_state_name(OutputState state) {
    auto i = static_cast<std::size_t>(state);
    return i < std::size(k_output_state_names) ? k_output_state_names[i] : "stopped";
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

    static constexpr auto json_record() {
        namespace j = json;
        using S = OutputStatus;
        return j::record<S>(
            "struct OutputStatus", j::field("id", &S::id), j::field("label", &S::label),
            j::field("output_type", &S::output_type), j::field("state", &S::state),
            j::field("last_error", &S::last_error), j::field("retry_count", &S::retry_count),
            j::field("reconnect_count", &S::reconnect_count),
            j::field("dropped_frames", &S::dropped_frames), j::field("bytes_sent", &S::bytes_sent));
    }
};

} // namespace zorvi::records
