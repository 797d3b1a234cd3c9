#pragma once
// MIDI input: the ports a host can list, a connection per opened port, and the channel
// messages that arrive on it. Two hosts: the ALSA sequencer and, for tests, one virtual port
// that is fed from inside the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace zorvi::platform::midi {

enum class MessageKind : std::uint8_t { NoteOn, NoteOff, ControlChange };

struct Message {
    MessageKind kind = MessageKind::NoteOn;
    std::uint8_t channel = 0; // 0..15
    std::uint8_t number = 0;  // note or controller, 0..127
    std::uint8_t value = 0;   // velocity or controller value, 0..127
    bool operator==(const Message &) const = default;
};

// One channel message from its three bytes: note off, note on (velocity 0 is a note off) and
// control change. Anything else (other statuses, data bytes of 128 or more, another length)
// is nothing.
std::optional<Message> parse_message(std::span<const std::uint8_t> bytes) noexcept;

// Called on the host's own thread (the sequencer's) or the sender's (the virtual port); it
// must not open or close ports of the same host.
using MessageCallback = std::function<void(const Message &)>;

// Threads: any thread; each host serialises its own calls.
class MidiHost {
public:
    virtual ~MidiHost() = default;
    // Names of the ports that can be opened, in the host's order.
    virtual std::vector<std::string> list_ports() = 0;
    // Connects the named port; its messages then reach `on_message`. Opening an open port
    // replaces its callback. "MIDI port not found: {}" for a name the host lacks.
    virtual Result<void> open(std::string_view name, MessageCallback on_message) = 0;
    // Disconnects the port; a port that is not open is left alone.
    virtual void close(std::string_view name) = 0;
    // Whether the port is connected now.
    virtual bool is_open(std::string_view name) = 0;
};

Error port_not_found(std::string_view name);

// The ALSA sequencer as client "zorvi" with one input port, reading on a thread "zorvi-midi".
// Ports are named "{client}:{port}" (later duplicates get " (2)", " (3)", ...), so a stored
// name survives re-plugging. Fails with the reason when no sequencer can be opened.
Result<std::unique_ptr<MidiHost>> open_alsa_seq_host();

inline constexpr std::string_view kVirtualPortName = "zorvi-virtual-midi";

// The test port "zorvi-virtual-midi": what `send` is given reaches the callback of the open
// port on the sender's thread.
class VirtualMidiHost final : public MidiHost {
public:
    VirtualMidiHost();
    ~VirtualMidiHost() override;
    std::vector<std::string> list_ports() override;
    Result<void> open(std::string_view name, MessageCallback on_message) override;
    void close(std::string_view name) override;
    bool is_open(std::string_view name) override;
    // Delivers the message of `bytes` when the port is open; bytes that are no channel message
    // are ignored. An unknown port is an error.
    Result<void> send(std::string_view port, std::span<const std::uint8_t> bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zorvi::platform::midi
