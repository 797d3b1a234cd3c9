#pragma once
// A destination of the broadcast. PCM outputs are written by the pipeline with each block;
// encoded outputs are driven by a worker thread of their own and get the encoder's packets.
#include "audio/core/tap_block.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

class BroadcastOutput {
public:
    virtual ~BroadcastOutput() = default;

    virtual std::string_view output_id() const = 0;
    virtual Result<void> start() = 0;
    virtual Result<void> write_pcm(const TapBlock &block);
    virtual Result<void> write_encoded(std::span<const uint8_t> bytes);
    virtual void stop() = 0;
    virtual Result<void> update_metadata(std::string_view title, std::string_view artist);
    // True when update_metadata uses a connection of its own and only reads settings fixed at
    // construction, so the worker may call it from another thread while it writes audio.
    virtual bool metadata_beside_audio() const { return false; }
    // True when a start after a stop continues the same byte stream (a file appended to), so a
    // reconnect must not write the stream header into it again.
    virtual bool resumes_after_restart() const { return false; }
    // True while the server has acknowledged nothing of what was written to it for a while
    // although some waits: writes still succeed into socket buffers, yet no listener gets
    // them. Asked by the worker after its writes; outputs that cannot tell answer false.
    virtual bool peer_not_reading() { return false; }
    // Bytes that reached the destination, for an output that buffers them (a file): its
    // bytes_sent then counts these, not the bytes it accepted. None for the others.
    virtual std::optional<uint64_t> bytes_stored() const { return std::nullopt; }
};

// One encoder result, shared read-only by every worker; never written after it is made.
class EncodedPacket {
public:
    EncodedPacket() = default;
    explicit EncodedPacket(std::vector<uint8_t> bytes)
        : bytes_(bytes.empty() ? nullptr
                               : std::make_shared<const std::vector<uint8_t>>(std::move(bytes))) {}

    // A piece of what the encoder hands out at stop. For some encoders that is the whole
    // recording, so its worker tries harder to deliver it and reports when it cannot.
    static EncodedPacket tail_piece(std::vector<uint8_t> bytes) {
        EncodedPacket packet(std::move(bytes));
        packet.tail_ = true;
        return packet;
    }

    bool empty() const { return !bytes_ || bytes_->empty(); }
    bool is_tail() const { return tail_; }
    size_t size() const { return bytes_ ? bytes_->size() : 0; }
    std::span<const uint8_t> bytes() const {
        return bytes_ ? std::span<const uint8_t>(*bytes_) : std::span<const uint8_t>();
    }
    // Identity of the shared buffer (tests check that every worker got the same one).
    const void *buffer_id() const { return bytes_.get(); }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    bool tail_ = false;
};

struct MetadataMessage {
    std::string title;
    std::string artist;
};

// The item of an encoded output's channel. Titles go beside it, in the output's title cell.
using OutputMessage = EncodedPacket;

} // namespace zorvi::audio
