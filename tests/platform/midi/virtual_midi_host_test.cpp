// Channel messages from bytes, and the test port that delivers them to whoever opened it.
#include <gtest/gtest.h>

#include "platform/midi/midi_host.hpp"

#include <vector>

namespace zorvi::platform::midi {
namespace {

// A message is exactly three bytes: a status whose high nibble is 8, 9 or b, then two data bytes
// of at most 127. The low nibble is the channel counted from 0, so 0xbf is a control change on
// channel 15 and 0x93 a note on channel 3.
TEST(MidiBytes, ReadsNoteAndControllerMessagesOnly) {
    using K = MessageKind;
    const struct {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::optional<Message> want;
    } cases[] = {
        {"control change", {0xb0, 7, 100}, Message{K::ControlChange, 0, 7, 100}},
        {"control change, channel 16", {0xbf, 1, 0}, Message{K::ControlChange, 15, 1, 0}},
        {"note on", {0x93, 60, 1}, Message{K::NoteOn, 3, 60, 1}},
        {"note on at velocity 0 is a note off", {0x90, 60, 0}, Message{K::NoteOff, 0, 60, 0}},
        {"note off", {0x8a, 61, 64}, Message{K::NoteOff, 10, 61, 64}},
        {"pitch bend", {0xe0, 0, 64}, std::nullopt},
        {"program change", {0xc0, 5}, std::nullopt},
        {"aftertouch", {0xa0, 60, 10}, std::nullopt},
        {"system message", {0xf8, 0, 0}, std::nullopt},
        {"data byte over 127", {0xb0, 128, 0}, std::nullopt},
        {"value over 127", {0x90, 60, 200}, std::nullopt},
        {"two bytes", {0xb0, 7}, std::nullopt},
        {"four bytes", {0xb0, 7, 1, 2}, std::nullopt},
        {"no bytes", {}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_message(c.bytes), c.want) << c.name;
}

TEST(VirtualMidiHost, DeliversToTheOpenPortOnly) {
    VirtualMidiHost host;
    EXPECT_EQ(host.list_ports(), std::vector<std::string>{"zorvi-virtual-midi"});
    // Both callbacks below write here, so a call through the refused port would show up too.
    std::vector<Message> got;
    const std::vector<std::uint8_t> cc{0xb0, 7, 100};
    // Not open yet: accepted and dropped.
    ASSERT_TRUE(host.send(kVirtualPortName, cc));
    auto other = host.open("Other", [&](const Message &m) { got.push_back(m); });
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "MIDI port not found: Other");
    ASSERT_TRUE(host.open(kVirtualPortName, [&](const Message &m) { got.push_back(m); }));
    EXPECT_TRUE(host.is_open(kVirtualPortName));
    ASSERT_TRUE(host.send(kVirtualPortName, cc));
    // A system message is accepted by send but does not become a Message, so the callback must not
    // run.
    ASSERT_TRUE(host.send(kVirtualPortName, std::vector<std::uint8_t>{0xf0, 1, 2}));
    auto unknown = host.send("nope", cc);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "MIDI port not found: nope");
    host.close(kVirtualPortName);
    EXPECT_FALSE(host.is_open(kVirtualPortName));
    ASSERT_TRUE(host.send(kVirtualPortName, cc));
    // Of the sends to the virtual port, only the control change made between open and close
    // arrives.
    const std::vector<Message> want{Message{MessageKind::ControlChange, 0, 7, 100}};
    EXPECT_EQ(got, want);
}

TEST(AlsaSeqHost, OpensOrSaysWhyNot) {
    // Either way without a crash: CI has no sequencer, a desktop has one.
    auto host = open_alsa_seq_host();
    // With no sequencer the only demand is an error that says something; the port check needs a
    // host.
    if (!host) {
        EXPECT_FALSE(host.error().text().empty());
        return;
    }
    // An unknown name must give the same error text here as from VirtualMidiHost, so callers see
    // one wording.
    auto refused = (*host)->open("no such client:no such port", [](const Message &) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "MIDI port not found: no such client:no such port");
}

} // namespace
} // namespace zorvi::platform::midi
