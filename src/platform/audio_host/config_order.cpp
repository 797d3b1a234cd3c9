/*
 * Ranks a device's configuration ranges by a small integer score, lower being better, so the
 * preferred range ends up first. Both sorts are stable, so ranges with equal scores keep the order
 * they came in.
 */
#include "platform/audio_host/config_order.hpp"

#include <algorithm>

namespace zorvi::platform::audio_host {

uint32_t format_weight(SampleFormat format) {
    switch (format) {
    case SampleFormat::F32:
        return 0;
    case SampleFormat::F64:
        return 1;
    default:
        return 2;
    }
}

uint32_t output_config_score(const ConfigRange &range) {
    // Channel count outweighs format: stereo in a 16-bit format scores 2 and still beats mono F32
    // at 100.
    return format_weight(range.format) + (range.channels == 2 ? 0 : 100);
}

uint32_t input_config_score(const ConfigRange &range) {
    // Mono F64 and stereo F32 both score 1, so their given order decides; six-channel F32 scores
    // 106.
    uint32_t channel_weight = range.channels == 1   ? 0
                              : range.channels == 2 ? 1
                                                    : uint32_t{range.channels} + 100;
    return channel_weight + format_weight(range.format);
}

void sort_u32_keyed_insert_tail(std::vector<std::pair<uint32_t, ConfigRange>> &pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

void sort_output_configs(std::vector<ConfigRange> &ranges) {
    std::vector<std::pair<uint32_t, ConfigRange>> keyed;
    keyed.reserve(ranges.size());
    for (const auto &r : ranges)
        keyed.emplace_back(output_config_score(r), r);
    sort_u32_keyed_insert_tail(keyed);
    for (size_t i = 0; i < ranges.size(); ++i)
        ranges[i] = keyed[i].second;
}

void sort_input_configs_insert_tail(std::vector<ConfigRange> &ranges) {
    std::stable_sort(ranges.begin(), ranges.end(), [](const auto &a, const auto &b) {
        return input_config_score(a) < input_config_score(b);
    });
}

} // namespace zorvi::platform::audio_host
