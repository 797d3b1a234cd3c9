#pragma once
// One audio processor as it sits in a chain. A processor belongs to one chain and is used
// only under that chain's lock; process() runs on the audio thread and must neither allocate
// nor block.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace zorvi::audio {

class DspProcessor {
public:
    virtual ~DspProcessor() = default;
    virtual std::string name() const = 0;
    virtual void prepare(uint32_t sample_rate, uint8_t channels) = 0;
    // Interleaved block, processed in place; whole frames only.
    virtual void process(std::span<float> samples) noexcept = 0;
    virtual void reset() = 0;
    virtual Result<void> set_param(const std::string &name, float value) = 0;
    virtual std::optional<float> get_param(const std::string &name) const = 0;
    virtual std::vector<std::pair<std::string, float>> params() const = 0;
};

} // namespace zorvi::audio
