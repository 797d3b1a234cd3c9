#pragma once
// Writers of the records that only the command layer writes.
#include "audio/engine/audio_devices.hpp"
#include "audio/engine/mixer_state.hpp"
#include "records/json/writer.hpp"
#include "records/output_status.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::lib {

void write_audio_performance_metrics(records::json::JsonWriter &w,
                                     const audio::AudioPerformance &m);

void write_audio_device_info(records::json::JsonWriter &w, const audio::AudioDeviceInfo &d);
void write_audio_device_list(records::json::JsonWriter &w,
                             std::span<const audio::AudioDeviceInfo> devices);

struct MasterRecorderStatus {
    bool program_recording_active = false;
    std::optional<std::string> program_title;
    std::optional<std::string> program_file_path;
    std::uint64_t program_elapsed_secs = 0;
    std::uint64_t program_bytes_written = 0;
    bool compliance_logger_active = false;
    std::optional<std::string> compliance_file_path;
    std::uint64_t compliance_segment_elapsed_secs = 0;
    std::uint64_t compliance_total_elapsed_secs = 0;
    std::uint64_t compliance_bytes_written = 0;
    std::uint32_t compliance_segments_count = 0;
    std::uint64_t disk_free_bytes = 0; // measured on the recording folder's file system
};
void write_master_recorder_status(records::json::JsonWriter &w, const MasterRecorderStatus &s);

struct BroadcastStatus {
    bool running = false;
    std::string encoder_type;
    std::uint64_t output_count = 0;
    std::uint64_t enabled_output_count = 0;
    std::vector<records::OutputStatus> outputs;
};
// The output statuses are written by their own record writer.
void write_broadcast_status(
    records::json::JsonWriter &w, const BroadcastStatus &s,
    const std::function<void(records::json::JsonWriter &, const records::OutputStatus &)> &output);

// One (type, parameters) pair per processor of a chain, in chain order.
using DspSnapshot = std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>>;
void write_dsp_snapshot(records::json::JsonWriter &w, const DspSnapshot &s);

} // namespace zorvi::lib
