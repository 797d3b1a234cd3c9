#pragma once
// The default bank a new station starts with, and the decision to write it again.
#include "db/station_db.hpp"
#include "records/slot_pad_records.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

namespace zorvi::audio {

struct DefaultCartPad {
    std::string_view id;
    std::string_view title;
    std::string_view file;
    std::string_view color_hex;
    std::string_view keyboard_shortcut;
    double duration_secs;
};

inline constexpr std::string_view kDefaultBankId = "default";
inline constexpr std::string_view kDefaultBankName = "Default";
inline constexpr std::string_view kCartwallVersionValue = "2";

inline constexpr std::array<DefaultCartPad, 16> DEFAULT_CART_PADS{{
    {"pad1", "Dead Air", "alert_dead_air.wav", "#e74c3c", "1", 1.08},
    {"pad2", "Beep", "beep_confirm.wav", "#3498db", "2", 0.47},
    {"pad3", "Buzzer", "buzzer_error.wav", "#e91e63", "3", 0.73},
    {"pad4", "Horn", "horn_alert.wav", "#9b59b6", "4", 1.23},
    {"pad5", "Chime", "success_chime.wav", "#2ecc71", "5", 2.41},
    {"pad6", "Ding", "ding_bell.wav", "#00bcd4", "6", 2.83},
    {"pad7", "Doorbell", "door_bell.wav", "#8bc34a", "7", 4.04},
    {"pad8", "Phone", "phone_ring.wav", "#f5a623", "8", 2.68},
    {"pad9", "Whoosh", "whoosh_transition.wav", "#1abc9c", "9", 2.33},
    {"pad10", "Boom", "impact_boom.wav", "#c0392b", "0", 4.13},
    {"pad11", "Riser", "riser_sweep.wav", "#8e44ad", "", 3.03},
    {"pad12", "Rimshot", "rimshot_sting.wav", "#d35400", "", 2.02},
    {"pad13", "News Sting", "news_sting.wav", "#2980b9", "", 2.42},
    {"pad14", "Countdown", "countdown_tick.wav", "#607d8b", "", 0.87},
    {"pad15", "Time Pips", "time_pips.wav", "#34495e", "", 5.62},
    {"pad16", "Busy Tone", "busy_tone.wav", "#e67e22", "", 2.62},
}};

// The 16 rows of the default bank, their files in `sounds_dir`.
std::vector<records::DbCartPad> default_cart_rows(const std::filesystem::path &sounds_dir);

// True unless the version setting is "2", bank "default" is stored and one of its pads names
// a file that exists.
bool cart_needs_seeding(const db::StationDb &db);

// Writes the default bank and its pads, and the version setting, in one transaction: a failed
// seeding leaves the stored wall as it was (and is tried again at the next start).
Result<void> seed_default_bank(const db::StationDb &db, const std::filesystem::path &sounds_dir);

} // namespace zorvi::audio
