/*
 * Converts engine data into what commands answer with: metrics and device details are copied into
 * result records, while the DSP snapshot and output status are written straight to JSON.
 */
#include "app/results.hpp"

#include "records/output_status_json.hpp"

namespace zorvi::app {

using namespace records::json;

// The values are matched by position, so their order must follow the member order of
// AudioPerformanceMetrics.
AudioPerformanceMetrics AudioPerformanceMetrics::of(const audio::AudioPerformance &m) {
    return {m.underrun_count,       m.overrun_count,         m.dropped_broadcast_frames,
            m.max_callback_time_us, m.last_callback_time_us, m.active_sample_rate};
}

std::vector<AudioDeviceResult> audio_device_list(std::span<const audio::AudioDeviceInfo> devices) {
    std::vector<AudioDeviceResult> out;
    out.reserve(devices.size());
    for (const auto &d : devices)
        out.push_back({d.id, d.name, d.is_default, d.supported_sample_rates, d.max_channels,
                       std::string(audio::audio_device_kind_name(d.kind)), d.is_virtual});
    return out;
}

// Pairs become two-element arrays, which keeps the snapshot's order: one entry "eq" with "gain" at
// 1.5 gives [["eq",[["gain",1.5]]]], and an empty snapshot gives [].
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
        w.raw("]]");
    }
    w.raw(']');
}

} // namespace zorvi::app

// Passes on the status alone, so the wrapper adds no JSON level.
void zorvi::records::json::JsonCodec<zorvi::app::OutputStatusResult>::write(
    JsonWriter &w, const zorvi::app::OutputStatusResult &o, Hint) {
    records::serialize_json(w, o.status);
}
