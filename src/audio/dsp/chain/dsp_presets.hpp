#pragma once
// The built-in chains an input slot can load, kept as pretty texts of the stored form and read
// at each use.
#include <array>
#include <optional>
#include <string_view>

namespace zorvi::audio {

// In the order get_mic_dsp_presets answers them.
inline constexpr std::array<std::string_view, 3> kMicDspPresetNames = {"broadcast_voice",
                                                                       "music_dj", "podcast"};

// The preset's text by its exact name; none for any other name.
std::optional<std::string_view> mic_dsp_preset_text(std::string_view name);

} // namespace zorvi::audio
