/*
 * Holds three ready-made chains as JSON text and hands one out by name. Each text lists its
 * effects in processing order, with the effect id under "type" and the parameters beside it. The
 * returned views point at constants, so they stay valid while the program runs.
 */
#include "audio/dsp/chain/dsp_presets.hpp"

namespace zorvi::audio {

namespace {

// The gate comes first, so it judges the signal before the compressor's makeup gain lifts the
// noise. A steady -6 dB level is 12 dB over the compressor's threshold, loses 8 dB at ratio 3 and
// gains 6, leaving it at -8 dB.
constexpr std::string_view kBroadcastVoice = R"({
  "chain": [
    {
      "type": "noise_gate",
      "threshold": -50.0,
      "attack_ms": 5.0,
      "hold_ms": 100.0,
      "release_ms": 200.0
    },
    {
      "type": "highpass",
      "freq": 100.0,
      "q": 0.707
    },
    {
      "type": "compressor",
      "threshold": -18.0,
      "ratio": 3.0,
      "attack_ms": 5.0,
      "release_ms": 80.0,
      "makeup_gain": 6.0,
      "knee": 3.0
    },
    {
      "type": "equalizer",
      "band0_freq": 80.0,
      "band0_gain": 0.0,
      "band0_q": 0.707,
      "band1_freq": 250.0,
      "band1_gain": 0.0,
      "band1_q": 0.707,
      "band2_freq": 800.0,
      "band2_gain": 0.0,
      "band2_q": 0.707,
      "band3_freq": 4000.0,
      "band3_gain": 2.0,
      "band3_q": 1.0,
      "band4_freq": 10000.0,
      "band4_gain": 0.0,
      "band4_q": 0.707
    }
  ]
})";

// The limiter stands last because the makeup gain before it can push peaks up.
constexpr std::string_view kMusicDj = R"({
  "chain": [
    {
      "type": "highpass",
      "freq": 80.0,
      "q": 0.707
    },
    {
      "type": "compressor",
      "threshold": -24.0,
      "ratio": 2.0,
      "attack_ms": 10.0,
      "release_ms": 120.0,
      "makeup_gain": 3.0,
      "knee": 6.0
    },
    {
      "type": "limiter",
      "ceiling": -1.0,
      "release_ms": 50.0
    }
  ]
})";

// At ratio 4, a level 12 dB over the compressor's threshold comes out 3 dB over it, before the 7
// dB of makeup.
constexpr std::string_view kPodcast = R"({
  "chain": [
    {
      "type": "noise_gate",
      "threshold": -48.0,
      "attack_ms": 6.0,
      "hold_ms": 80.0,
      "release_ms": 250.0
    },
    {
      "type": "highpass",
      "freq": 120.0,
      "q": 0.707
    },
    {
      "type": "compressor",
      "threshold": -20.0,
      "ratio": 4.0,
      "attack_ms": 8.0,
      "release_ms": 100.0,
      "makeup_gain": 7.0,
      "knee": 4.0
    },
    {
      "type": "equalizer",
      "band0_freq": 80.0,
      "band0_gain": 0.0,
      "band0_q": 0.707,
      "band1_freq": 200.0,
      "band1_gain": 1.5,
      "band1_q": 0.8,
      "band2_freq": 800.0,
      "band2_gain": 0.0,
      "band2_q": 0.707,
      "band3_freq": 4000.0,
      "band3_gain": 0.0,
      "band3_q": 1.0,
      "band4_freq": 10000.0,
      "band4_gain": 0.0,
      "band4_q": 0.707
    }
  ]
})";

} // namespace

// The match is case-sensitive; a new preset needs its name both here and in kMicDspPresetNames.
std::optional<std::string_view> mic_dsp_preset_text(std::string_view name) {
    if (name == "broadcast_voice")
        return kBroadcastVoice;
    if (name == "music_dj")
        return kMusicDj;
    if (name == "podcast")
        return kPodcast;
    return std::nullopt;
}

} // namespace zorvi::audio
