#pragma once
// The event pump "zorvi-reporter": every 33 ms plus its work it reports deck state, the on-air
// track, the meters and a changed mixer to the page. Started once by the start-up restore; its
// owner is start-up.
#include "records/event_payloads.hpp"
#include "records/mixer_records.hpp"
#include "studio/audio_engine.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

namespace zorvi::studio {

// What the pump remembers between cycles.
struct ReporterState {
    std::array<std::string, 2> last_deck_keys; // start empty: both decks reported once
    std::string last_now_playing_path;
    bool last_meters_silent = true;
    std::optional<records::MixerState> last_mixer; // empty until the first cycle's reading
    std::array<bool, 2> end_reported{};            // this cycle's report showed the deck "ended"
    std::uint64_t cycles = 0;
};

// True when the twelve held peaks (decks, master, first three inputs) are all below 0.001;
// values that are not numbers are skipped.
bool silence_gate(std::span<const float> levels);

// One cycle's work, without the sleep.
void reporter_cycle(AudioEngine &engine, ReporterState &state);

// The pump thread's owner: start runs it (once; the process aborts when it cannot start), and
// going stops it after its running cycle and joins it.
class Reporter {
public:
    Reporter() = default;
    ~Reporter();
    Reporter(const Reporter &) = delete;
    Reporter &operator=(const Reporter &) = delete;

    void start(std::shared_ptr<AudioEngine> engine);

private:
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

} // namespace zorvi::studio
