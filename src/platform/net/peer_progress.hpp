#pragma once
// Whether the far end of a stream still takes what is sent to it. A server that stops reading
// keeps accepting bytes into socket buffers for minutes, so a write that succeeds says
// nothing; what the peer has acknowledged does.
#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/socket.h>

namespace zorvi::platform::net {

// How far a connection's sent data has come: bytes the peer acknowledged in all, and bytes
// still waiting for its acknowledgement (sent or not yet sent).
struct SendProgress {
    uint64_t acked = 0;
    uint64_t waiting = 0;
};

// Tells from samples of one connection's progress when its peer has acknowledged nothing for
// `after` while data waited for it. Sampling is cheap but not free, so a check within
// `every` of the last sample answers from that sample.
class PeerStallWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAfter{5000};
    static constexpr std::chrono::milliseconds kEvery{200};

    explicit PeerStallWatch(std::chrono::milliseconds after = kAfter,
                            std::chrono::milliseconds every = kEvery)
        : after_(after), every_(every) {}

    // A new connection: nothing is owed yet.
    void reset() { *this = PeerStallWatch(after_, every_); }

    // True while the peer is stalled. `sample` gives the connection's progress now (none: it
    // cannot tell, which counts as taking data).
    template <class Sample> bool check(Clock::time_point now, Sample &&sample) {
        if (sampled_ && now - *sampled_ < every_)
            return stalled_;
        sampled_ = now;
        update(sample(), now);
        return stalled_;
    }

    bool stalled() const { return stalled_; }

private:
    void update(std::optional<SendProgress> progress, Clock::time_point now) {
        if (!progress || progress->waiting == 0 || !moved_at_ || progress->acked != acked_) {
            acked_ = progress ? progress->acked : 0;
            moved_at_ = now;
            stalled_ = false;
            return;
        }
        stalled_ = now - *moved_at_ >= after_;
    }

    std::chrono::milliseconds after_;
    std::chrono::milliseconds every_;
    std::optional<Clock::time_point> sampled_;
    std::optional<Clock::time_point> moved_at_;
    uint64_t acked_ = 0;
    bool stalled_ = false;
};

// Whether the process behind a connection's far end still runs. A stopped server's kernel goes
// on completing connections and acknowledging bytes into buffers that hold minutes of a
// stream, so acknowledgements tell nothing for that long; only the process can answer. Every
// `every` a second connection to the same address is half-closed at once: a server that reads
// its connections sees the end and closes it too, with no request to log. Never blocks.
class ServerAnswerWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kEvery{2000};
    static constexpr std::chrono::milliseconds kAfter{5000};

    explicit ServerAnswerWatch(std::chrono::milliseconds every = kEvery,
                               std::chrono::milliseconds after = kAfter)
        : every_(every), after_(after) {}
    ~ServerAnswerWatch() { drop_probe(); }
    ServerAnswerWatch(const ServerAnswerWatch &) = delete;
    ServerAnswerWatch &operator=(const ServerAnswerWatch &) = delete;

    // Watches the far end of the connected socket `fd` from now on (nothing for -1 or a socket
    // without a peer); a probe in flight is dropped.
    void watch(int fd);
    // True while a probe has waited `after` for the server to close it. A server that refuses
    // or resets the probe counts as answering: a gone server shows on the stream itself.
    bool unanswered(Clock::time_point now);

private:
    void start(Clock::time_point now);
    void step(Clock::time_point now);
    void finish(Clock::time_point now);
    void drop_probe();

    std::chrono::milliseconds every_;
    std::chrono::milliseconds after_;
    sockaddr_storage peer_{};
    socklen_t peer_len_ = 0;
    int probe_ = -1;
    bool connected_ = false;
    Clock::time_point started_{};
    std::optional<Clock::time_point> next_at_;
};

} // namespace zorvi::platform::net
