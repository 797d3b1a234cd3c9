// The input-slot commands through the dispatcher: slot ids, argument errors, the gain clamp and
// the stored slot configurations with and without a station database.
#include "app/commands/mic_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "audio/engine/emitter.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "records/json/reader.hpp"
#include "studio/engine_rig.hpp"

#include <gtest/gtest.h>

namespace zorvi::app {
namespace {

// The devices the rig's engine sees. "Desk Mic" is the one input the tests open, and it offers a
// single format: one channel at 48000 Hz.
const char *kDevices = R"([
 {"name": "zorvi-virtual-out", "default": true},
 {"name": "Desk Mic", "direction": "input", "default": true,
  "ranges": [{"channels": 1, "min_rate": 48000, "max_rate": 48000}]}
])";

// Keeps each event as one string, its name, a space and its payload, in the order of arrival. The
// list has no lock, so it should be read only when no emit can be running.
struct MicCommandsEvents : audio::AppHandle {
    std::vector<std::string> seen;
    Result<void> emit(std::string_view event, std::string payload) override {
        seen.push_back(std::string(event) + " " + payload);
        return {};
    }
};

struct MicCommandsRig {
    test::EngineRig rig{kDevices};
    CommandContext ctx;
    std::shared_ptr<MicCommandsEvents> events = std::make_shared<MicCommandsEvents>();

    // The rig can come up without an engine. The guard lets the constructor finish, so that each
    // test's ASSERT can print the rig's error instead of crashing here.
    MicCommandsRig() {
        ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        if (rig.engine)
            rig.engine->emitter->attach(events);
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
};

TEST(MicCommands, SlotIdsAndSourceNames) {
    MicCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    const struct {
        const char *args;
        const char *answer;
        const char *event_slot; // "" when nothing is emitted
    } cases[] = {
        {R"({"slotId":"mic9","deviceName":"Desk Mic"})", "null", "mic1"},
        {R"({"slotId":"Mic2"})", "null", "mic1"},
        {R"({"slotId":"","deviceName":null})", "null", "mic1"},
        {R"({"slotId":"mic8","deviceName":"Desk Mic"})", "null", "mic8"},
        {R"({"slotId":"mic2","deviceName":""})", "!Device not found: ", ""},
        {R"({"slotId":"mic2","deviceName":"HTTP://127.0.0.1/x"})",
         "!Device not found: HTTP://127.0.0.1/x", ""},
        {R"({"slotId":"mic2","deviceName":"https:/127.0.0.1/x"})",
         "!Device not found: https:/127.0.0.1/x", ""},
        {R"({"slotId":"mic2","deviceName":"ftp://x"})", "!Device not found: ftp://x", ""},
        {R"({"deviceName":"Desk Mic"})",
         "!invalid args `slotId` for command `open_mic`: command open_mic missing required key "
         "slotId",
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        // All rows share one event list, so it is emptied to make the count of 1 belong to this
        // row. The first three rows open mic1 again and again, and each still emits exactly one
        // event.
        r.events->seen.clear();
        EXPECT_EQ(r.call("open_mic", c.args), c.answer);
        if (*c.event_slot) {
            ASSERT_EQ(r.events->seen.size(), 1u);
            // rfind with position 0 can only match at the start, so this is a prefix test. The
            // rest of the payload is not compared.
            EXPECT_EQ(r.events->seen[0].rfind(std::string("mic-state-changed {\"slot\":\"") +
                                                  c.event_slot + "\",\"state\":\"open\"",
                                              0),
                      0u)
                << r.events->seen[0];
        } else {
            // A failed open must stay silent, or listeners would show a state change that never
            // happened.
            EXPECT_TRUE(r.events->seen.empty());
        }
    }
    r.events->seen.clear();
    // mic3 was never opened, yet closing it succeeds and still announces the closed state, with an
    // empty device name and zero rate and channels.
    EXPECT_EQ(r.call("close_mic", R"({"slotId":"mic3"})"), "null");
    EXPECT_EQ(r.events->seen,
              (std::vector<std::string>{R"(mic-state-changed {"slot":"mic3","state":"closed",)"
                                        R"("device_name":"","sample_rate":0,"channels":0})"}));
}

TEST(MicCommands, GainMuteAndMonitor) {
    MicCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    // Ids count from 1 and the array from 0, so "mic2" is inputs[1].
    auto &slot = *r.rig.engine->inputs[1];
    // Gains are held to 0..2: 5 becomes 2, -0.5 becomes 0 and 1.25 passes unchanged. The expected
    // values are exact in binary, so they can be compared with plain equality.
    const struct {
        const char *value;
        float stored;
    } gains[] = {{"5", 2.0f}, {"-1", 0.0f}, {"-0.5", 0.0f}, {"1.25", 1.25f}, {"0.25", 0.25f}};
    for (const auto &g : gains) {
        EXPECT_EQ(
            r.call("set_mic_gain", std::string(R"({"slotId":"mic2","value":)") + g.value + "}"),
            "null");
        EXPECT_EQ(slot.gain->load(), g.stored) << g.value;
    }
    // JSON has no NaN, so the clamp is called directly. The case matters because every ordering
    // comparison with NaN is false and a plain range check could let it through.
    EXPECT_EQ(commands::clamp_mic_gain(std::nanf("")), 0.0f);
    EXPECT_EQ(r.call("set_mic_mute", R"({"slotId":"mic2","muted":true})"), "null");
    EXPECT_TRUE(slot.muted->load());
    EXPECT_EQ(r.call("set_mic_monitor", R"({"slotId":"mic2","enabled":true})"), "null");
    EXPECT_TRUE(slot.monitor->load());
    // The text "yes" is not taken as true. The check that follows shows the earlier mute survives
    // the refused call.
    EXPECT_TRUE(r.call("set_mic_mute", R"({"slotId":"mic2","muted":"yes"})")
                    .starts_with("!invalid args `muted`"));
    EXPECT_TRUE(slot.muted->load());
    // The commands above all named mic2, so the mute of its neighbour mic1 must be untouched.
    EXPECT_FALSE(r.rig.engine->inputs[0]->muted->load());
}

TEST(MicCommands, StoredSlotConfigurations) {
    MicCommandsRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    // Without a station database: nothing is stored, each write says why, the list is empty.
    const std::string guest =
        R"({"slot":{"slotKey":"mic2","label":"Guest","slotType":"microphone","gain":0.8,"sortOrder":2}})";
    EXPECT_EQ(r.call("save_mic_slot", guest), "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("delete_mic_slot", R"({"slotKey":"mic2"})"),
              "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("list_mic_slots", "{}"), "[]");

    // Attached halfway through, on the same engine, so the identical save that was just refused
    // now succeeds.
    ASSERT_TRUE(r.rig.attach_station_db());
    EXPECT_EQ(r.call("save_mic_slot", guest), "null");
    // The unknown key "x" is ignored rather than refused. This slot is saved after mic2 but is
    // listed before it, because the list follows sortOrder.
    EXPECT_EQ(r.call("save_mic_slot",
                     R"({"slot":{"slotKey":"mic1","label":"Host","slotType":"stream",)"
                     R"("deviceName":null,"url":"https://h/x.mp3","gain":1,"sortOrder":1,"x":3}})"),
              "null");
    // "desk" is a valid key for storage but names no running slot, so its listed state is null. It
    // does not fall back to mic1 as open_mic does with unknown ids.
    EXPECT_EQ(r.call("save_mic_slot",
                     R"({"slot":{"slotKey":"desk","label":"Desk","slotType":"microphone",)"
                     R"("gain":1,"sortOrder":3}})"),
              "null");
    // Each stored configuration with the running state of the slot its key names.
    EXPECT_EQ(r.call("list_mic_slots", "{}"),
              R"([{"slotKey":"mic1","label":"Host","slotType":"stream","deviceName":null,)"
              R"("url":"https://h/x.mp3","gain":1.0,"sortOrder":1,"state":"closed"},)"
              R"({"slotKey":"mic2","label":"Guest","slotType":"microphone","deviceName":null,)"
              R"("url":null,"gain":0.8,"sortOrder":2,"state":"closed"},)"
              R"({"slotKey":"desk","label":"Desk","slotType":"microphone","deviceName":null,)"
              R"("url":null,"gain":1.0,"sortOrder":3,"state":null}])");

    // Missing keys fail in field order; nothing is written.
    const struct {
        // Each row leaves out one or more required fields, and the first absent one in field order
        // is named. {"slotKey":"mic3"} lacks four fields but reports only label.
        const char *slot;
        const char *missing;
    } missing[] = {
        {R"({})", "slotKey"},
        {R"({"slotKey":"mic3"})", "label"},
        {R"({"slotKey":"mic3","label":"L","gain":1,"sortOrder":3})", "slotType"},
        {R"({"slotKey":"mic3","label":"L","slotType":"m","sortOrder":3})", "gain"},
        {R"({"slotKey":"mic3","label":"L","slotType":"m","gain":1})", "sortOrder"},
    };
    for (const auto &m : missing) {
        EXPECT_EQ(r.call("save_mic_slot", std::string(R"({"slot":)") + m.slot + "}"),
                  std::string("!invalid args `slot` for command `save_mic_slot`: missing field `") +
                      m.missing + "`")
            << m.slot;
    }
    // 1e39 is a valid JSON number but too large for a float, so the whole slot is refused instead
    // of storing infinity.
    EXPECT_TRUE(
        r.call(
             "save_mic_slot",
             R"({"slot":{"slotKey":"mic3","label":"L","slotType":"m","gain":1e39,"sortOrder":3}})")
            .starts_with("!invalid args `slot`"));
    // Deleting a stored configuration does not touch the running slot.
    EXPECT_EQ(r.call("open_mic", R"({"slotId":"mic2","deviceName":"Desk Mic"})"), "null");
    // state directly follows sortOrder in each entry, so this one substring ties "open" to the
    // mic2 entry, the only one with sortOrder 2.
    EXPECT_NE(r.call("list_mic_slots", "{}").find(R"("sortOrder":2,"state":"open")"),
              std::string::npos);
    EXPECT_EQ(r.call("delete_mic_slot", R"({"slotKey":"mic2"})"), "null");
    EXPECT_TRUE(r.rig.engine->inputs[1]->active->load());
    EXPECT_EQ(r.call("list_mic_slots", "{}").find("mic2"), std::string::npos);
}

} // namespace
} // namespace zorvi::app
