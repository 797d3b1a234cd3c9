/*
 * Compares the JSON written for command results with literal text, which fixes key spelling, key
 * order, null and number format all at once. Types that serialise themselves go through one
 * helper, and writer functions that need a JsonWriter passed in go through the other. Renaming or
 * reordering a key therefore fails here even when the values are right.
 */
#include "app/results.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::app {
namespace {

using records::json::JsonWriter;

// For writers that are plain functions. finish() is called on an rvalue, so the writer is spent
// once its text is taken.
template <class F> std::string written(F f) {
    JsonWriter w;
    f(w);
    return std::move(w).finish().value();
}

template <class T> std::string json(const T &v) {
    return records::json::to_json_string(v).value();
}

// 2^53 + 1 is the first whole number a double cannot hold: a detour through one would print
// 9007199254740992. The next counter is the largest 64-bit value, which a signed conversion would
// turn into -1.
TEST(ResultWriters, AudioPerformanceMetricsKeepsU64Exact) {
    audio::AudioPerformance m;
    m.underrun_count = 0;
    m.overrun_count = (1ull << 53) + 1;
    m.dropped_broadcast_frames = 18446744073709551615ull;
    m.max_callback_time_us = 250;
    m.last_callback_time_us = 12;
    m.active_sample_rate = 48000;
    EXPECT_EQ(
        json(AudioPerformanceMetrics::of(m)),
        R"({"underrunCount":0,"overrunCount":9007199254740993,"droppedBroadcastFrames":18446744073709551615,"maxCallbackTimeUs":250,"lastCallbackTimeUs":12,"activeSampleRate":48000})");
}

// The keys are snake_case here, unlike the camelCase of the performance metrics. The quotes inside
// the name check escaping, and the two entries cover both kinds and both values of each flag.
TEST(ResultWriters, DeviceListInKeyOrder) {
    audio::AudioDeviceInfo out{
        "Desk \"Out\"", "Desk \"Out\"", true, {44100, 48000}, 2, audio::AudioDeviceKind::Output,
        false};
    audio::AudioDeviceInfo in{
        "Cable In", "Cable In", false, {48000}, 1, audio::AudioDeviceKind::Input, true};
    std::vector<audio::AudioDeviceInfo> list{out, in};
    EXPECT_EQ(
        json(audio_device_list(list)),
        R"([{"id":"Desk \"Out\"","name":"Desk \"Out\"","is_default":true,"supported_sample_rates":[44100,48000],"max_channels":2,"kind":"Output","is_virtual":false},{"id":"Cable In","name":"Cable In","is_default":false,"supported_sample_rates":[48000],"max_channels":1,"kind":"Input","is_virtual":true}])");
    // No devices must still give an array, not null.
    EXPECT_EQ(json(audio_device_list({})), "[]");
}

// Groups and parameters are arrays of [name, value] pairs, so their order is kept. JSON has no
// NaN, so that value becomes null, and a group without parameters stays in the list with an empty
// array. -1.5 is exact in a float, so no rounding digits appear in the text.
TEST(ResultWriters, DspSnapshotIsNestedPairs) {
    DspSnapshot s{{"limiter", {{"threshold", -1.5f}, {"release", std::nanf("")}}}, {"gate", {}}};
    EXPECT_EQ(written([&](JsonWriter &w) { write_dsp_snapshot(w, s); }),
              R"([["limiter",[["threshold",-1.5],["release",null]]],["gate",[]]])");
    EXPECT_EQ(written([&](JsonWriter &w) { write_dsp_snapshot(w, {}); }), "[]");
}

// Fields left at their defaults are written too, as null for paths and errors and as 0 for
// counters; none is dropped. The free space is larger than 32 bits can hold, so a narrowing on the
// way would change it.
TEST(ResultWriters, MasterRecorderStatusWritesTheMeasuredDiskSpace) {
    MasterRecorderStatus s;
    s.program_title = "Morning";
    s.compliance_segments_count = 3;
    s.disk_free_bytes = 123456789012;
    EXPECT_EQ(
        json(s),
        R"({"programRecordingActive":false,"programTitle":"Morning","programFilePath":null,"programElapsedSecs":0,"programBytesWritten":0,"programRecordingError":null,"complianceLoggerActive":false,"complianceFilePath":null,"complianceSegmentElapsedSecs":0,"complianceTotalElapsedSecs":0,"complianceBytesWritten":0,"complianceSegmentsCount":3,"diskFreeBytes":123456789012})");
}

// The first text pins the idle form, where the list is empty but present. The second nests one
// output, whose state is written as the name "on_air" and whose unset error as null.
TEST(ResultWriters, BroadcastStatusListsOutputsByTheirOwnWriter) {
    BroadcastStatus s;
    s.encoder_type = "mp3";
    EXPECT_EQ(
        json(s),
        R"({"running":false,"encoder_type":"mp3","output_count":0,"enabled_output_count":0,"outputs":[]})");
    records::OutputStatus o;
    o.id = "o1";
    o.label = "Main";
    o.output_type = "icecast";
    o.state = records::OutputState::OnAir;
    o.bytes_sent = 4096;
    s.running = true;
    s.output_count = 1;
    s.enabled_output_count = 1;
    s.outputs.push_back({o});
    EXPECT_EQ(
        json(s),
        R"({"running":true,"encoder_type":"mp3","output_count":1,"enabled_output_count":1,"outputs":[{"id":"o1","label":"Main","output_type":"icecast","state":"on_air","last_error":null,"retry_count":0,"reconnect_count":0,"dropped_frames":0,"bytes_sent":4096}]})");
}

} // namespace
} // namespace zorvi::app
