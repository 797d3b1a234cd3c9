/*
 * Turns incoming MIDI messages into calls that drive studio controls, and keeps the port list and
 * the mappings across runs. A host hands each message to on_message, which feeds a waiting learn
 * run and then walks a published snapshot of the mappings. Edits of either list end in save_state,
 * which writes both as one JSON setting; restore reads that setting back and supplies the store,
 * without which nothing is saved. Learn mode passes a message through a one-slot channel to a
 * waiting thread, which emits it to the page.
 */
#include "midi/engine/midi_engine.hpp"

#include "db/settings_keys.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "records/json/writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace zorvi::midi {
namespace {

constexpr const char *kTarget = "app_lib::midi::engine";

using platform::midi::Message;
using platform::midi::MessageKind;
using records::MidiTarget;

// Kinds listed here are applied once per press with 1.0; any other kind follows the message's
// value, so a new one-shot kind has to be added here.
bool is_trigger(MidiTarget::Kind kind) {
    return kind == MidiTarget::Kind::PadTrigger || kind == MidiTarget::Kind::TransportPlay ||
           kind == MidiTarget::Kind::TransportStop;
}

// Waits for the one learned message and tells the page, when a handle was there at the start.
void learn_wait(platform::Receiver<records::MidiLearnPayload> receiver,
                std::shared_ptr<audio::AppHandle> handle, std::chrono::milliseconds wait) {
    auto [status, payload] = receiver.recv_timeout(wait);
    // A timeout, or a sender dropped before a message came, ends the run without telling the page.
    if (status != platform::RecvStatus::Ok || !payload || !handle)
        return;
    auto text = records::payload_text(*payload, &records::write_midi_learn);
    if (text)
        (void)handle->emit("midi_learn_result", std::move(*text));
}

} // namespace

std::shared_ptr<MidiEngine> make_midi_engine(bool test_port, ApplyTarget apply) {
    MidiEngineOptions options;
    auto sequencer = platform::midi::open_alsa_seq_host();
    // A failed open is not fatal: the sequencer stays null, and opening a port then only records
    // its name.
    if (sequencer)
        options.sequencer = std::move(*sequencer);
    else
        log::warn(kTarget, "[midi] MIDI sequencer unavailable: {}", sequencer.error().text());
    if (test_port)
        options.virtual_port = std::make_shared<platform::midi::VirtualMidiHost>();
    options.apply = std::move(apply);
    return std::make_shared<MidiEngine>(std::move(options));
}

MidiEngine::MidiEngine(MidiEngineOptions options)
    : sequencer_(std::move(options.sequencer)), virtual_(std::move(options.virtual_port)),
      apply_(std::move(options.apply)), learn_wait_(options.learn_wait) {}

MidiEngine::~MidiEngine() {
    // A learn run ends at once without its sender.
    stop_learn();
    // Joining comes after the sender is dropped; the other way round it could block for the whole
    // learn wait, 30 seconds by default.
    learners_.join_all();
    // The hosts first: no message may arrive while the rest goes.
    {
        std::lock_guard lock(ports_mutex_);
        for (const std::string &name : open_ports_)
            if (auto *host = host_for(name))
                host->close(name);
    }
    // Declared before the other members, the sequencer would otherwise be destroyed last, after
    // the mutexes and controller values that a message uses.
    sequencer_.reset();
}

void MidiEngine::set_app_handle(std::shared_ptr<audio::AppHandle> handle) {
    std::lock_guard lock(handle_mutex_);
    handle_ = std::move(handle);
}

void MidiEngine::restore(std::shared_ptr<db::StationStore> store) {
    {
        std::lock_guard lock(store_mutex_);
        // Stored even when null, which turns saving off.
        store_ = store;
    }
    if (!store)
        return;
    auto text = store->read_setting(db::keys::kMidiState);
    // The outer test is a failed read, the inner one a setting that was never stored; both leave
    // the lists as they are.
    if (!text || !*text)
        return;
    auto state = records::json::parse_json<records::MidiState>(**text);
    if (!state)
        return;
    // Counted now because the mappings are moved away before the log line.
    const size_t count = state->mappings.size();
    {
        std::lock_guard lock(mappings_mutex_);
        mappings_.publish(std::make_shared<const Mappings>(std::move(state->mappings)));
    }
    log::info(kTarget, "[midi] restored {} mappings from DB", count);
    // Ports open only after the mappings are published, so their first message already finds them.
    // Restore mode keeps a name whose device is absent.
    for (const std::string &name : state->open_ports)
        if (auto opened = open_port_as(name, OpenMode::Restore); !opened)
            log::info(kTarget, "[midi] auto-reconnect '{}' failed (device absent?): {}", name,
                      opened.error().text());
}

// Null only when there is no sequencer and the name is not that of an existing test port. The
// engine keeps ownership of the host.
platform::midi::MidiHost *MidiEngine::host_for(std::string_view name) const {
    if (virtual_ && name == platform::midi::kVirtualPortName)
        return virtual_.get();
    return sequencer_.get();
}

std::vector<std::string> MidiEngine::list_ports() {
    std::vector<std::string> names;
    if (sequencer_)
        names = sequencer_->list_ports();
    if (virtual_)
        for (std::string &name : virtual_->list_ports())
            names.push_back(std::move(name));
    return names;
}

Result<void> MidiEngine::open_port(std::string_view name) {
    return open_port_as(name, OpenMode::Command);
}

Result<void> MidiEngine::open_port_as(std::string_view name, OpenMode mode) {
    bool added = false;
    // Starts as success and stays so without a host, which is what gets the name recorded below.
    Result<void> result;
    {
        std::lock_guard lock(ports_mutex_);
        const bool recorded =
            std::find(open_ports_.begin(), open_ports_.end(), name) != open_ports_.end();
        platform::midi::MidiHost *host = host_for(name);
        if (!host) {
            // No sequencer: the name alone is kept, as a port that may work another day.
            if (recorded)
                return {};
            log::warn(kTarget, "[midi] MIDI feature not compiled in; port open is a no-op");
        } else {
            // Recorded and connected are separate states: a recorded port that is not open falls
            // through to another attempt.
            if (recorded && host->is_open(name))
                return {};
            // The callback holds a bare `this`. Each successful open is also recorded, so the
            // destructor finds the port in the list and closes it.
            result = host->open(name, [this](const Message &m) { on_message(m); });
        }
        // A stored port that is absent stays recorded, so its controller keeps its place.
        if (!recorded && (result || mode == OpenMode::Restore)) {
            open_ports_.emplace_back(name);
            added = true;
        }
        if (result)
            log::info(kTarget, "[midi] Opened port: {}", name);
    }
    // Called after the port lock is released, because save_state takes that same non-recursive
    // mutex. A restore skips it, since its names came from the setting.
    if (added && mode == OpenMode::Command)
        save_state();
    return result;
}

void MidiEngine::close_port(std::string_view name) {
    bool removed = false;
    {
        std::lock_guard lock(ports_mutex_);
        auto end = std::remove(open_ports_.begin(), open_ports_.end(), name);
        removed = end != open_ports_.end();
        open_ports_.erase(end, open_ports_.end());
        // The host is told to close even when the name was not recorded; only a real removal is
        // saved.
        if (auto *host = host_for(name))
            host->close(name);
        log::info(kTarget, "[midi] Closed port: {}", name);
    }
    if (removed)
        save_state();
}

std::vector<std::string> MidiEngine::open_ports() const {
    std::lock_guard lock(ports_mutex_);
    return open_ports_;
}

std::vector<records::MidiMapping> MidiEngine::mappings() const {
    return *mappings_.snapshot();
}

Result<records::MidiMapping> MidiEngine::add_mapping(records::MidiSource source,
                                                     records::MidiTarget target) {
    auto mapping = records::MidiMapping::new_with_random_id(std::move(source), std::move(target));
    if (!mapping)
        return std::unexpected(mapping.error());
    {
        // Held from copy to publish: two adds that both started from the same 3 mappings would
        // each publish 4, and one would be lost.
        std::lock_guard lock(mappings_mutex_);
        auto next = std::make_shared<Mappings>(*mappings_.snapshot());
        next->push_back(*mapping);
        mappings_.publish(std::move(next));
    }
    save_state();
    return mapping;
}

void MidiEngine::remove_mapping(std::string_view id) {
    {
        std::lock_guard lock(mappings_mutex_);
        auto next = std::make_shared<Mappings>(*mappings_.snapshot());
        // An unknown id removes nothing, yet the equal list is still published and saved.
        std::erase_if(*next, [&](const records::MidiMapping &m) { return m.id == id; });
        mappings_.publish(std::move(next));
    }
    save_state();
}

// The snapshot and its hand-over to the writer under one hold of the store slot: of two saves,
// the later state is always the one handed over last, and the writer keeps the latest.
void MidiEngine::save_state() {
    std::lock_guard store_lock(store_mutex_);
    if (!store_)
        return;
    records::MidiState state;
    {
        std::lock_guard mappings_lock(mappings_mutex_);
        state.mappings = *mappings_.snapshot();
        // Taken while the mappings are still locked, so neither list can change during this copy
        // and the saved pair belongs together.
        std::lock_guard ports_lock(ports_mutex_);
        state.open_ports = open_ports_;
    }
    auto text = records::json::to_json_string(state);
    if (text)
        (void)store_->submit_setting(db::keys::kMidiState, std::move(*text));
}

void MidiEngine::start_learn() {
    auto [sender, receiver] = platform::bounded_channel<records::MidiLearnPayload>(1);
    {
        std::lock_guard lock(learn_mutex_);
        // Dropping the earlier sender ends that run's worker at once.
        learn_sender_ = std::move(sender);
        // Changed under the same lock as the sender, so the flag and the sender agree whenever the
        // lock is free.
        learning_.store(true);
    }
    std::shared_ptr<audio::AppHandle> handle;
    {
        std::lock_guard lock(handle_mutex_);
        handle = handle_;
    }
    // std::function needs a copyable callable: the receiver goes over by pointer.
    auto rx = std::make_shared<platform::Receiver<records::MidiLearnPayload>>(std::move(receiver));
    (void)learners_.spawn(
        "midi-learn",
        [rx, handle = std::move(handle), wait = learn_wait_] {
            learn_wait(std::move(*rx), handle, wait);
        },
        "failed to spawn thread");
}

void MidiEngine::stop_learn() {
    std::lock_guard lock(learn_mutex_);
    learn_sender_.reset();
    learning_.store(false);
}

void MidiEngine::feed_learn(const Message &message) {
    // The flag stays set after a run has its message, until stop_learn, so later messages still
    // reach try_send, whose result is ignored.
    if (!learning_.load())
        return;
    records::MidiLearnPayload payload;
    payload.channel = message.channel;
    payload.msg_type = message.kind == MessageKind::ControlChange ? "cc" : "note";
    payload.number = message.number;
    payload.value = message.value;
    // A stop may come between the flag check and this lock, hence the second test on the sender.
    std::lock_guard lock(learn_mutex_);
    // Never waits: a run that already has its message ignores the rest.
    if (learn_sender_)
        (void)learn_sender_.try_send(std::move(payload));
}

void MidiEngine::on_message(const Message &message) {
    // Releases are neither learned nor applied, and they leave the controller values alone.
    if (message.kind == MessageKind::NoteOff)
        return;
    const bool cc = message.kind == MessageKind::ControlChange;
    // A trigger fires on a note-on, or on a controller crossing from below 64 to 64 or more.
    bool crossed = !cc;
    if (cc) {
        // The masks keep the indexes inside the 16 by 128 table. The exchange stores the new value
        // and returns the old in one step, once per message, so all matching mappings share one
        // crossing result.
        const std::uint8_t before =
            last_cc_[message.channel & 0x0f][message.number & 0x7f].exchange(message.value);
        // Values 10, 70, 100 fire once, at 70; the controller must drop below 64 before it can
        // fire again. Entries start at 0, so a first value of 64 or more counts as a crossing.
        crossed = before < 64 && message.value >= 64;
    }
    // Learning does not consume the message: it still drives any mapping that matches.
    feed_learn(message);
    // No target reads the mappings, so this thread's copy outlives every apply below.
    const Mappings &mappings = *mappings_.read();
    const records::MidiMsgType type = cc ? records::MidiMsgType::Cc : records::MidiMsgType::Note;
    // Maps 0 to 0.0, 64 to about 0.504 and 127 to 1.0; for a note this is its velocity.
    const float x = static_cast<float>(message.value) / 127.0f;
    for (const records::MidiMapping &m : mappings) {
        // All three parts must match exactly. The loop goes on after a match, so one control can
        // drive several targets.
        if (m.source.channel != message.channel || m.source.msg_type != type ||
            m.source.number != message.number)
            continue;
        if (!apply_)
            continue;
        if (is_trigger(m.target.kind)) {
            if (crossed)
                apply_(m.target, 1.0f);
        } else {
            apply_(m.target, x);
        }
    }
}

} // namespace zorvi::midi
