#pragma once
// The MIDI service: the ports marked open, the mappings from a MIDI message to a studio
// control, and learn mode, which reports the next message heard. Both lists are stored
// together under "midi_state".
#include "platform/channel.hpp"
#include "platform/midi/midi_host.hpp"
#include "platform/shared_snapshot.hpp"
#include "platform/thread.hpp"
#include "records/event_payloads.hpp"
#include "records/midi_records.hpp"
#include "studio/midi_service.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::midi {

// Drives one target: `x` is the message's value ÷ 127 for the continuous targets and 1 for
// the triggers (a pad, play, stop).
using ApplyTarget = std::function<void(const records::MidiTarget &target, float x)>;

struct MidiEngineOptions {
    // The sequencer; null when it is unavailable (ports are then only recorded).
    std::unique_ptr<platform::midi::MidiHost> sequencer;
    // The test port, under --test-hooks only.
    std::shared_ptr<platform::midi::VirtualMidiHost> virtual_port;
    ApplyTarget apply;
    // How long a learn run waits for its message.
    std::chrono::milliseconds learn_wait{std::chrono::seconds(30)};
};

// Builds the service with the sequencer when one opens ("[midi] MIDI sequencer unavailable:
// {}" once otherwise) and the test port when asked.
std::shared_ptr<class MidiEngine> make_midi_engine(bool test_port, ApplyTarget apply);

// Threads: the commands and the restore on the command thread; messages on the sequencer's
// thread or a virtual sender's; saves on the settings writer; learn workers on their own.
// Lock order: ports_mutex_ alone (its host's lock inside); store_mutex_, then mappings_mutex_,
// then ports_mutex_ (the save's snapshot); learn_mutex_ and handle_mutex_ alone. A message
// takes learn_mutex_ only in learn mode and applies with no lock held.
class MidiEngine final : public studio::MidiService {
public:
    explicit MidiEngine(MidiEngineOptions options);
    ~MidiEngine() override;
    MidiEngine(const MidiEngine &) = delete;
    MidiEngine &operator=(const MidiEngine &) = delete;

    void restore(std::shared_ptr<db::StationStore> store) override;
    void set_app_handle(std::shared_ptr<audio::AppHandle> handle) override;

    // The sequencer's ports, then the test port.
    std::vector<std::string> list_ports();
    // Records and connects a port; a recorded port that is not connected (absent at start,
    // unplugged) is tried again. "MIDI port not found: {}" records nothing.
    Result<void> open_port(std::string_view name);
    void close_port(std::string_view name);
    std::vector<std::string> open_ports() const;
    std::vector<records::MidiMapping> mappings() const;
    // Fails only when no random id can be had; then nothing is added.
    Result<records::MidiMapping> add_mapping(records::MidiSource source,
                                             records::MidiTarget target);
    void remove_mapping(std::string_view id);
    void start_learn();
    void stop_learn();

    // A message of an open port: the waiting learn run first, then every matching mapping.
    void on_message(const platform::midi::Message &message);

    // The test port; null without --test-hooks.
    platform::midi::VirtualMidiHost *virtual_port() const { return virtual_.get(); }

private:
    enum class OpenMode { Command, Restore };
    Result<void> open_port_as(std::string_view name, OpenMode mode);
    platform::midi::MidiHost *host_for(std::string_view name) const;
    void save_state();
    void feed_learn(const platform::midi::Message &message);

    using Mappings = std::vector<records::MidiMapping>;

    std::unique_ptr<platform::midi::MidiHost> sequencer_; // reset first when going
    const std::shared_ptr<platform::midi::VirtualMidiHost> virtual_;
    const ApplyTarget apply_;
    const std::chrono::milliseconds learn_wait_;

    mutable std::mutex ports_mutex_;
    std::vector<std::string> open_ports_;

    // Replaced whole on each change, so a message reads it without a lock; the mutex orders
    // the edits.
    mutable std::mutex mappings_mutex_;
    platform::SharedSnapshot<Mappings> mappings_{std::make_shared<const Mappings>()};

    std::mutex store_mutex_;
    std::shared_ptr<db::StationStore> store_;

    std::mutex handle_mutex_;
    std::shared_ptr<audio::AppHandle> handle_;

    std::mutex learn_mutex_;
    platform::Sender<records::MidiLearnPayload> learn_sender_;
    // Whether a sender is stored, so messages outside learn mode skip its lock.
    std::atomic<bool> learning_{false};

    // The last value of each channel's controllers, for the triggers' crossing of 64.
    std::array<std::array<std::atomic<std::uint8_t>, 128>, 16> last_cc_{};

    // The learn runs' waiting threads, joined when the engine goes.
    platform::ThreadGroup learners_;
};

} // namespace zorvi::midi
