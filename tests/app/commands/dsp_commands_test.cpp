/*
 * Runs the DSP commands through the dispatcher on an engine that has a station database. The tests
 * edit the master chain or a slot's chain by command, then compare the answer, the snapshot from
 * the engine and the text stored under the chain's key. Chain and stored text are allowed to
 * differ: loading a master config changes the engine alone until a later edit stores it, and
 * bypass flags are not written at all.
 */
#include "app/commands/dsp_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "records/json/reader.hpp"
#include "studio/dsp_ops.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"

#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

// The engine exists in either case. with_engine set to false only keeps it out of the command
// context, so commands find no engine while the rest of the setup stays the same.
struct DspCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    // Built from rig, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path zorvi_dir = rig.dir.path() / "zorvi";

    explicit DspCommandsRig(bool with_engine = true) {
        if (with_engine)
            ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        std::filesystem::create_directories(zorvi_dir);
        auto db = db::StationDb::open(zorvi_dir);
        EXPECT_TRUE(db);
        // The database is moved into the engine, and stored reads it back through the engine's
        // station_store.
        if (db)
            studio::adopt_station_db(*rig.engine, std::move(*db));
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
    std::string stored(std::string_view key) {
        rig.engine->station_store->drain_writes();
        auto text = rig.engine->station_store->read_setting(key);
        return text && *text ? **text : "<none>";
    }
};

TEST(DspCommands, MasterChainAnswersAsTheFrameWritesThem) {
    DspCommandsRig r;
    EXPECT_EQ(r.call("get_dsp_snapshot"), "[]");
    // The answer is a JSON string whose content is itself indented JSON, which is why line breaks
    // and quotes appear escaped.
    EXPECT_EQ(r.call("save_dsp_config"), R"("{\n  \"chain\": []\n}")");
    EXPECT_EQ(r.call("add_dsp_processor", R"({"id":"limiter"})"), "null");
    // Adding the processor gives it default values and also stores the chain. The snapshot writes
    // pairs of id and parameter list, while the stored text writes one object with the parameters
    // beside "type".
    EXPECT_EQ(r.call("get_dsp_snapshot"),
              R"([["limiter",[["ceiling",-1.0],["release_ms",50.0]]]])");
    EXPECT_EQ(r.stored("dsp_master"),
              R"({"chain":[{"type":"limiter","ceiling":-1.0,"release_ms":50.0}]})");
    EXPECT_EQ(r.call("save_dsp_config"),
              R"("{\n  \"chain\": [\n    {\n      \"type\": \"limiter\",\n      \"ceiling\": )"
              R"(-1.0,\n      \"release_ms\": 50.0\n    }\n  ]\n}")");
    EXPECT_EQ(r.call("add_dsp_processor", R"({"id":"reverb"})"),
              "!DSP effect 'reverb' not found in registry");
    // Both edits are refused: 0.5 lies above the top of the range -12..0, and index 3 is past the
    // single processor in the chain.
    EXPECT_EQ(r.call("dsp_set_param", R"({"index":0,"key":"ceiling","value":0.5})"),
              "!limiter: ceiling 0.5 out of -12..0 dBFS");
    EXPECT_EQ(r.call("dsp_set_param", R"({"index":3,"key":"ceiling","value":-2})"),
              "!DSPChain: no processor at index 3");

    // A config is loaded as far as it can be, and its problems come back joined by "; " in a
    // successful answer. The ratio 50 is out of range and stays at its default 3.0, "reverb" is
    // skipped, and "type_id" is accepted in place of "type". The text "soft" for knee gives no
    // warning and leaves 6.0.
    EXPECT_EQ(r.call("load_dsp_config",
                     R"({"json":"{\"chain\":[{\"type\":\"compressor\",\"ratio\":50,\"knee\":)"
                     R"(\"soft\"},{\"type\":\"reverb\"},{\"type_id\":\"limiter\"}]}"})"),
              R"("[compressor] param 'ratio': compressor: ratio 50 out of 1..20; DSP effect )"
              R"('reverb' not found in registry")");
    EXPECT_EQ(r.call("get_dsp_snapshot"),
              R"([["compressor",[["threshold",-18.0],["ratio",3.0],["attack_ms",10.0],)"
              R"(["release_ms",100.0],["makeup_gain",0.0],["knee",6.0]]],)"
              R"(["limiter",[["ceiling",-1.0],["release_ms",50.0]]]])");
    // Text that is not JSON is an error. An object without a chain is a valid config: it loads
    // with no warnings and leaves the chain empty.
    EXPECT_EQ(r.call("load_dsp_config", R"({"json":"x"})"),
              "!DSP config parse error: expected value at line 1 column 1");
    EXPECT_EQ(r.call("load_dsp_config", R"({"json":"{}"})"), R"("")");
    EXPECT_EQ(r.call("get_dsp_snapshot"), "[]");
    // A loaded chain waits for the flush or the next stored edit.
    EXPECT_EQ(r.stored("dsp_master"),
              R"({"chain":[{"type":"limiter","ceiling":-1.0,"release_ms":50.0}]})");

    EXPECT_EQ(r.call("get_dsp_enabled"), "true");
    // Switching the chain off is an edit that stores it. The old limiter, still in the stored text
    // above, gives way to the empty chain, and the enabled flag itself is not part of that text.
    EXPECT_EQ(r.call("set_dsp_enabled", R"({"enabled":false})"), "null");
    EXPECT_EQ(r.call("get_dsp_enabled"), "false");
    EXPECT_EQ(r.stored("dsp_master"), R"({"chain":[]})");
}

TEST(DspCommands, ArgumentsAreReadBeforeAnythingChanges) {
    DspCommandsRig r;
    // This compressor, with its default ratio of 3.0, is what the refused edits aim at and what
    // the last check reads back.
    ASSERT_EQ(r.call("add_dsp_processor", R"({"id":"compressor"})"), "null");
    struct Case {
        const char *command;
        const char *args;
        const char *contains;
    } cases[] = {
        {"dsp_set_param", R"({"index":0,"key":"ratio","value":1e39})", "expected a finite f32"},
        {"dsp_set_param", R"({"index":0,"key":"ratio","value":"2"})", "invalid args `value`"},
        {"dsp_set_param", R"({"index":0,"value":2})", "missing"},
        {"dsp_set_param", R"({"index":-1,"key":"ratio","value":2})", "invalid args `index`"},
        {"dsp_move_processor", R"({"from":0})", "invalid args `to`"},
        {"load_dsp_config", R"({"json":{"chain":[]}})", "invalid args `json`"},
        {"mic_dsp_set_param", R"({"slotId":"mic2","index":0,"key":"ratio","value":1e39})",
         "expected a finite f32"},
        {"load_mic_dsp_preset", R"({"slotId":"mic2"})", "invalid args `presetName`"},
        {"set_mic_dsp_enabled", R"({"slotId":7,"enabled":false})", "invalid args `slotId`"},
    };
    for (const auto &c : cases) {
        const std::string answer = r.call(c.command, c.args);
        // A search by rfind from position 0 can match only at the very start, so this tests for a
        // leading "!".
        EXPECT_EQ(answer.rfind('!', 0), 0u) << c.command << " " << c.args << ": " << answer;
        EXPECT_NE(answer.find(c.contains), std::string::npos) << c.command << ": " << answer;
    }
    // The snapshot must still show the default ratio after all the refused edits.
    EXPECT_EQ(r.call("get_dsp_snapshot").find(R"(["ratio",3.0])") != std::string::npos, true);
}

TEST(DspCommands, SlotIdsSelectTheirChainsAndOtherTextsTheFirst) {
    DspCommandsRig r;
    struct Case {
        const char *slot_id;
        const char *key;
        // Slots count from 0 and ids from 1, so "mic3" is slot 2 and is stored under "dsp_mic_2".
        // The last three ids match no slot, by text, case or number, and fall back to slot 0.
        size_t slot;
    } cases[] = {
        {"mic3", "dsp_mic_2", 2}, {"mic8", "dsp_mic_7", 7}, {"", "dsp_mic_0", 0},
        {"MIC2", "dsp_mic_0", 0}, {"mic9", "dsp_mic_0", 0},
    };
    for (const auto &c : cases) {
        // The closing brace is left off so that each call can add its own arguments.
        const std::string slot = std::string(R"({"slotId":")") + c.slot_id + "\"";
        // Switching off by this command also empties the slot's chain. The last three cases share
        // slot 0, so without that their limiters would pile up and the size of 1 below would fail.
        ASSERT_EQ(r.call("set_mic_dsp_enabled", slot + R"(,"enabled":false})"), "null");
        EXPECT_EQ(r.call("get_mic_dsp_enabled", slot + "}"), "false") << c.slot_id;
        EXPECT_EQ(r.call("add_mic_dsp_processor", slot + R"(,"id":"limiter"})"), "null");
        // Adding a processor switches a slot back on.
        EXPECT_EQ(r.call("get_mic_dsp_enabled", slot + "}"), "true") << c.slot_id;
        EXPECT_EQ(r.stored(c.key),
                  R"({"chain":[{"type":"limiter","ceiling":-1.0,"release_ms":50.0}]})")
            << c.slot_id;
        EXPECT_EQ(r.call("get_mic_dsp_snapshot", slot + "}"),
                  R"([["limiter",[["ceiling",-1.0],["release_ms",50.0]]]])")
            << c.slot_id;
        // Asks the engine by slot number, which shows that the id reached the intended chain and
        // not merely the same chain in every command.
        EXPECT_EQ(studio::get_mic_dsp_snapshot(*r.rig.engine, c.slot).size(), 1u) << c.slot_id;
    }
    // An unknown processor has a different message here than in the master chain.
    EXPECT_EQ(r.call("add_mic_dsp_processor", R"({"slotId":"mic2","id":"reverb"})"),
              "!Unknown DSP processor: reverb");
    // Preset names are matched with their case: "Podcast" is refused and "podcast" is loaded.
    EXPECT_EQ(r.call("load_mic_dsp_preset", R"({"slotId":"mic2","presetName":"Podcast"})"),
              "!Unknown preset: Podcast");
    EXPECT_EQ(r.call("load_mic_dsp_preset", R"({"slotId":"mic2","presetName":"podcast"})"), "null");
    EXPECT_NE(r.call("get_mic_dsp_snapshot", R"({"slotId":"mic2"})")
                  .find(R"(["band1_gain",1.5],["band1_q",0.8])"),
              std::string::npos);
}

TEST(DspCommands, BypassFlagsFollowTheirProcessorsAndAreNeverStored) {
    DspCommandsRig r;
    ASSERT_EQ(r.call("add_dsp_processor", R"({"id":"noise_gate"})"), "null");
    ASSERT_EQ(r.call("add_dsp_processor", R"({"id":"limiter"})"), "null");
    // Taken before any flag is set, to be checked beside the text stored after the edits.
    const std::string stored = r.stored("dsp_master");
    EXPECT_EQ(r.call("get_dsp_bypass"), R"({"enabled":true,"bypassed":[false,false]})");
    EXPECT_EQ(r.call("set_dsp_bypass", R"({"index":1,"bypassed":true})"), "null");
    EXPECT_EQ(r.call("set_dsp_bypass", R"({"index":2,"bypassed":true})"),
              "!DSPChain: no processor at index 2");
    // A flag moves with its processor: the bypassed limiter goes from index 1 to 0, so the flags
    // turn from false, true to true, false. Removing it then leaves only the gate's false.
    EXPECT_EQ(r.call("dsp_move_processor", R"({"from":1,"to":0})"), "null");
    // Unlike set_mic_dsp_enabled, switching the master chain off keeps its processors, as the two
    // flags in the next answer show.
    ASSERT_EQ(r.call("set_dsp_enabled", R"({"enabled":false})"), "null");
    EXPECT_EQ(r.call("get_dsp_bypass"), R"({"enabled":false,"bypassed":[true,false]})");
    EXPECT_EQ(r.call("dsp_remove_processor", R"({"index":0})"), "null");
    EXPECT_EQ(r.call("get_dsp_bypass"), R"({"enabled":false,"bypassed":[false]})");
    // The stored text holds the processors only, whatever their flags.
    EXPECT_EQ(stored.find("bypass"), std::string::npos);
    EXPECT_EQ(r.stored("dsp_master").find("bypass"), std::string::npos);

    // A slot chain switched off keeps its processors; a preset comes with fresh flags.
    const std::string mic2 = R"("slotId":"mic2")";
    // This preset holds four processors, so index 3 is the last valid one and index 4 is refused.
    ASSERT_EQ(r.call("load_mic_dsp_preset", "{" + mic2 + R"(,"presetName":"broadcast_voice"})"),
              "null");
    EXPECT_EQ(r.call("set_mic_dsp_bypass", "{" + mic2 + R"(,"index":3,"bypassed":true})"), "null");
    EXPECT_EQ(r.call("set_mic_dsp_bypass", "{" + mic2 + R"(,"index":4,"bypassed":true})"),
              "!DSPChain: no processor at index 4");
    EXPECT_EQ(r.call("set_mic_dsp_active", "{" + mic2 + R"(,"active":false})"), "null");
    EXPECT_EQ(r.call("get_mic_dsp_enabled", "{" + mic2 + "}"), "false");
    EXPECT_EQ(r.call("get_mic_dsp_bypass", "{" + mic2 + "}"),
              R"({"enabled":false,"bypassed":[false,false,false,true]})");
    EXPECT_EQ(studio::get_mic_dsp_snapshot(*r.rig.engine, 1).size(), 4u);
    // A slot that was not touched reports itself as enabled with no flags, so the changes to
    // "mic2" have not reached it.
    EXPECT_EQ(r.call("get_mic_dsp_bypass", R"({"slotId":"mic3"})"),
              R"({"enabled":true,"bypassed":[]})");
    EXPECT_EQ(r.call("set_mic_dsp_active", "{" + mic2 + R"(,"active":true})"), "null");
    EXPECT_EQ(r.call("get_mic_dsp_enabled", "{" + mic2 + "}"), "true");
    ASSERT_EQ(r.call("load_mic_dsp_preset", "{" + mic2 + R"(,"presetName":"podcast"})"), "null");
    // Only a set flag at the end of the list can give "true]". The value of enabled is followed by
    // a comma and does not match.
    const std::string after = r.call("get_mic_dsp_bypass", "{" + mic2 + "}");
    EXPECT_EQ(after.find("true]"), std::string::npos) << after;
    // A missing flag is refused, not read as false.
    EXPECT_EQ(r.call("set_dsp_bypass", R"({"index":0})").rfind("!invalid args `bypassed`", 0), 0u);
}

// The preset names are answered without an engine in the context, while a command that needs a
// chain must answer with an error.
TEST(DspCommands, PresetNamesNeedNoEngine) {
    DspCommandsRig r(false);
    EXPECT_EQ(r.call("get_mic_dsp_presets"), R"(["broadcast_voice","music_dj","podcast"])");
    EXPECT_EQ(r.call("get_dsp_snapshot").rfind('!', 0), 0u);
}

} // namespace
} // namespace zorvi::app
