/*
 * Describes the arguments of the deck and mixer commands and declares their handlers. Each record
 * maps the page's keys to members and states what is refused on reading, such as a lever value
 * that is not finite; limiting a value to its range is left to the handlers. Commands that need
 * just a deck or just a value use the shared records instead.
 */
#pragma once
// Deck transport and mixer levers of the page.
#include "app/commands/arg_records.hpp"
#include "records/mixer_records.hpp"

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct LoadTrackArgs {
    std::string deck;
    std::string path;
    bool auto_play = false;
    // Covers the path alone; the deck's name is not tested here. Unlike CartPadArg, this record
    // makes no exception for an empty path.
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = LoadTrackArgs;
        // autoPlay may be left out, and the track is then loaded with auto_play false. deck and
        // path have no such default.
        return j::record<A>("LoadTrackArgs", j::field("deck", &A::deck), j::field("path", &A::path),
                            j::field("autoPlay", &A::auto_play).defaulted());
    }
};

struct SeekDeckArgs {
    std::string deck;
    // Not marked finite, as the deck volume is, because seek_deck itself turns NaN into the start
    // of the track.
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
        // finite() refuses, it does not limit: 1.4 is accepted here and becomes 1.0 in
        // set_deck_volume, while an infinite value is the command's failure.
        return j::record<A>("DeckVolumeArgs", j::field("deck", &A::deck),
                            j::field("value", &A::value).finite());
    }
};

struct CrossfaderArgs {
    float position = 0.0f;
    // Holds 0 to 255; the handler passes the number to the mixer without narrowing it further.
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

// By value, unlike the other deck handlers, because the path is moved out of the record.
void load_track(studio::AudioEngine &e, LoadTrackArgs a);
void play_deck(studio::AudioEngine &e, const DeckArg &a);
void pause_deck(studio::AudioEngine &e, const DeckArg &a);
void stop_deck(studio::AudioEngine &e, const DeckArg &a);
void seek_deck(studio::AudioEngine &e, const SeekDeckArgs &a);
void unload_deck(studio::AudioEngine &e, const DeckArg &a);
// Each of the three levers also persists the session state, so a call does more than change the
// mixer.
void set_master_volume(studio::AudioEngine &e, const FiniteValueArg &a);
void set_deck_volume(studio::AudioEngine &e, const DeckVolumeArgs &a);
void set_crossfader(studio::AudioEngine &e, const CrossfaderArgs &a);
records::MixerState get_mixer_state(studio::AudioEngine &e);
Result<void> preview_segue(studio::AudioEngine &e, const PreviewSegueArgs &a);

} // namespace zorvi::app::commands
