// MIDI mappings as they reach the studio: each target's scaling and rule (deck, slot, curve,
// a processor parameter's range), and the commands that answer without an engine.
#include "app/commands/midi_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "midi/engine/midi_engine.hpp"
#include "records/json/reader.hpp"
#include "studio/dsp_ops.hpp"
#include "studio/engine_rig.hpp"
#include "studio/midi_service.hpp"
#include "studio/restore.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

// Wires a MIDI engine with a virtual port to a studio engine, so that tests can send raw
// controller bytes and read the resulting studio state. A mapping made with map() takes effect
// when cc() sends the same controller number.
struct MidiCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    midi::MidiEngine *midi = nullptr;

    MidiCommandsRig() {
        ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        std::filesystem::path zorvi_dir = rig.dir.path() / "zorvi";
        std::filesystem::create_directories(zorvi_dir);
        auto db = db::StationDb::open(zorvi_dir);
        EXPECT_TRUE(db);
        // EXPECT_TRUE lets the constructor go on after a failed open, so the result is tested
        // again before it is dereferenced.
        if (db)
            studio::adopt_station_db(*rig.engine, std::move(*db));
        {
            // The session writer runs only for a studio with a data folder.
            std::lock_guard lock(rig.engine->app_data_dir.mutex);
            rig.engine->app_data_dir.path = rig.dir.path().string();
        }
        midi::MidiEngineOptions o;
        o.virtual_port = std::make_shared<platform::midi::VirtualMidiHost>();
        // Captures a plain pointer on purpose: the studio engine owns the MIDI engine, which owns
        // this callback, so a shared pointer here would form a cycle and neither would be freed.
        o.apply = [e = rig.engine.get()](const records::MidiTarget &t, float x) {
            commands::apply_midi_target(*e, t, x);
        };
        auto engine = std::make_shared<midi::MidiEngine>(std::move(o));
        // A borrowed pointer, valid as long as the studio engine holds the shared one assigned
        // next.
        midi = engine.get();
        rig.engine->midi = engine;
        midi->restore(rig.engine->station_store);
        EXPECT_TRUE(midi->open_port(platform::midi::kVirtualPortName));
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
    // Maps a control change on channel 0 to the target, which must be given as JSON. A successful
    // answer begins with the new mapping's id, hence the comparison of its first 7 characters.
    void map(std::string_view target_json, std::uint8_t number) {
        std::string args = R"({"source":{"channel":0,"msg_type":"cc","number":)" +
                           std::to_string(number) + R"(},"target":)" + std::string(target_json) +
                           "}";
        EXPECT_EQ(call("add_midi_mapping", args).substr(0, 7), R"({"id":")") << args;
    }
    void cc(std::uint8_t number, std::uint8_t value) {
        // 0xb0 is the MIDI status byte for a control change on channel 0, matching the source used
        // in map(). Number and value are 7-bit, 0 to 127.
        const std::uint8_t bytes[] = {0xb0, number, value};
        EXPECT_TRUE(midi->virtual_port()->send(platform::midi::kVirtualPortName, bytes));
    }
    std::string stored(std::string_view key) {
        rig.engine->station_store->drain_writes();
        auto text = rig.engine->station_store->read_setting(key);
        return text && *text ? **text : "<none>";
    }
    // Reads under the chain's lock. An unknown key gives NaN, which fails any nearness check
    // instead of passing as a number.
    float param(size_t index, const std::string &key) {
        std::lock_guard lock(rig.engine->master_chain->mutex);
        return std::as_const(rig.engine->master_chain->chain)
            .processor(index)
            .get_param(key)
            .value_or(NAN);
    }
};

TEST(MidiTargets, ControllersScaleIntoTheStudio) {
    MidiCommandsRig r;
    auto &e = *r.rig.engine;
    // Sets curve 2 beforehand, so the table can show that moving the crossfader by MIDI keeps the
    // curve.
    e.mixer->set_crossfader(0.5f, 2);
    r.map(R"({"type":"master_volume"})", 1);
    r.map(R"({"type":"crossfader"})", 2);
    r.map(R"({"type":"deck_volume","value":"A"})", 3);
    r.map(R"({"type":"deck_volume","value":"a"})", 4); // only "A" is deck A
    r.map(R"({"type":"mic_gain","value":"mic3"})", 5);
    r.map(R"({"type":"mic_gain","value":"x"})", 6); // other texts are slot 1
    auto gains = [&] { return e.mixer->gains(); };
    // read is a function so that the value is fetched after the message is sent. The rows build on
    // each other: deck A is expected to stay at 0 when controller 4 moves deck B, because
    // controller 3 put it there. Full travel on a mic gain gives 1.0, though set_mic_gain accepts
    // up to 2.
    const struct {
        std::uint8_t number, value;
        std::function<float()> read;
        float want;
    } cases[] = {
        {1, 0, [&] { return gains().master_gain; }, 0.0f},
        {1, 127, [&] { return gains().master_gain; }, 1.0f},
        {1, 32, [&] { return gains().master_gain; }, 32.0f / 127.0f},
        {2, 127, [&] { return gains().crossfader; }, 1.0f},
        {2, 127, [&] { return float(gains().crossfader_curve); }, 2.0f},
        {3, 0, [&] { return gains().deck_a_gain; }, 0.0f},
        {4, 64, [&] { return gains().deck_b_gain; }, 64.0f / 127.0f},
        {4, 64, [&] { return gains().deck_a_gain; }, 0.0f},
        {5, 127, [&] { return e.inputs[2]->gain->load(); }, 1.0f},
        {6, 0, [&] { return e.inputs[0]->gain->load(); }, 0.0f},
    };
    for (const auto &c : cases) {
        r.cc(c.number, c.value);
        EXPECT_FLOAT_EQ(c.read(), c.want) << "cc " << int(c.number) << " at " << int(c.value);
    }
    // The mixer targets write the session as their commands do.
    r.cc(1, 0);
    // The gain reaches the stored session without any volume command being called.
    EXPECT_NE(r.stored("session_state").find(R"("masterGain":0.0)"), std::string::npos)
        << r.stored("session_state");
}

TEST(MidiTargets, ProcessorParametersSweepTheirRange) {
    MidiCommandsRig r;
    // The order of adding fixes the positions the mappings use: limiter is 0 and highpass is 1.
    ASSERT_EQ(r.call("add_dsp_processor", R"({"id":"limiter"})"), "null");
    ASSERT_EQ(r.call("add_dsp_processor", R"({"id":"highpass"})"), "null");
    r.map(R"({"type":"dsp_param","value":{"index":0,"key":"ceiling"}})", 1);
    r.map(R"({"type":"dsp_param","value":{"index":1,"key":"freq"}})", 2);
    // This mapping and the next are accepted although no such key or position exists; they come to
    // nothing only when the controller moves.
    r.map(R"({"type":"dsp_param","value":{"index":0,"key":"nope"}})", 3);
    r.map(R"({"type":"dsp_param","value":{"index":7,"key":"ceiling"}})", 4);
    // A linear parameter at 64 gives -12 + 64/127 * 12, about -5.95. The frequency at 64 gives 20
    // * 1000^(64/127), about 650 Hz.
    const struct {
        std::uint8_t number, value;
        size_t index;
        const char *key;
        float want;
    } cases[] = {
        {1, 0, 0, "ceiling", -12.0f},
        {1, 127, 0, "ceiling", 0.0f},
        {1, 64, 0, "ceiling", -12.0f + 64.0f / 127.0f * 12.0f},
        {2, 0, 1, "freq", 20.0f},
        {2, 127, 1, "freq", 20000.0f},
        // Frequencies sweep by ratio: the middle of the fader is near 632 Hz, not 10 kHz.
        {2, 64, 1, "freq", 20.0f * std::pow(1000.0f, 64.0f / 127.0f)},
    };
    for (const auto &c : cases) {
        r.cc(c.number, c.value);
        // The tolerance grows with the expected value, and the added constant keeps it above zero
        // where that value is 0.
        EXPECT_NEAR(r.param(c.index, c.key), c.want, std::fabs(c.want) * 1e-5f + 1e-5f)
            << c.key << " at " << int(c.value);
    }
    // Stored on success only: an unknown key or position changes and stores nothing.
    const std::string before = r.stored("dsp_master");
    EXPECT_NE(before.find("ceiling"), std::string::npos) << before;
    r.cc(3, 90);
    r.cc(4, 90);
    // Still the value left by the last message on controller 1, at 64.
    EXPECT_FLOAT_EQ(r.param(0, "ceiling"), -12.0f + 64.0f / 127.0f * 12.0f);
    EXPECT_EQ(r.stored("dsp_master"), before);
}

TEST(MidiTargets, ParameterValueTable) {
    // Calls the scaling function directly, including positions outside 0..1: for 1..20, x = 2
    // gives 20 and x = -1 gives 1. With the frequency flag the halfway point is the geometric
    // mean, 20 * sqrt(1000), about 632.5.
    const struct {
        float lo, hi;
        bool frequency;
        float x, want;
    } cases[] = {
        {-12, 0, false, 0.0f, -12},     {-12, 0, false, 1.0f, 0},
        {-12, 0, false, 0.5f, -6},      {1, 20, false, 2.0f, 20},
        {1, 20, false, -1.0f, 1},       {20, 20000, true, 0.0f, 20},
        {20, 20000, true, 1.0f, 20000}, {20, 20000, true, 0.5f, 20.0f * std::sqrt(1000.0f)},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(commands::midi_param_value(c.lo, c.hi, c.frequency, c.x), c.want, 1e-3)
            << c.lo << ".." << c.hi << " at " << c.x;
}

TEST(MidiCommands, ListingNeverFails) {
    CommandContext none;
    std::string out;
    // The invocation is built by hand around a context with neither an engine nor post_blocking
    // set, to show that listing still answers an empty list.
    Invocation inv{
        "list_midi_ports", Payload(records::json::JsonValue::object()),
        Responder("list_midi_ports", [&](Answer a) { out = a.ok ? a.body : "!" + a.body; })};
    ASSERT_TRUE(dispatch_command(none, inv));
    EXPECT_EQ(out, "[]");
    MidiCommandsRig r;
    // The rig opened its virtual port while being built, so the same name appears among the
    // available and the open ports.
    EXPECT_EQ(r.call("list_midi_ports"), R"(["zorvi-virtual-midi"])");
    EXPECT_EQ(r.call("get_open_midi_ports"), R"(["zorvi-virtual-midi"])");
}

} // namespace
} // namespace zorvi::app
