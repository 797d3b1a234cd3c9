/*
 * Exercises the effect-chain edits of the master output and of the input slots, with chains,
 * parameter values and error texts compared exactly. The two edit tests run a table of steps in
 * order on one engine, each step starting from the chain the one before left, and a marker in the
 * settings key shows whether a step stored anything. Further tests load presets, send a chain
 * through its saved text, edit with no database, and restore chains from rows put in by the
 * sqlite3 tool before flushing them back. The engine's clock stays stopped, so no test here
 * renders audio.
 */
#include "studio/dsp_ops.hpp"

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_presets.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "db/settings_keys.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zorvi::studio {
using audio::AppHandle;
using audio::DspChainSnapshot;
using audio::ProcessorParams;
using audio::SharedDspChain;

namespace {

namespace fs = std::filesystem;

// Accepts and drops every event: the restore call takes a page handle, and no test here looks at
// what is sent to it.
struct NoEvents : AppHandle {
    Result<void> emit(std::string_view, std::string) override { return {}; }
};

// Not JSON, so it can't equal a serialised chain. Finding it in a key after an edit proves the
// edit wrote nothing there.
constexpr const char *kMarker = "untouched";

// Member order matters: `e` and `data` are initialised from `rig`, and `zorvi` from `data`, so
// each must stay below the one it uses.
struct DspOpsRig {
    test::EngineRig rig;
    AudioEngine &e = *rig.engine;
    fs::path data = rig.dir.path() / "data";
    fs::path zorvi = data / "zorvi";

    // With `false` the folder is still made but the engine gets no database, which lets a test
    // edit purely in memory or prepare the file itself before the restore.
    explicit DspOpsRig(bool with_db = true) {
        fs::create_directories(zorvi);
        if (with_db) {
            auto db = db::StationDb::open(zorvi);
            // An ASSERT can't be used in a constructor, as it returns a value-less failure from
            // the middle of it. A failed open is therefore recorded as a test failure and the
            // engine goes on without a database.
            EXPECT_TRUE(db) << (db ? "" : db.error().message);
            if (db)
                adopt_station_db(e, std::move(*db));
        }
    }
    std::string stored(std::string_view key) {
        e.station_store->drain_writes();
        auto text = e.station_store->read_setting(key);
        return text && *text ? **text : "<none>";
    }
    // The ASSERT leaves only this helper when the write fails; the calling test is marked failed
    // but keeps running.
    void mark(std::string_view key) { ASSERT_TRUE(e.station_store->write_setting(key, kMarker)); }
};

// Effect ids in chain order.
std::string kinds(const DspChainSnapshot &snapshot) {
    // The comma goes in front of every name but the first, so an empty chain gives "" and two
    // effects give "limiter,noise_gate".
    std::string out;
    for (const auto &[name, params] : snapshot)
        out += (out.empty() ? "" : ",") + name;
    return out;
}

// The text a stored chain must equal, made from the live chain. It takes the chain's mutex itself,
// so don't call it while holding that lock.
std::string compact(SharedDspChain &shared) {
    std::lock_guard lock(shared.mutex);
    return *records::dsp_chain_config_json(shared.chain.to_config());
}

// Success becomes "", so an empty answer in the step tables means the edit was accepted.
std::string error_of(const Result<void> &r) {
    return r ? "" : r.error().message;
}

// Each edit of the master chain from [compressor, limiter, noise_gate]: its answer, the chain
// after it, and whether it stored the chain (the key holds a marker before each step).
TEST(DspOps, MasterEditsStoreExactlyWhenTheyChangedTheChainAsDecided) {
    DspOpsRig r;
    // Steps can't be reordered or dropped alone: the indices and the `after` text of each rely on
    // the earlier ones. Edits that return nothing answer with an empty string to fit the same
    // table.
    struct Step {
        const char *what;
        std::function<std::string(AudioEngine &)> run;
        const char *answer;
        const char *after;
        bool stored;
    } steps[] = {
        {"load",
         [](AudioEngine &e) {
             // A load that succeeds still yields a text, empty here. Loading changes the chain
             // without storing it, so the marker survives.
             return *load_dsp_config(
                 e,
                 R"({"chain":[{"type":"compressor"},{"type":"limiter"},{"type":"noise_gate"}]})");
         },
         "", "compressor,limiter,noise_gate", false},
        {"move to the length",
         [](AudioEngine &e) {
             // Three processors have positions 0 to 2, so target 3 is already outside: the chain
             // stays as it is and nothing is written.
             dsp_move_processor(e, 0, 3);
             return std::string();
         },
         "", "compressor,limiter,noise_gate", false},
        {"remove past the end",
         [](AudioEngine &e) {
             // Unlike the move above, a removal that finds nothing still stores the chain, so the
             // marker is replaced by the unchanged chain's JSON.
             dsp_remove_processor(e, 7);
             return std::string();
         },
         "", "compressor,limiter,noise_gate", true},
        {"move 0 to 2 shifts",
         [](AudioEngine &e) {
             // The compressor is taken out and put in at 2 while the others close up. An exchange
             // of 0 and 2 would give noise_gate,limiter,compressor instead.
             dsp_move_processor(e, 0, 2);
             return std::string();
         },
         "", "limiter,noise_gate,compressor", true},
        {"accepted parameter",
         [](AudioEngine &e) { return error_of(dsp_set_param(e, 0, "ceiling", -6.0f)); }, "",
         "limiter,noise_gate,compressor", true},
        {"refused parameter",
         [](AudioEngine &e) { return error_of(dsp_set_param(e, 0, "ceiling", 0.5f)); },
         "limiter: ceiling 0.5 out of -12..0 dBFS", "limiter,noise_gate,compressor", false},
        {"unknown parameter",
         [](AudioEngine &e) { return error_of(dsp_set_param(e, 2, "gain", 1.0f)); },
         "compressor: unknown param 'gain'", "limiter,noise_gate,compressor", false},
        {"no processor there",
         [](AudioEngine &e) { return error_of(dsp_set_param(e, 3, "ratio", 2.0f)); },
         "DSPChain: no processor at index 3", "limiter,noise_gate,compressor", false},
        {"unknown kind", [](AudioEngine &e) { return error_of(add_dsp_processor(e, "reverb")); },
         "DSP effect 'reverb' not found in registry", "limiter,noise_gate,compressor", false},
        {"kinds are case-sensitive",
         [](AudioEngine &e) { return error_of(add_dsp_processor(e, "Compressor")); },
         "DSP effect 'Compressor' not found in registry", "limiter,noise_gate,compressor", false},
        {"add", [](AudioEngine &e) { return error_of(add_dsp_processor(e, "graphic_eq")); }, "",
         "limiter,noise_gate,compressor,graphic_eq", true},
        {"switch off",
         [](AudioEngine &e) {
             // On the master the switch is separate from the content: all four processors stay in
             // the chain. Switching a slot off empties it.
             set_dsp_enabled(e, false);
             return std::string();
         },
         "", "limiter,noise_gate,compressor,graphic_eq", true},
        {"unreadable text", [](AudioEngine &e) { return load_dsp_config(e, "x").error().message; },
         "DSP config parse error: expected value at line 1 column 1",
         "limiter,noise_gate,compressor,graphic_eq", false},
        {"null chain",
         [](AudioEngine &e) { return load_dsp_config(e, R"({"chain":null})").error().message; },
         "DSP config parse error: invalid type: null, expected a sequence at line 1 column 13",
         "limiter,noise_gate,compressor,graphic_eq", false},
    };
    for (const auto &s : steps) {
        // Set again before every step, because an earlier step that stored has replaced the marker
        // and would hide whether this one writes.
        r.mark(db::keys::kDspMaster);
        EXPECT_EQ(s.run(r.e), s.answer) << s.what;
        EXPECT_EQ(kinds(get_dsp_snapshot(r.e)), s.after) << s.what;
        // A storing step must leave exactly the chain's present JSON in the key, not merely
        // something other than the marker.
        EXPECT_EQ(r.stored(db::keys::kDspMaster),
                  s.stored ? compact(*r.e.master_chain) : std::string(kMarker))
            << s.what;
    }
    // The switch set a few steps earlier must survive the two failed loads that follow it.
    EXPECT_FALSE(get_dsp_enabled(r.e));
    // The limiter keeps -6 from the accepted edit, since the later 0.5 was refused. No step sets
    // release_ms, so 50 is the limiter's own starting value.
    EXPECT_EQ(get_dsp_snapshot(r.e)[0].second,
              (ProcessorParams{{"ceiling", -6.0f}, {"release_ms", 50.0f}}));
}

TEST(DspOps, SlotEditsExchangeAndStoreUnderTheSlotsOwnKey) {
    DspOpsRig r;
    // Zero-based, so the settings key ends in 2 although the slot's id counts from one. Being
    // constexpr lets the lambdas use it without a capture.
    constexpr size_t kSlot = 2; // "mic3"
    struct Step {
        const char *what;
        std::function<std::string(AudioEngine &)> run;
        const char *answer;
        const char *after;
        bool stored;
    } steps[] = {
        {"preset",
         [](AudioEngine &e) { return error_of(load_mic_dsp_preset(e, kSlot, "music_dj")); }, "",
         "highpass,compressor,limiter", true},
        {"exchange 0 and 2",
         [](AudioEngine &e) {
             // Slots swap the two positions, where the master shifts: a shift of
             // highpass,compressor,limiter from 0 to 2 would give compressor,limiter,highpass.
             mic_dsp_move_processor(e, kSlot, 0, 2);
             return std::string();
         },
         "", "limiter,compressor,highpass", true},
        {"exchange with a position past the end",
         [](AudioEngine &e) {
             // With three processors, position 5 has no partner to swap with, so the order stays
             // and nothing is stored.
             mic_dsp_move_processor(e, kSlot, 0, 5);
             return std::string();
         },
         "", "limiter,compressor,highpass", false},
        {"remove past the end",
         [](AudioEngine &e) {
             // As on the master, a removal that hits nothing still writes the chain.
             mic_dsp_remove_processor(e, kSlot, 5);
             return std::string();
         },
         "", "limiter,compressor,highpass", true},
        {"refused parameter",
         [](AudioEngine &e) { return error_of(mic_dsp_set_param(e, kSlot, 1, "ratio", 0.5f)); },
         "compressor: ratio 0.5 out of 1..20", "limiter,compressor,highpass", false},
        {"accepted parameter",
         [](AudioEngine &e) { return error_of(mic_dsp_set_param(e, kSlot, 1, "ratio", 8.0f)); }, "",
         "limiter,compressor,highpass", true},
        {"unknown kind",
         [](AudioEngine &e) { return error_of(add_mic_dsp_processor(e, kSlot, "reverb")); },
         "Unknown DSP processor: reverb", "limiter,compressor,highpass", false},
        {"add", [](AudioEngine &e) { return error_of(add_mic_dsp_processor(e, kSlot, "lowpass")); },
         "", "limiter,compressor,highpass,lowpass", true},
        {"unknown preset",
         [](AudioEngine &e) { return error_of(load_mic_dsp_preset(e, kSlot, "Podcast")); },
         "Unknown preset: Podcast", "limiter,compressor,highpass,lowpass", false},
        {"switch on does nothing",
         [](AudioEngine &e) {
             set_mic_dsp_enabled(e, kSlot, true);
             return std::string();
         },
         "", "limiter,compressor,highpass,lowpass", false},
        {"switch off empties",
         [](AudioEngine &e) {
             // Off means an empty chain for a slot, and that empty chain is stored, so the four
             // processors are gone from the database too.
             set_mic_dsp_enabled(e, kSlot, false);
             return std::string();
         },
         "", "", true},
    };
    for (const auto &s : steps) {
        r.mark("dsp_mic_2");
        r.mark(db::keys::kDspMaster);
        EXPECT_EQ(s.run(r.e), s.answer) << s.what;
        EXPECT_EQ(kinds(get_mic_dsp_snapshot(r.e, kSlot)), s.after) << s.what;
        // A slot counts as enabled exactly when its chain holds a processor; the expected value
        // therefore comes from whether `after` has any text.
        EXPECT_EQ(get_mic_dsp_enabled(r.e, kSlot), *s.after != '\0') << s.what;
        EXPECT_EQ(r.stored("dsp_mic_2"),
                  s.stored ? compact(*r.e.inputs[kSlot]->dsp) : std::string(kMarker))
            << s.what;
        // The master key is marked in each round as well, to catch a slot edit that stores under
        // the wrong key.
        EXPECT_EQ(r.stored(db::keys::kDspMaster), kMarker) << s.what;
    }
}

TEST(DspOps, PresetsHoldTheDecidedValuesReadiedAtTheEngineRate) {
    DspOpsRig r;
    struct Case {
        const char *preset;
        const char *kinds;
        // Processor index, parameter, value.
        std::vector<std::tuple<size_t, const char *, float>> values;
    } cases[] = {
        {"broadcast_voice",
         "noise_gate,highpass,compressor,equalizer",
         {{0, "threshold", -50},
          {0, "attack_ms", 5},
          {0, "hold_ms", 100},
          {0, "release_ms", 200},
          {1, "freq", 100},
          {1, "q", 0.707f},
          {2, "threshold", -18},
          {2, "ratio", 3},
          {2, "attack_ms", 5},
          {2, "release_ms", 80},
          {2, "makeup_gain", 6},
          {2, "knee", 3},
          {3, "band1_freq", 250},
          {3, "band1_gain", 0},
          {3, "band3_gain", 2},
          {3, "band3_q", 1},
          {3, "band4_q", 0.707f}}},
        {"podcast",
         "noise_gate,highpass,compressor,equalizer",
         {{0, "threshold", -48},
          {0, "attack_ms", 6},
          {0, "hold_ms", 80},
          {0, "release_ms", 250},
          {1, "freq", 120},
          {1, "q", 0.707f},
          {2, "threshold", -20},
          {2, "ratio", 4},
          {2, "attack_ms", 8},
          {2, "release_ms", 100},
          {2, "makeup_gain", 7},
          {2, "knee", 4},
          {3, "band1_freq", 200},
          {3, "band1_gain", 1.5f},
          {3, "band1_q", 0.8f},
          {3, "band3_gain", 0},
          {3, "band0_q", 0.707f}}},
        {"music_dj",
         "highpass,compressor,limiter",
         {{0, "freq", 80},
          {0, "q", 0.707f},
          {1, "threshold", -24},
          {1, "ratio", 2},
          {1, "attack_ms", 10},
          {1, "release_ms", 120},
          {1, "makeup_gain", 3},
          {1, "knee", 6},
          {2, "ceiling", -1},
          {2, "release_ms", 50}}},
    };
    // The three presets go to slots 5, 6 and 7, so music_dj is the one read back from dsp_mic_7
    // below.
    for (size_t slot = 0; slot < 3; ++slot) {
        const Case &c = cases[slot];
        ASSERT_TRUE(load_mic_dsp_preset(r.e, slot + 5, c.preset)) << c.preset;
        SharedDspChain &shared = *r.e.inputs[slot + 5]->dsp;
        // The chain is read directly here, not through a snapshot call, so the test must hold its
        // mutex itself until the end of the round.
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(kinds(shared.chain.snapshot()), c.kinds) << c.preset;
        // Values are compared as exact floats, which is why fractions such as 0.707f carry the
        // suffix: the double 0.707 is a different number.
        for (auto [index, name, value] : c.values)
            EXPECT_EQ(shared.chain.processor(index).get_param(name), value)
                << c.preset << " " << index << " " << name;
        // No input is opened on these slots, so loading the preset alone must have set the chain
        // to the engine's rate and to stereo.
        EXPECT_EQ(shared.chain.sample_rate(), 48000u);
        EXPECT_EQ(shared.chain.channels(), 2);
    }
    // Stored as 32-bit digits in the processors' own order.
    EXPECT_EQ(r.stored("dsp_mic_7"),
              R"({"chain":[{"type":"highpass","freq":80.0,"q":0.707},{"type":"compressor",)"
              R"("threshold":-24.0,"ratio":2.0,"attack_ms":10.0,"release_ms":120.0,)"
              R"("makeup_gain":3.0,"knee":6.0},{"type":"limiter","ceiling":-1.0,)"
              R"("release_ms":50.0}]})");
}

TEST(DspOps, EverySavedKindLoadsBackAsTheSameChain) {
    DspOpsRig r;
    for (const char *id : {"highpass", "lowpass", "equalizer", "graphic_eq", "compressor",
                           "limiter", "noise_gate", "stereo_enhancer"})
        ASSERT_TRUE(add_dsp_processor(r.e, id)) << id;
    // Index 3 is the graphic_eq and 7 the stereo_enhancer, counted in the order added above. The
    // settings make the round trip cover values set by an edit as well as those the effects start
    // with.
    ASSERT_TRUE(dsp_set_param(r.e, 3, "band2_gain", -4.5f));
    ASSERT_TRUE(dsp_set_param(r.e, 7, "width", 1.25f));
    const DspChainSnapshot before = get_dsp_snapshot(r.e);
    auto saved = save_dsp_config(r.e);
    ASSERT_TRUE(saved);
    // The chain is emptied first, so the comparison after the second load can't pass on processors
    // that were simply still there. A bare array is accepted as well as an object with "chain".
    EXPECT_EQ(*load_dsp_config(r.e, "[]"), "");
    EXPECT_TRUE(get_dsp_snapshot(r.e).empty());
    EXPECT_EQ(*load_dsp_config(r.e, *saved), "");
    // Covers order, effect ids, parameter names and exact values together.
    EXPECT_EQ(get_dsp_snapshot(r.e), before);
    EXPECT_EQ(kinds(before), "highpass,lowpass,equalizer,graphic_eq,compressor,limiter,noise_gate,"
                             "stereo_enhancer");
}

TEST(DspOps, WithoutADatabaseEditsWorkInMemory) {
    DspOpsRig r(false);
    ASSERT_TRUE(add_dsp_processor(r.e, "limiter"));
    ASSERT_TRUE(dsp_set_param(r.e, 0, "ceiling", -3.0f));
    ASSERT_TRUE(load_mic_dsp_preset(r.e, 0, "podcast"));
    // Swapping neighbours 0 and 1 turns noise_gate,highpass into highpass,noise_gate; the
    // compressor and equalizer stay put.
    mic_dsp_move_processor(r.e, 0, 0, 1);
    EXPECT_EQ(kinds(get_dsp_snapshot(r.e)), "limiter");
    EXPECT_EQ(kinds(get_mic_dsp_snapshot(r.e, 0)), "highpass,noise_gate,compressor,equalizer");
    // The edits must succeed without having opened a store on their own.
    EXPECT_FALSE(r.e.station_store->is_open());
}

TEST(DspOps, RestoreAppliesAllNineKeysAndTheFlushWritesThemBack) {
    DspOpsRig r(false);
    {
        // Opening creates the file with its tables. The block ends this handle before the sqlite3
        // process inserts rows and before the restore opens the file again.
        auto made = db::StationDb::open(r.zorvi); // the schema
        ASSERT_TRUE(made);
    }
    const std::string db_file = (r.zorvi / "zorvi.db").string();
    // Goes through the command-line tool, so the rows are written and read independently of the
    // store being tested. It needs sqlite3 on the PATH.
    auto sql = [&](const std::string &text) {
        auto out = test::run_process({"sqlite3", db_file, text});
        EXPECT_TRUE(out.ok()) << out.err;
        return out.out;
    };
    // Each row is a different case: an unknown effect beside a good one, a ratio outside 1..20,
    // the nested-array form with "type_id", a plain good chain, and a text cut off before its
    // closing brackets. The other four keys have no row.
    sql(R"(INSERT INTO settings (key, value) VALUES )"
        R"(('dsp_master', '{"chain":[{"type":"limiter","ceiling":-3},{"type":"reverb"}]}'),)"
        R"(('dsp_mic_1', '{"chain":[{"type":"compressor","ratio":50}]}'),)"
        R"(('dsp_mic_4', '[[{"type_id":"noise_gate","threshold":-40}]]'),)"
        R"(('dsp_mic_7', '{"chain":[{"type":"highpass","freq":90}]}'),)"
        R"(('dsp_mic_3', '{"chain":[{"type":"limiter"}'))");
    // Must exist before the restore runs, or its log lines would be missed.
    log::CaptureSink sink;
    // Takes the data folder, not the zorvi folder inside it that holds the database file.
    restore_at_startup(r.e, std::make_shared<NoEvents>(), r.data);
    ASSERT_TRUE(r.e.station_store->is_open());

    using log::Level;
    const char *target = "app_lib::audio::engine";
    // A partly usable text gives two lines: this warning for what was left out, then the "loaded"
    // line for what remains.
    EXPECT_TRUE(sink.contains(Level::Warn,
                              "[restore] Master DSP chain (partial): DSP effect 'reverb' not found "
                              "in registry",
                              target));
    EXPECT_TRUE(sink.contains(Level::Info, "[restore] Master DSP chain loaded", target));
    EXPECT_TRUE(sink.contains(Level::Warn,
                              "[restore] Mic DSP dsp_mic_1 (partial): [compressor] param 'ratio': "
                              "compressor: ratio 50 out of 1..20",
                              target));
    for (const char *key : {"dsp_mic_1", "dsp_mic_4", "dsp_mic_7"})
        EXPECT_TRUE(
            sink.contains(Level::Info, fmt::format("[restore] Mic DSP {} loaded", key), target))
            << key;
    // A damaged text leaves its chain silently; so does a missing one.
    for (const char *key : {"dsp_mic_0", "dsp_mic_3"})
        EXPECT_EQ(sink.count(fmt::format("[restore] Mic DSP {} loaded", key)), 0u) << key;

    // The unknown effect is skipped without losing the limiter. Its row gives only the ceiling, so
    // release_ms stays at the starting 50.
    EXPECT_EQ(get_dsp_snapshot(r.e),
              (DspChainSnapshot{{"limiter", {{"ceiling", -3.0f}, {"release_ms", 50.0f}}}}));
    EXPECT_EQ(kinds(get_mic_dsp_snapshot(r.e, 1)), "compressor");
    // Parameters keep the processor's own order, threshold then ratio, so index 1 is the ratio.
    // The refused 50 is not clamped to 20; the compressor keeps its 3.
    EXPECT_EQ(get_mic_dsp_snapshot(r.e, 1)[0].second[1],
              (std::pair<std::string, float>{"ratio", 3}));
    EXPECT_EQ(kinds(get_mic_dsp_snapshot(r.e, 4)), "noise_gate");
    EXPECT_EQ(kinds(get_mic_dsp_snapshot(r.e, 7)), "highpass");
    EXPECT_TRUE(get_mic_dsp_snapshot(r.e, 3).empty());
    // Restored chains must be set to the engine's rate and to stereo as well, though no input has
    // been opened.
    for (size_t slot : {1, 4, 7}) {
        SharedDspChain &shared = *r.e.inputs[slot]->dsp;
        std::lock_guard lock(shared.mutex);
        EXPECT_EQ(shared.chain.sample_rate(), 48000u);
        EXPECT_EQ(shared.chain.channels(), 2);
    }

    // The flush writes every chain as it is now, also the loaded but unstored master.
    ASSERT_EQ(*load_dsp_config(r.e, R"([[{"type":"stereo_enhancer","width":0.5}]])"), "");
    // Loading stores nothing, so the new master chain can reach the database only through this
    // call.
    flush_state_to_db(r.e);
    // Another process reads the file, so the flush must have finished writing when it returns.
    // Every text comes back in the one "chain" form with all parameters filled in: the nested
    // array of slot 4 is rewritten, the damaged text of slot 3 is replaced by an empty chain, and
    // slots without a row gain one.
    EXPECT_EQ(sql("SELECT key || '=' || value FROM settings WHERE key LIKE 'dsp_%' ORDER BY key"),
              "dsp_master={\"chain\":[{\"type\":\"stereo_enhancer\",\"width\":0.5}]}\n"
              "dsp_mic_0={\"chain\":[]}\n"
              "dsp_mic_1={\"chain\":[{\"type\":\"compressor\",\"threshold\":-18.0,\"ratio\":3.0,"
              "\"attack_ms\":10.0,\"release_ms\":100.0,\"makeup_gain\":0.0,\"knee\":6.0}]}\n"
              "dsp_mic_2={\"chain\":[]}\n"
              "dsp_mic_3={\"chain\":[]}\n"
              "dsp_mic_4={\"chain\":[{\"type\":\"noise_gate\",\"threshold\":-40.0,"
              "\"attack_ms\":1.0,\"hold_ms\":50.0,\"release_ms\":100.0}]}\n"
              "dsp_mic_5={\"chain\":[]}\n"
              "dsp_mic_6={\"chain\":[]}\n"
              "dsp_mic_7={\"chain\":[{\"type\":\"highpass\",\"freq\":90.0,\"q\":0.707}]}\n");
}

} // namespace
} // namespace zorvi::studio
