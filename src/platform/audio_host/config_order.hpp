#pragma once
// Stable orderings of device configuration ranges, best first.
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/audio_host/audio_host.hpp"

namespace zorvi::platform::audio_host {

// 32-bit float 0, 64-bit float 1, anything else 2.
uint32_t format_weight(SampleFormat format);
// Output ranges: format weight, plus 100 unless the range is stereo.
uint32_t output_config_score(const ConfigRange &range);
// Input ranges: 1 ch 0, 2 ch 1, n ch n + 100; plus the format weight (mono float first).
uint32_t input_config_score(const ConfigRange &range);

// Sorts (key, range) pairs by key ascending; equal keys keep their order.
void sort_u32_keyed_insert_tail(std::vector<std::pair<uint32_t, ConfigRange>> &pairs);
// Sorts output ranges by output_config_score, stable.
void sort_output_configs(std::vector<ConfigRange> &ranges);
// Sorts input ranges by input_config_score, stable.
void sort_input_configs_insert_tail(std::vector<ConfigRange> &ranges);

} // namespace zorvi::platform::audio_host
