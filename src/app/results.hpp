/*
 * Shapes engine state into plain value records and describes how each becomes JSON. A record with
 * a json_record pairs its keys with member pointers, and the codec reads that description. Two
 * shapes go round it: an output status has its own JsonCodec specialisation, and a processor chain
 * has a free write function. The records own their strings and lists and hold no locks or pointers
 * into the engine.
 */
#pragma once
// Result records that only the command layer writes, declared for the record codec (keys in
// the order written).
#include "audio/engine/audio_devices.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/recorder/recorder_status.hpp"
#include "records/json/record.hpp"
#include "records/json/writer.hpp"
#include "records/output_status.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::app {

struct AudioPerformanceMetrics {
    std::uint64_t underrun_count = 0;
    std::uint64_t overrun_count = 0;
    std::uint64_t dropped_broadcast_frames = 0;
    std::uint64_t max_callback_time_us = 0;
    std::uint64_t last_callback_time_us = 0;
    std::uint32_t active_sample_rate = 0;

    static AudioPerformanceMetrics of(const audio::AudioPerformance &m);
    static constexpr auto json_record() {
        namespace j = records::json;
        using R = AudioPerformanceMetrics;
        // Key and member are paired by hand: swapping two of the 64-bit counters still compiles
        // and reports each under the other's name. These keys are camelCase, while the records
        // below use snake_case, so readers depend on the exact strings here.
        return j::record<R>("AudioPerformanceMetrics",
                            j::field("underrunCount", &R::underrun_count),
                            j::field("overrunCount", &R::overrun_count),
                            j::field("droppedBroadcastFrames", &R::dropped_broadcast_frames),
                            j::field("maxCallbackTimeUs", &R::max_callback_time_us),
                            j::field("lastCallbackTimeUs", &R::last_callback_time_us),
                            j::field("activeSampleRate", &R::active_sample_rate));
    }
};

struct AudioDeviceResult {
    std::string id;
    std::string name;
    bool is_default = false;
    std::vector<std::uint32_t> supported_sample_rates;
    std::uint32_t max_channels = 0;
    std::string kind; // "Output" or "Input"
    bool is_virtual = false;

    static constexpr auto json_record() {
        namespace j = records::json;
        using R = AudioDeviceResult;
        return j::record<R>("AudioDeviceResult", j::field("id", &R::id), j::field("name", &R::name),
                            j::field("is_default", &R::is_default),
                            j::field("supported_sample_rates", &R::supported_sample_rates),
                            j::field("max_channels", &R::max_channels), j::field("kind", &R::kind),
                            j::field("is_virtual", &R::is_virtual));
    }
};
// The returned records own their strings and rate lists, so they outlive the devices behind the
// span.
std::vector<AudioDeviceResult> audio_device_list(std::span<const audio::AudioDeviceInfo> devices);

// Declared beside the recorder cells it is built from.
using MasterRecorderStatus = audio::MasterRecorderStatus;

// One output's status, written by the status record's own writer.
struct OutputStatusResult {
    // Wrapped in a type of its own, so that the codec specialisation below applies to it.
    records::OutputStatus status;
};

struct BroadcastStatus {
    bool running = false;
    std::string encoder_type;
    // In Broadcast::status the field of this name counts the profile's outputs.
    std::uint64_t output_count = 0;
    // Broadcast::status counts active states here, not the profile's enabled flags: three
    // configured outputs with one active give 3 and 1.
    std::uint64_t enabled_output_count = 0;
    // Can be longer than output_count: on air, Broadcast::status lists the pipeline's outputs
    // first, then profile outputs not among them.
    std::vector<OutputStatusResult> outputs;

    static constexpr auto json_record() {
        namespace j = records::json;
        using R = BroadcastStatus;
        return j::record<R>("BroadcastStatus", j::field("running", &R::running),
                            j::field("encoder_type", &R::encoder_type),
                            j::field("output_count", &R::output_count),
                            j::field("enabled_output_count", &R::enabled_output_count),
                            j::field("outputs", &R::outputs));
    }
};

// One (type, parameters) pair per processor of a chain, in chain order: nested arrays, a shape
// the record codec does not write.
using DspSnapshot = std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>>;
// Pairs in a vector, unlike a map, keep the order and let two processors of the same type both
// appear.
void write_dsp_snapshot(records::json::JsonWriter &w, const DspSnapshot &s);

} // namespace zorvi::app

// Must be declared before any use that would instantiate the codec for this type, such as writing
// a BroadcastStatus.
template <> struct zorvi::records::json::JsonCodec<zorvi::app::OutputStatusResult> {
    static void write(JsonWriter &w, const zorvi::app::OutputStatusResult &o, Hint = {});
};
