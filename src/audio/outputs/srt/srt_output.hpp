#pragma once
// The broadcast stream over SRT (live mode, IPv4), as a caller to one listener or as a listener
// for up to 64 callers. Packets go from write_encoded through a 128-packet fan-out ring to one
// sending thread per connection, so the output's worker never waits on the network.
//
// Threads: the output's worker calls start, write_encoded and stop, one at a time; connect and
// bind run on it. A start makes its own threads, all named "srt-output-worker": the caller's
// sending thread, or the listener's accept thread and one thread per connected caller. Each
// owns what it uses, so stop can leave a late one behind after 500 ms. Locks: the header slot
// and the ring's mutex are each held only for one test, copy or store, never together.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/outputs/srt/fanout_ring.hpp"
#include "platform/net/peer_progress.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zorvi::audio {

enum class SrtMode { Caller, Listener };

struct SrtSettings {
    std::string host;
    std::string passphrase; // empty: no encryption
    uint32_t latency_ms = 120;
    uint16_t port = 9000;
    SrtMode mode = SrtMode::Listener;
};

inline constexpr size_t kSrtMaxCallers = 64;

class SrtOutput final : public BroadcastOutput {
public:
    explicit SrtOutput(SrtSettings settings);
    ~SrtOutput() override;

    std::string_view output_id() const override { return name_; }
    Result<void> start() override;
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    void stop() override;
    // A caller's listener that acknowledges nothing while packets wait (a listener has many
    // peers and tells none of them apart here).
    bool peer_not_reading() override;

    // The first non-empty packet ever accepted (empty until then).
    srt::SharedBytes initial_header() const;

    struct Run;
    struct HeaderSlot {
        mutable std::mutex mutex;
        srt::SharedBytes bytes;
    };

private:
    Result<std::unique_ptr<Run>> start_caller(const std::string &address);
    Result<std::unique_ptr<Run>> start_listener(const std::string &address);

    SrtSettings s_;
    std::string name_;
    std::shared_ptr<HeaderSlot> header_;
    std::unique_ptr<Run> run_; // absent while stopped
    platform::net::PeerStallWatch watch_;
};

} // namespace zorvi::audio
