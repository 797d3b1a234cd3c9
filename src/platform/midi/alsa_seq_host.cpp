/*
 * Receives MIDI from other ALSA sequencer clients and passes it to one callback per opened port.
 * The factory at the end opens the sequencer, one input port and a wake pipe, and hands them to
 * the host, which starts its reader thread. That thread sleeps in poll, turns events into channel
 * messages and finds the callback by the sender's address, in the map that open and close edit.
 * One mutex guards the map and the sequencer handle.
 */
#include "platform/midi/midi_host.hpp"

#include "platform/thread.hpp"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace zorvi::platform::midi {
namespace {

struct Address {
    int client = 0;
    int port = 0;
    auto operator<=>(const Address &) const = default;
};

struct NamedPort {
    std::string name;
    Address address;
};

// Readable ports of other clients, named "{client}:{port}" with " (n)" on later duplicates.
std::vector<NamedPort> readable_ports(snd_seq_t *seq) {
    std::vector<NamedPort> out;
    const int self = snd_seq_client_id(seq);
    snd_seq_client_info_t *client;
    snd_seq_port_info_t *port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    std::map<std::string, int> seen;
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
            // Both bits are needed, since this host receives by subscribing to the port; comparing
            // with the whole mask also rejects a port that has only one of them.
            if ((caps & kReadable) != kReadable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            std::string name = fmt::format("{}:{}", snd_seq_client_info_get_name(client),
                                           snd_seq_port_info_get_name(port));
            // Counted per unsuffixed name in query order: three ports called "Synth:Out" become
            // "Synth:Out", "Synth:Out (2)" and "Synth:Out (3)". open() walks the same listing, so
            // a listed name finds its port again while the set of ports is unchanged.
            const int n = ++seen[name];
            if (n > 1)
                name = fmt::format("{} ({})", name, n);
            out.push_back({std::move(name), {id, snd_seq_port_info_get_port(port)}});
        }
    }
    return out;
}

std::optional<Message> from_event(const snd_seq_event_t &ev) {
    Message m;
    switch (ev.type) {
    case SND_SEQ_EVENT_NOTEON:
        m.kind = ev.data.note.velocity > 0 ? MessageKind::NoteOn : MessageKind::NoteOff;
        m.channel = ev.data.note.channel & 0x0f;
        m.number = ev.data.note.note & 0x7f;
        m.value = ev.data.note.velocity & 0x7f;
        return m;
    case SND_SEQ_EVENT_NOTEOFF:
        m.kind = MessageKind::NoteOff;
        m.channel = ev.data.note.channel & 0x0f;
        m.number = ev.data.note.note & 0x7f;
        m.value = ev.data.note.velocity & 0x7f;
        return m;
    case SND_SEQ_EVENT_CONTROLLER:
        // Out-of-range values are dropped, not masked: a masked controller 130 would pass as
        // controller 2. The parameter is unsigned, so only the value needs a test below zero.
        if (ev.data.control.param > 127 || ev.data.control.value < 0 || ev.data.control.value > 127)
            return std::nullopt;
        m.kind = MessageKind::ControlChange;
        m.channel = ev.data.control.channel & 0x0f;
        m.number = static_cast<std::uint8_t>(ev.data.control.param);
        m.value = static_cast<std::uint8_t>(ev.data.control.value);
        return m;
    default:
        return std::nullopt;
    }
}

// Threads: the public calls on any thread, the reader on "zorvi-midi". Lock order: mutex_
// only; every sequencer call is made under it, and callbacks run outside it.
class AlsaSeqHost final : public MidiHost {
public:
    AlsaSeqHost(snd_seq_t *seq, int port, int wake_read, int wake_write)
        : seq_(seq), port_(port), wake_read_(wake_read), wake_write_(wake_write) {
        // Started in the body, once the members the loop uses are constructed. From here on the
        // sequencer handle is shared and needs the mutex.
        reader_ = spawn_named(
            "zorvi-midi", [this] { read_loop(); }, "failed to spawn thread");
    }

    ~AlsaSeqHost() override {
        // The flag is set before the byte is written, so the reader finds it set when the pipe
        // wakes it. The join comes before the closes because the reader still uses the handle and
        // the pipe.
        stop_.store(true);
        const char byte = 1;
        (void)!::write(wake_write_, &byte, 1);
        if (reader_.joinable())
            reader_.join();
        snd_seq_close(seq_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    std::vector<std::string> list_ports() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (NamedPort &p : readable_ports(seq_))
            names.push_back(std::move(p.name));
        return names;
    }

    Result<void> open(std::string_view name, MessageCallback on_message) override {
        auto callback = std::make_shared<const MessageCallback>(std::move(on_message));
        std::lock_guard lock(mutex_);
        for (const NamedPort &p : readable_ports(seq_)) {
            if (p.name != name)
                continue;
            // A port that is already open keeps its subscription and only gets the new callback.
            if (auto it = open_.find(p.name); it != open_.end()) {
                it->second.callback = std::move(callback);
                return {};
            }
            if (int err = snd_seq_connect_from(seq_, port_, p.address.client, p.address.port);
                err < 0)
                return fail(
                    fmt::format("Failed to connect MIDI port {}: {}", name, snd_strerror(err)));
            open_[p.name] = Connection{p.address, std::move(callback)};
            return {};
        }
        return std::unexpected(port_not_found(name));
    }

    // The disconnect's result is ignored, so the entry goes even if the sequencer reports an
    // error. A callback the reader has already fetched may still run once after this returns.
    void close(std::string_view name) override {
        std::lock_guard lock(mutex_);
        auto it = open_.find(std::string(name));
        if (it == open_.end())
            return;
        (void)snd_seq_disconnect_from(seq_, port_, it->second.address.client,
                                      it->second.address.port);
        open_.erase(it);
    }

    bool is_open(std::string_view name) override {
        std::lock_guard lock(mutex_);
        return open_.contains(std::string(name));
    }

private:
    struct Connection {
        Address address;
        std::shared_ptr<const MessageCallback> callback;
    };

    // Call with mutex_ held. The map is keyed by name, so the address needs a scan; null means the
    // sender is not open, as for an event still queued when its port was closed.
    std::shared_ptr<const MessageCallback> callback_for(Address from) {
        for (const auto &[name, c] : open_)
            if (c.address == from)
                return c.callback;
        return nullptr;
    }

    void read_loop() {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            const int n = snd_seq_poll_descriptors_count(seq_, POLLIN);
            fds.resize(static_cast<size_t>(n > 0 ? n : 0) + 1);
            snd_seq_poll_descriptors(seq_, fds.data() + 1, static_cast<unsigned>(n), POLLIN);
        }
        fds[0] = pollfd{wake_read_, POLLIN, 0};
        while (!stop_.load()) {
            // There is no timeout: events or the wake byte end the wait. After a signal the loop
            // goes on to drain(), which returns at once when nothing is queued.
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (stop_.load())
                return;
            drain();
        }
    }

    // Every pending event, each delivered with the lock let go.
    void drain() {
        for (;;) {
            std::optional<Message> message;
            // Sharing ownership keeps the callback alive if another thread closes the port or
            // replaces its callback between the unlock and the call.
            std::shared_ptr<const MessageCallback> callback;
            {
                std::lock_guard lock(mutex_);
                snd_seq_event_t *ev = nullptr;
                const int got = snd_seq_event_input(seq_, &ev);
                if (got == -ENOSPC)
                    continue; // the input queue overran: the rest is still readable
                // The handle is non-blocking, so an empty queue gives a negative result and ends
                // the drain.
                if (got < 0 || !ev)
                    return;
                message = from_event(*ev);
                if (message)
                    callback = callback_for({ev->source.client, ev->source.port});
            }
            if (message && callback && *callback)
                (*callback)(*message);
        }
    }

    snd_seq_t *seq_;
    int port_;
    int wake_read_;
    int wake_write_;
    std::mutex mutex_;
    std::map<std::string, Connection, std::less<>> open_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

void quiet(const char *, int, const char *, int, const char *, ...) {}

} // namespace

Result<std::unique_ptr<MidiHost>> open_alsa_seq_host() {
    // The library's own printer would write to standard error; the caller logs the reason.
    snd_lib_error_set_handler(&quiet);
    snd_seq_t *seq = nullptr;
    // Non-blocking mode matters because drain() reads under the mutex: a read that waited there
    // would hold up every public call.
    if (int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK); err < 0)
        return fail(snd_strerror(err));
    snd_seq_set_client_name(seq, "zorvi");
    const int port = snd_seq_create_simple_port(
        seq, "zorvi", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        snd_seq_close(seq);
        return fail(snd_strerror(port));
    }
    // No host owns the sequencer yet, so a failure here must close it. The pipe is non-blocking so
    // that the destructor's write cannot wait.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        snd_seq_close(seq);
        return fail(fmt::format("pipe: {}", std::strerror(errno)));
    }
    return std::make_unique<AlsaSeqHost>(seq, port, wake[0], wake[1]);
}

} // namespace zorvi::platform::midi
