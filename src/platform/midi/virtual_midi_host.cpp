/*
 * Parses three-byte channel messages and provides a MIDI host with a single virtual port, fed by
 * send(). Opening publishes a callback, closing publishes null, and that pointer is the host's
 * whole state: is_open() tests it and send() calls through it on the sender's own thread.
 */
#include "platform/midi/midi_host.hpp"

#include "platform/shared_snapshot.hpp"

#include <fmt/format.h>

namespace zorvi::platform::midi {

Error port_not_found(std::string_view name) {
    return Error(fmt::format("MIDI port not found: {}", name));
}

std::optional<Message> parse_message(std::span<const std::uint8_t> bytes) noexcept {
    // Length and data bytes are checked before the status byte is looked at. For example, 0x93
    // 0x3c 0x00 passes and becomes a NoteOff on channel 3, number 60, value 0, while a three-byte
    // pitch bend (0xe0) is turned away by the switch.
    if (bytes.size() != 3 || bytes[1] > 127 || bytes[2] > 127)
        return std::nullopt;
    Message m;
    m.channel = bytes[0] & 0x0f;
    m.number = bytes[1];
    m.value = bytes[2];
    switch (bytes[0] & 0xf0) {
    case 0x80:
        m.kind = MessageKind::NoteOff;
        break;
    case 0x90:
        m.kind = m.value > 0 ? MessageKind::NoteOn : MessageKind::NoteOff;
        break;
    case 0xb0:
        m.kind = MessageKind::ControlChange;
        break;
    default:
        return std::nullopt;
    }
    return m;
}

struct VirtualMidiHost::State {
    // Read by every send without a lock; open and close replace it.
    SharedSnapshot<MessageCallback> callback;
};

VirtualMidiHost::VirtualMidiHost() : state_(std::make_unique<State>()) {}
VirtualMidiHost::~VirtualMidiHost() = default;

std::vector<std::string> VirtualMidiHost::list_ports() {
    return {std::string(kVirtualPortName)};
}

Result<void> VirtualMidiHost::open(std::string_view name, MessageCallback on_message) {
    if (name != kVirtualPortName)
        return std::unexpected(port_not_found(name));
    state_->callback.publish(std::make_shared<const MessageCallback>(std::move(on_message)));
    return {};
}

void VirtualMidiHost::close(std::string_view name) {
    if (name != kVirtualPortName)
        return;
    state_->callback.publish(nullptr);
}

bool VirtualMidiHost::is_open(std::string_view name) {
    return name == kVirtualPortName && state_->callback.snapshot() != nullptr;
}

Result<void> VirtualMidiHost::send(std::string_view port, std::span<const std::uint8_t> bytes) {
    if (port != kVirtualPortName)
        return std::unexpected(port_not_found(port));
    auto message = parse_message(bytes);
    // Bytes that do not parse count as success; the port name was checked first, so a wrong name
    // is an error whatever the bytes.
    if (!message)
        return {};
    const MessageCallback *callback = state_->callback.read();
    // An empty function can be published too: the port then counts as open, but calling it would
    // throw.
    if (callback && *callback)
        (*callback)(*message);
    return {};
}

} // namespace zorvi::platform::midi
