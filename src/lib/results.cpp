/*
 * Writes status records as JSON into a writer that the caller owns and finishes. Records become
 * objects with a fixed key order, while lists are put together from raw brackets and commas. The
 * keys are literal text, camelCase in the metrics and recorder records and snake_case in the
 * device and broadcast ones, so renaming a C++ field does not change the output.
 */
#include "lib/results.hpp"

namespace zorvi::lib {

using namespace records::json;

void write_audio_performance_metrics(JsonWriter &w, const audio::AudioPerformance &m) {
    auto o = json_begin_object(w);
    json_write_u64_field(o, "underrunCount", m.underrun_count);
    json_write_u64_field(o, "overrunCount", m.overrun_count);
    json_write_u64_field(o, "droppedBroadcastFrames", m.dropped_broadcast_frames);
    json_write_u64_field(o, "maxCallbackTimeUs", m.max_callback_time_us);
    json_write_u64_field(o, "lastCallbackTimeUs", m.last_callback_time_us);
    json_write_u32_field(o, "activeSampleRate", m.active_sample_rate);
    json_end_object(o);
}

void write_audio_device_info(JsonWriter &w, const audio::AudioDeviceInfo &d) {
    auto o = json_begin_object(w);
    json_write_string_field(o, "id", d.id);
    json_write_string_field(o, "name", d.name);
    json_write_bool_field(o, "is_default", d.is_default);
    json_write_u32_array_field(o, "supported_sample_rates", d.supported_sample_rates);
    json_write_u32_field(o, "max_channels", d.max_channels);
    json_write_string_field(o, "kind", audio::audio_device_kind_name(d.kind));
    json_write_bool_field(o, "is_virtual", d.is_virtual);
    json_end_object(o);
}

void write_audio_device_list(JsonWriter &w, std::span<const audio::AudioDeviceInfo> devices) {
    w.raw('[');
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // The comma goes before each element except the first, so an empty list gives "[]" and no
        // comma trails.
        if (i)
            w.raw(',');
        write_audio_device_info(w, devices[i]);
    }
    w.raw(']');
}

void write_master_recorder_status(JsonWriter &w, const MasterRecorderStatus &s) {
    auto o = json_begin_object(w);
    json_write_bool_field(o, "programRecordingActive", s.program_recording_active);
    json_write_opt_string_field(o, "programTitle", s.program_title);
    json_write_opt_string_field(o, "programFilePath", s.program_file_path);
    json_write_u64_field(o, "programElapsedSecs", s.program_elapsed_secs);
    json_write_u64_field(o, "programBytesWritten", s.program_bytes_written);
    json_write_bool_field(o, "complianceLoggerActive", s.compliance_logger_active);
    json_write_opt_string_field(o, "complianceFilePath", s.compliance_file_path);
    json_write_u64_field(o, "complianceSegmentElapsedSecs", s.compliance_segment_elapsed_secs);
    json_write_u64_field(o, "complianceTotalElapsedSecs", s.compliance_total_elapsed_secs);
    json_write_u64_field(o, "complianceBytesWritten", s.compliance_bytes_written);
    json_write_u32_field(o, "complianceSegmentsCount", s.compliance_segments_count);
    json_write_u64_field(o, "diskFreeBytes", s.disk_free_bytes);
    json_end_object(o);
}

// Both counts are written as they stand in the record and are not derived from the outputs list.
// The callback must write exactly one JSON value per call, because the commas are placed here. It
// is not called for an empty list; otherwise an empty std::function would throw.
void write_broadcast_status(
    JsonWriter &w, const BroadcastStatus &s,
    const std::function<void(JsonWriter &, const records::OutputStatus &)> &output) {
    auto o = json_begin_object(w);
    json_write_bool_field(o, "running", s.running);
    json_write_string_field(o, "encoder_type", s.encoder_type);
    json_write_u64_field(o, "output_count", s.output_count);
    json_write_u64_field(o, "enabled_output_count", s.enabled_output_count);
    // The key is written alone, and the array that follows on w becomes its value before the
    // object is closed.
    json_write_key(o, "outputs");
    w.raw('[');
    for (std::size_t i = 0; i < s.outputs.size(); ++i) {
        if (i)
            w.raw(',');
        output(w, s.outputs[i]);
    }
    w.raw(']');
    json_end_object(o);
}

// Uses arrays of pairs instead of objects, which keeps the chain order and allows the same type
// twice. One "eq" with gain 1.5 gives [["eq",[["gain",1.5]]]], and without parameters [["eq",[]]].
void write_dsp_snapshot(JsonWriter &w, const DspSnapshot &s) {
    w.raw('[');
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i)
            w.raw(',');
        w.raw('[');
        w.string(s[i].first);
        w.raw(",[");
        const auto &params = s[i].second;
        for (std::size_t j = 0; j < params.size(); ++j) {
            if (j)
                w.raw(',');
            w.raw('[');
            w.string(params[j].first);
            w.raw(',');
            w.f32(params[j].second);
            w.raw(']');
        }
        // Closes the parameter list and then the processor's pair, both opened above.
        w.raw("]]");
    }
    w.raw(']');
}

} // namespace zorvi::lib
