#pragma once
// Mixer values and each deck's track and position, stored under "session_state". No key is
// required and absent keys take the zero values of their types (not the mixer's start values);
// a deck given as null is an error, not an empty deck.
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::records {

struct DeckSessionState {
    std::optional<std::string> track_path;
    double position_secs = 0.0;
    float gain = 0.0f;

    bool operator==(const DeckSessionState &) const = default;

    void serialize_json(json::JsonWriter &w) const;
    // One deck (object or array form) at the reader's cursor.
    static Result<DeckSessionState> from_json_text(json::TextReader &r);

    static constexpr auto json_record() {
        namespace j = json;
        using D = DeckSessionState;
        return j::record<D>("struct DeckSessionState",
                            j::field("trackPath", &D::track_path).may_run_out(),
                            j::field("positionSecs", &D::position_secs).defaulted(),
                            j::field("gain", &D::gain).defaulted());
    }
};

struct SessionState {
    DeckSessionState deck_a;
    DeckSessionState deck_b;
    float crossfader_pos = 0.0f;
    std::uint8_t crossfader_curve = 0;
    float master_gain = 0.0f;

    bool operator==(const SessionState &) const = default;

    void serialize_json(json::JsonWriter &w) const;
    std::string to_json_text() const;
    // A whole stored text: one value in object or array form, then only white space.
    static Result<SessionState> visit_json_map(std::string_view text);

    static constexpr auto json_record() {
        namespace j = json;
        using S = SessionState;
        return j::record<S>("struct SessionState", j::field("deckA", &S::deck_a).defaulted(),
                            j::field("deckB", &S::deck_b).defaulted(),
                            j::field("crossfaderPos", &S::crossfader_pos).defaulted(),
                            j::field("crossfaderCurve", &S::crossfader_curve).defaulted(),
                            j::field("masterGain", &S::master_gain).defaulted());
    }
};

} // namespace zorvi::records
