// A MIDI fader on the master volume: 10 000 control changes through the test port, each
// matched against the mappings and applied as set_master_volume is, against one in-process
// dispatch of set_master_volume itself (argument reading, the call, the answer), in the same
// run. Both paths end in the same mixer write and session hand-over.
#include <benchmark/benchmark.h>

#include "app/commands/midi_commands.hpp"
#include "app/dispatch.hpp"
#include "audio/engine/mixer.hpp"
#include "midi/engine/midi_engine.hpp"
#include "platform/audio_host/virtual_host.hpp"
#include "records/json/reader.hpp"
#include "studio/audio_engine.hpp"
#include "studio/midi_service.hpp"

#include <array>
#include <memory>

namespace {

using namespace zorvi;

// Gives null when the engine cannot be created, and both benchmarks then skip with an error. Each
// call makes a separate host and engine, so the two do not share mixer state.
std::shared_ptr<studio::AudioEngine> make_engine() {
    auto host = platform::audio_host::VirtualHost::create(platform::audio_host::VirtualHostOptions{
        platform::audio_host::default_virtual_devices(), std::nullopt, true});
    auto made = studio::AudioEngine::create({host});
    return made ? *made : nullptr;
}

void BM_MidiControlChangesToMasterVolume(benchmark::State &state) {
    auto engine = make_engine();
    if (!engine) {
        state.SkipWithError("no engine");
        return;
    }
    midi::MidiEngineOptions o;
    o.virtual_port = std::make_shared<platform::midi::VirtualMidiHost>();
    // The callback holds a plain pointer and does not own the engine, so the engine has to live as
    // long as messages are sent. Here it is a local of the same function, declared first.
    o.apply = [e = engine.get()](const records::MidiTarget &t, float x) {
        app::commands::apply_midi_target(*e, t, x);
    };
    auto midi_engine = std::make_shared<midi::MidiEngine>(std::move(o));
    engine->midi = midi_engine;
    (void)midi_engine->open_port(platform::midi::kVirtualPortName);
    // The mapping must agree with the bytes sent below: channel 0, control change, controller 7.
    // Otherwise the messages would match nothing and the volume would stay as it was.
    records::MidiTarget volume;
    volume.kind = records::MidiTarget::Kind::MasterVolume;
    (void)midi_engine->add_mapping({0, records::MidiMsgType::Cc, 7}, volume);
    auto *port = midi_engine->virtual_port();
    constexpr int kMessages = 10000;
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) {
            // 0xb0 is a control change on the first channel. The mask keeps the value within the 0
            // to 127 a MIDI data byte can hold, so the fader sweeps up and starts again every 128
            // messages.
            const std::array<std::uint8_t, 3> bytes{0xb0, 7, static_cast<std::uint8_t>(i & 127)};
            benchmark::DoNotOptimize(port->send(platform::midi::kVirtualPortName, bytes));
        }
    }
    // Counts messages, not passes, so that the rate can be set against the single dispatches
    // below.
    state.SetItemsProcessed(state.iterations() * kMessages);
    // Shows that the messages had their effect. The last is i = 9999, and 9999 & 127 is 15, so the
    // gain must be exactly 15 / 127. The volume is read straight after the loop, so the change has
    // to be applied by then.
    if (engine->mixer->gains().master_gain != float((kMessages - 1) & 127) / 127.0f)
        state.SkipWithError("the fader did not reach the master volume");
}
BENCHMARK(BM_MidiControlChangesToMasterVolume)->Unit(benchmark::kMillisecond);

void BM_DispatchSetMasterVolume(benchmark::State &state) {
    auto engine = make_engine();
    if (!engine) {
        state.SkipWithError("no engine");
        return;
    }
    app::CommandContext ctx;
    ctx.engine = engine;
    // The JSON text is parsed once, outside the timing; only making the payload from the parsed
    // value is repeated.
    auto args = records::json::parse_json_value(R"({"value":0.5})");
    for (auto _ : state) {
        // A new invocation for each pass, so building the payload and the responder counts towards
        // the time of a dispatch.
        app::Invocation inv{"set_master_volume", app::Payload(*args),
                            app::Responder("set_master_volume",
                                           [](app::Answer a) { benchmark::DoNotOptimize(a); })};
        benchmark::DoNotOptimize(app::dispatch_command(ctx, inv));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchSetMasterVolume);

} // namespace
