/*
 * Gives a new slot its starting cells: inactive, unmuted, at gain 0.8 and with no ring yet;
 * openers store into these same cells, so a callback that holds one sees later changes.
 */
#include "audio/input_slots/mic_channel.hpp"

namespace zorvi::audio {

MicChannel::MicChannel()
    : active(std::make_shared<std::atomic<bool>>(false)),
      gain(std::make_shared<std::atomic<float>>(0.8f)),
      muted(std::make_shared<std::atomic<bool>>(false)),
      monitor(std::make_shared<std::atomic<bool>>(false)),
      consumer(std::make_shared<RingConsumer>()),
      ring_channels(std::make_shared<std::atomic<uint32_t>>(1)),
      input_rate(std::make_shared<std::atomic<float>>(48000.0f)),
      high_pass(std::make_shared<HighPassState>()), dsp(std::make_shared<SharedDspChain>()),
      is_stream(std::make_shared<std::atomic<bool>>(false)),
      priming(std::make_shared<std::atomic<bool>>(false)) {}

} // namespace zorvi::audio
