/*
 * Runs the background thread that turns engine state into page events. A cycle reports decks, the
 * on-air track, meters and mixer, then lets finished decks advance, and at intervals runs the
 * schedule clock. ReporterState is a local of the thread's body passed down by reference, so it
 * needs no lock; the reports compare against it to stay quiet while nothing has changed. The order
 * matters: report_decks fills the end flags that advance_decks receives later in the same cycle.
 */
#include "studio/reporter.hpp"

#include "audio/engine/decks.hpp"
#include "audio/engine/emitter.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/engine/on_air.hpp"
#include "library/metadata/cover_art.hpp"
#include "platform/thread.hpp"
#include "records/json/writer.hpp"
#include "studio/advance.hpp"
#include "studio/app_handle.hpp"
#include "studio/mixer_readout.hpp"
#include "studio/now_playing.hpp"
#include "studio/schedule_clock.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>
#include <thread>

namespace zorvi::studio {
using audio::DeckTrackMeta;
using audio::dominant_deck;
using audio::meter_level_names;
using audio::now_playing_title;

namespace {

constexpr float kSilence = 0.001f;

// The positions are searched by name on the first call and kept in a static, so later cycles pay
// nothing for the lookup and the gate does not depend on the order of the meter names.
const std::array<std::size_t, 12> &gate_indices() {
    static const std::array<std::size_t, 12> indices = [] {
        constexpr std::string_view wanted[] = {"peak_a_l",    "peak_a_r",      "peak_b_l",
                                               "peak_b_r",    "peak_master_l", "peak_master_r",
                                               "peak_mic1_l", "peak_mic1_r",   "peak_mic2_l",
                                               "peak_mic2_r", "peak_mic3_l",   "peak_mic3_r"};
        std::array<std::size_t, 12> out{};
        const auto &names = meter_level_names();
        for (std::size_t w = 0; w < out.size(); ++w)
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == wanted[w])
                    out[w] = i;
        return out;
    }();
    return indices;
}

std::uint64_t now_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before the epoch gives 0; a plain cast of the negative count would wrap
    // to a huge number.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void emit_text(AudioEngine &engine, std::string_view event, records::json::JsonWriter w) {
    auto text = std::move(w).finish();
    if (text)
        (void)engine.emitter->emit(event, std::move(*text));
}

void report_decks(AudioEngine &engine, ReporterState &state) {
    for (size_t i = 0; i < 2; ++i) {
        // Read and sent under the emitter's lock, in order with the commands' own deck events:
        // a "paused" read before an unload must not reach the page after the unload's "stopped".
        bool read = false;
        engine.emitter->emit_ordered("deck-state-changed", [&]() -> std::optional<std::string> {
            read = true;
            records::DeckStatePayload p = engine.decks->payload(i);
            // Set before the early return below, so a deck that stays "ended" keeps its flag in
            // cycles that send nothing.
            state.end_reported[i] = p.state == "ended";
            std::string key = p.state + "|" + p.track_path;
            // A deck paused on one track is sent once and then held back by its key, while a
            // playing deck goes out each cycle even though state and path stay the same.
            if (p.state != "playing" && key == state.last_deck_keys[i])
                return std::nullopt;
            auto text = records::payload_text(p, records::write_deck_state);
            if (!text)
                return std::nullopt;
            // The key is kept only once the text exists, so a payload that could not be written is
            // tried again next cycle.
            state.last_deck_keys[i] = std::move(key);
            return std::move(*text);
        });
        // When the emitter did not run the callback, the flag is read here instead; otherwise
        // advance_decks would act on a value from an earlier cycle.
        if (!read)
            state.end_reported[i] = engine.decks->payload(i).state == "ended";
    }
}

void report_now_playing(AudioEngine &engine, ReporterState &state) {
    const float crossfader = engine.mixer->crossfader();
    auto on_air = dominant_deck(engine.decks->a()->playing.load(),
                                engine.decks->b()->playing.load(), crossfader);
    if (!on_air) {
        // Forgetting the path while neither deck is on air lets the same track be announced again
        // when it returns.
        state.last_now_playing_path.clear();
        return;
    }
    const DeckTrackMeta meta = engine.decks->track_meta(size_t(*on_air));
    // The comparison is by path alone, so a crossfade from A to B with the same file on both
    // announces nothing new.
    if (meta.path.empty() || meta.path == state.last_now_playing_path)
        return;
    // Remembered before the payload is built, so the cover art is fetched once per change of track
    // and not on each cycle.
    state.last_now_playing_path = meta.path;
    records::NowPlayingPayload p;
    p.title = now_playing_title(meta.title, meta.path);
    p.artist = meta.artist;
    if (!meta.album.empty())
        p.album = meta.album;
    p.duration_secs = meta.duration_secs;
    p.track_path = meta.path;
    p.cover_art = library::cover_art_data_url(meta.path);
    p.deck = *on_air == 0 ? "A" : "B";
    p.timestamp_ms = now_ms();
    publish_now_playing(engine, p);
}

// A lever moved by a MIDI controller or another client reaches the page; the first reading is
// what a page reads when it connects, so it is only kept.
void report_mixer(AudioEngine &engine, ReporterState &state) {
    records::MixerState now = read_mixer_state(engine);
    if (state.last_mixer && *state.last_mixer == now)
        return;
    const bool first = !state.last_mixer;
    // The reading is moved into the state first, so the text below has to be written from
    // last_mixer; now no longer holds it.
    state.last_mixer = std::move(now);
    if (first)
        return;
    auto text = records::payload_text(*state.last_mixer, [](auto &w, const auto &m) {
        records::json::JsonCodec<records::MixerState>::write(w, m);
    });
    if (text)
        (void)engine.emitter->emit("mixer-state-changed", std::move(*text));
}

void report_meters(AudioEngine &engine, ReporterState &state) {
    auto levels = engine.mixer->meter_levels();
    bool silent = silence_gate(levels);
    // The first silent reading after sound is still sent, so the page's meters can fall; the
    // silent ones after it are dropped. As the flag starts true, a silent start sends nothing.
    if (silent && state.last_meters_silent)
        return;
    records::json::JsonWriter w;
    records::write_meter_levels(w, meter_level_names(), levels);
    emit_text(engine, "meter-update", std::move(w));
    state.last_meters_silent = silent;
}

} // namespace

bool silence_gate(std::span<const float> levels) {
    float loudest = 0.0f;
    for (std::size_t i : gate_indices()) {
        if (i >= levels.size() || std::isnan(levels[i]))
            continue;
        loudest = std::max(loudest, levels[i]);
    }
    // The limit itself counts as sound: a peak of 0.001 gives false, 0.0009 gives true. An empty
    // span leaves loudest at 0 and so reads as silent.
    return loudest < kSilence;
}

void reporter_cycle(AudioEngine &engine, ReporterState &state) {
    report_decks(engine, state);
    report_now_playing(engine, state);
    report_meters(engine, state);
    report_mixer(engine, state);
    // A deck that finished after its report waits one cycle, so the page always sees "ended".
    advance_decks(engine, state.end_reported);
    ++state.cycles;
    // The count is raised before the test, so the clock first runs in cycle 30, after at least 30
    // x 33 = 990 ms, and then about once a second.
    if (state.cycles % 30 == 0)
        run_schedule_clock(engine);
}

// The flag has to be set before the join, or the loop would never end. The wait lasts at most the
// rest of one sleep or one cycle, and the join is required because destroying a joinable
// std::thread terminates the process.
Reporter::~Reporter() {
    stop_->store(true);
    if (thread_.joinable())
        thread_.join();
}

void Reporter::start(std::shared_ptr<AudioEngine> engine) {
    if (thread_.joinable())
        return;
    // The thread holds its own shares of the engine and the stop flag, so it uses no member of the
    // Reporter and the engine stays alive until the body is gone.
    auto body = [engine, stop = stop_] {
        ReporterState state;
        while (!stop->load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            // Tested again after the sleep, so a stop requested meanwhile does not start another
            // cycle.
            if (stop->load())
                return;
            reporter_cycle(*engine, state);
        }
    };
    thread_ = platform::spawn_named("zorvi-reporter", body, "Failed to spawn reporter thread");
}

} // namespace zorvi::studio
