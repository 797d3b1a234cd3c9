#pragma once
// Plays the broadcast's master mix on a local sound device, chosen by exact name or the
// system's default. The encoder thread pushes each block into a one-second float ring; the
// device's audio thread pops it in its data callback, and plays silence for what is missing.
// Nothing is converted: the stream runs at the engine's rate, 2 channels, 32-bit floats.
// start and stop run on the thread that starts or stops the broadcast, write_pcm on the
// encoder thread, never at the same time; the ring is the only thing two threads share.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/float_ring.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zorvi::audio {

// What the data callback does with a device buffer of `count` samples: the oldest held samples
// first, zeros after them. Never blocks, allocates or logs.
void fill_from_ring(platform::FloatRing &ring, float *out, std::size_t count) noexcept;

class LocalDeviceOutput final : public BroadcastOutput {
public:
    // No host: no device can be found.
    LocalDeviceOutput(std::shared_ptr<platform::audio_host::Host> host,
                      std::optional<std::string> device_name, uint32_t sample_rate,
                      uint8_t channels);
    ~LocalDeviceOutput() override;

    std::string_view output_id() const override { return id_; }
    Result<void> start() override;
    // Pushes what fits into the ring; the rest of the block is dropped. Always succeeds.
    Result<void> write_pcm(const TapBlock &block) override;
    void stop() override;

    // Samples the ring holds (a snapshot), and its size; 0 while stopped.
    std::size_t ring_fill() const { return producer_ ? producer_->size() : 0; }
    std::size_t ring_capacity() const { return producer_ ? producer_->capacity() : 0; }

private:
    Result<std::shared_ptr<platform::audio_host::Device>> choose_device() const;

    std::shared_ptr<platform::audio_host::Host> host_;
    std::optional<std::string> device_name_;
    uint32_t sample_rate_;
    uint8_t channels_;
    std::string id_;
    std::unique_ptr<platform::audio_host::Stream> stream_;
    std::shared_ptr<platform::FloatRing> producer_;
};

} // namespace zorvi::audio
