#pragma once
// Deck transport and mixer levers of the page.
#include "app/commands/arg_records.hpp"

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct LoadTrackArgs {
    std::string deck;
    std::string path;
    bool auto_play = false;
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = LoadTrackArgs;
        return j::record<A>("LoadTrackArgs", j::field("deck", &A::deck), j::field("path", &A::path),
                            j::field("autoPlay", &A::auto_play).defaulted());
    }
};

struct SeekDeckArgs {
    std::string deck;
    double position_secs = 0.0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = SeekDeckArgs;
        return j::record<A>("SeekDeckArgs", j::field("deck", &A::deck),
                            j::field("positionSecs", &A::position_secs));
    }
};

struct DeckVolumeArgs {
    std::string deck;
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = DeckVolumeArgs;
        return j::record<A>("DeckVolumeArgs", j::field("deck", &A::deck),
                            j::field("value", &A::value).finite());
    }
};

struct CrossfaderArgs {
    float position = 0.0f;
    std::uint8_t curve = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = CrossfaderArgs;
        return j::record<A>("CrossfaderArgs", j::field("position", &A::position).finite(),
                            j::field("curve", &A::curve));
    }
};

struct PreviewSegueArgs {
    std::string playlist_id;
    std::uint64_t from_index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PreviewSegueArgs;
        return j::record<A>("PreviewSegueArgs", j::field("playlistId", &A::playlist_id),
                            j::field("fromIndex", &A::from_index).usize());
    }
};

// One open input slot as it sounds now ("mic1" … "mic8").
struct InputSlotState {
    std::string slot_id;
    bool muted = false;
    float gain = 1.0f;
    bool monitor = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        using S = InputSlotState;
        return j::record<S>("InputSlotState", j::field("slotId", &S::slot_id),
                            j::field("muted", &S::muted), j::field("gain", &S::gain),
                            j::field("monitor", &S::monitor));
    }
};

// The mixer as it runs: what a page that connects to a running studio takes over instead of
// sending its own defaults over the programme.
struct MixerState {
    float master_volume = 1.0f;
    float deck_a_volume = 1.0f;
    float deck_b_volume = 1.0f;
    float crossfader = 0.5f;
    std::uint8_t crossfader_curve = 1;
    bool mon_enabled = false;
    bool pfl_a = false;
    bool pfl_b = false;
    std::vector<InputSlotState> inputs;
    static constexpr auto json_record() {
        namespace j = records::json;
        using S = MixerState;
        return j::record<S>("MixerState", j::field("masterVolume", &S::master_volume),
                            j::field("deckAVolume", &S::deck_a_volume),
                            j::field("deckBVolume", &S::deck_b_volume),
                            j::field("crossfader", &S::crossfader),
                            j::field("crossfaderCurve", &S::crossfader_curve),
                            j::field("monEnabled", &S::mon_enabled), j::field("pflA", &S::pfl_a),
                            j::field("pflB", &S::pfl_b), j::field("inputs", &S::inputs));
    }
};

void load_track(studio::AudioEngine &e, LoadTrackArgs a);
void play_deck(studio::AudioEngine &e, const DeckArg &a);
void pause_deck(studio::AudioEngine &e, const DeckArg &a);
void stop_deck(studio::AudioEngine &e, const DeckArg &a);
void seek_deck(studio::AudioEngine &e, const SeekDeckArgs &a);
void unload_deck(studio::AudioEngine &e, const DeckArg &a);
void set_master_volume(studio::AudioEngine &e, const FiniteValueArg &a);
void set_deck_volume(studio::AudioEngine &e, const DeckVolumeArgs &a);
void set_crossfader(studio::AudioEngine &e, const CrossfaderArgs &a);
MixerState get_mixer_state(studio::AudioEngine &e);
Result<void> preview_segue(studio::AudioEngine &e, const PreviewSegueArgs &a);

} // namespace zorvi::app::commands
