#pragma once
// Every key of the station's settings table. Values are JSON texts of records, except the
// standby pair, the cart-wall version and the Shoutcast default password, which are plain texts.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvi::db::keys {

inline constexpr std::string_view kAppSettings = "app_settings";
inline constexpr std::string_view kBroadcastConfig = "broadcast_config";
inline constexpr std::string_view kSessionState = "session_state";
inline constexpr std::string_view kDspMaster = "dsp_master";
inline constexpr std::string_view kMidiState = "midi_state";
inline constexpr std::string_view kStandbySourceId = "standby.source.id";
inline constexpr std::string_view kStandbySourceKind = "standby.source.kind";
inline constexpr std::string_view kCartwallVersion = "cartwall_version";
// The Shoutcast password of outputs that set none; "mustsetp" while absent.
inline constexpr std::string_view kShoutcastDefaultPassword = "shoutcast.default_password";
// The presenter's script pages: the JSON list text exactly as the page sent it.
inline constexpr std::string_view kScriptPages = "script_pages";

// The studio's input slots, "mic1" to "mic8"; the audio side sizes its slot tables by this.
inline constexpr std::size_t kInputSlotCount = 8;

// Processing chains of the input slots: "dsp_mic_0" ("mic1") to "dsp_mic_7" ("mic8").
inline constexpr std::array<std::string_view, kInputSlotCount> kDspMic = {
    "dsp_mic_0", "dsp_mic_1", "dsp_mic_2", "dsp_mic_3",
    "dsp_mic_4", "dsp_mic_5", "dsp_mic_6", "dsp_mic_7",
};

} // namespace zorvi::db::keys
