// Messages from two senders while the command thread edits the mappings, opens and closes the
// port and runs learn: every message sees a whole mapping list, and nothing deadlocks.
#include <gtest/gtest.h>

#include "midi/engine/midi_engine.hpp"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zorvi::midi {
namespace {

TEST(MidiEngineConcurrency, MessagesWhileMappingsAndLearnChange) {
    std::atomic<int> applied{0};
    std::atomic<bool> wrong{false};
    MidiEngineOptions o;
    o.virtual_port = std::make_shared<platform::midi::VirtualMidiHost>();
    o.apply = [&](const records::MidiTarget &t, float x) {
        if (t.kind != records::MidiTarget::Kind::MasterVolume || x < 0.0f || x > 1.0f)
            wrong = true;
        ++applied;
    };
    // hang bound: not a bound, short learn runs so that their workers end soon after the test.
    o.learn_wait = std::chrono::milliseconds(50);
    MidiEngine midi(std::move(o));
    ASSERT_TRUE(midi.open_port(platform::midi::kVirtualPortName));
    records::MidiTarget volume;
    volume.kind = records::MidiTarget::Kind::MasterVolume;
    ASSERT_TRUE(midi.add_mapping({0, records::MidiMsgType::Cc, 7}, volume));

    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    for (int s = 0; s < 2; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; !stop; ++i) {
                const std::uint8_t bytes[] = {0xb0, 7, std::uint8_t((i + s) & 127)};
                (void)midi.virtual_port()->send(platform::midi::kVirtualPortName, bytes);
            }
        });
    for (int round = 0; round < 200; ++round) {
        auto added = midi.add_mapping({0, records::MidiMsgType::Cc, 7}, volume);
        ASSERT_TRUE(added);
        midi.start_learn();
        if (round % 3 == 0)
            midi.stop_learn();
        midi.remove_mapping(added->id);
        if (round % 50 == 0) {
            midi.close_port(platform::midi::kVirtualPortName);
            ASSERT_TRUE(midi.open_port(platform::midi::kVirtualPortName));
        }
        (void)midi.mappings();
    }
    // The senders may start late on a busy machine: let them be heard before stopping.
    // hang bound: a thousand local messages on a slow, busy machine; a lost route fails below.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (applied.load() < 1000 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    stop = true;
    for (auto &t : senders)
        t.join();
    EXPECT_FALSE(wrong);
    EXPECT_GE(applied.load(), 1000);
    EXPECT_EQ(midi.mappings().size(), 1u);
}

} // namespace
} // namespace zorvi::midi
