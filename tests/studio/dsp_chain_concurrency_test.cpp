// The render callback on the real-time clock while two command threads edit the master chain
// and the slot chains with every chain operation, storing through the settings writer: no
// period skips the chain, the output stays finite, and each chain's stored text is its last
// state.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "db/settings_keys.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "studio/dsp_ops.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

constexpr const char *kKinds[] = {"highpass",   "lowpass", "equalizer",  "graphic_eq",
                                  "compressor", "limiter", "noise_gate", "stereo_enhancer"};

// One step of a command thread: `i` picks the operation and its arguments.
void edit(studio::AudioEngine &e, uint64_t i, size_t slot) {
    using namespace audio;
    switch (i % 9) {
    case 0:
        (void)add_dsp_processor(e, kKinds[i % 8]);
        break;
    case 1:
        (void)dsp_set_param(e, i % 5, "ceiling", -1.0f - float(i % 6));
        (void)dsp_set_param(e, i % 4, "threshold", -20.0f - float(i % 10));
        break;
    case 2:
        dsp_move_processor(e, i % 7, (i / 7) % 7);
        break;
    case 3:
        if (get_dsp_snapshot(e).size() > 6)
            dsp_remove_processor(e, i % 6);
        break;
    case 4:
        if (i % 45 == 4)
            (void)load_dsp_config(e, R"({"chain":[{"type":"compressor","threshold":-30},)"
                                     R"({"type":"limiter","ceiling":-3}]})");
        set_dsp_enabled(e, i % 90 != 13);
        break;
    case 5:
        (void)add_mic_dsp_processor(e, slot, kKinds[i % 8]);
        (void)mic_dsp_set_param(e, slot, 0, "freq", 100.0f + float(i % 50));
        break;
    case 6:
        mic_dsp_move_processor(e, slot, i % 4, (i + 1) % 4);
        if (get_mic_dsp_snapshot(e, slot).size() > 5)
            mic_dsp_remove_processor(e, slot, 0);
        break;
    case 7:
        if (i % 63 == 7)
            (void)load_mic_dsp_preset(e, slot, "podcast");
        (void)save_dsp_config(e);
        break;
    default:
        if (i % 81 == 8)
            set_mic_dsp_enabled(e, slot, false);
        break;
    }
}

std::string stored_form(audio::SharedDspChain &shared) {
    std::lock_guard lock(shared.mutex);
    return *records::dsp_chain_config_json(shared.chain.to_config());
}

TEST(DspChainConcurrencyTest, ChainsEditedOnAirNeverSkipAPeriodAndStoreTheirLastState) {
    EngineRig rig("", /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    const auto zorvi = rig.dir.path() / "zorvi";
    std::filesystem::create_directories(zorvi);
    auto db = db::StationDb::open(zorvi);
    ASSERT_TRUE(db);
    studio::adopt_station_db(e, std::move(*db));
    e.mixer->set_monitor_muted(false);
    install_track(*e.decks->a(), make_track(48000 * 30, [](size_t f, float &l, float &r) {
        l = float(f % 200) / 250.0f - 0.4f;
        r = -l;
    }));
    for (const char *kind : kKinds)
        ASSERT_TRUE(studio::add_dsp_processor(e, kind));

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> edits{0};
    auto commands = [&](uint64_t seed, size_t slot) {
        for (uint64_t i = seed; !stop.load(); i += 7) {
            edit(e, i, slot);
            edits.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Always stored, so the key's last write follows this thread's last edit.
        studio::dsp_remove_processor(e, 99);
        studio::mic_dsp_remove_processor(e, slot, 99);
    };
    const uint64_t skips_before = e.counters->master_chain_skips.load();
    std::thread first(commands, 0, 1);
    std::thread second(commands, 3, 1);
    // hang bound: 3000 edits with 100 us pauses, about a second when quiet.
    ASSERT_TRUE(wait_until([&] { return edits.load() > 3000; }, std::chrono::seconds(60)));
    for (int i = 0; i < 20; ++i) {
        for (float level : e.mixer->meter_levels())
            ASSERT_TRUE(std::isfinite(level));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    first.join();
    second.join();

    EXPECT_EQ(e.counters->master_chain_skips.load(), skips_before);
    e.station_store->drain_writes();
    auto master = e.station_store->read_setting(db::keys::kDspMaster);
    ASSERT_TRUE(master && *master);
    EXPECT_EQ(**master, stored_form(*e.master_chain));
    auto slot = e.station_store->read_setting(db::keys::kDspMic[1]);
    ASSERT_TRUE(slot && *slot);
    EXPECT_EQ(**slot, stored_form(*e.inputs[1]->dsp));
    EXPECT_TRUE(wait_until(
        [] {
            audio::RetireDomain::global().reclaim();
            return audio::RetireDomain::global().pending() == 0;
        },
        // hang bound: the render thread's next periods free what was retired.
        std::chrono::seconds(60)));
}

} // namespace
} // namespace zorvi::test
