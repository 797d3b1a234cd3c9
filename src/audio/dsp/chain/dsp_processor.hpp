#pragma once
// One audio processor as it sits in a chain. The editable chain's processors are used only
// under that chain's lock and never by the audio thread, which runs clones of them. On a clone
// process() runs on the audio thread and must neither allocate nor block; so must set_param
// with a name and value the processor accepted before (the audio thread replays edits that
// way, keeping the clone's running state).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace zorvi::audio {

// The values a parameter accepts, both ends included; a frequency is swept logarithmically.
struct ParamRange {
    float lo = 0.0f;
    float hi = 0.0f;
    bool frequency = false;
};

class DspProcessor {
public:
    virtual ~DspProcessor() = default;
    virtual std::string name() const = 0;
    virtual void prepare(uint32_t sample_rate, uint8_t channels) = 0;
    // Interleaved block, processed in place; whole frames only.
    virtual void process(std::span<float> samples) noexcept = 0;
    // The block through this processor and then through as many of `next` (the processors
    // that follow it, in order) as it runs together with it; how many of `next` it took.
    virtual size_t process_along(std::span<float> samples,
                                 std::span<DspProcessor *const> next) noexcept {
        (void)next;
        process(samples);
        return 0;
    }
    virtual void reset() = 0;
    virtual Result<void> set_param(const std::string &name, float value) = 0;
    // What set_param accepts for `name`; nullopt for a name it refuses whatever the value.
    virtual std::optional<ParamRange> param_range(const std::string &) const {
        return std::nullopt;
    }
    virtual std::optional<float> get_param(const std::string &name) const = 0;
    virtual std::vector<std::pair<std::string, float>> params() const = 0;
    // A ready copy with the same format and parameters, for the audio thread.
    virtual std::unique_ptr<DspProcessor> clone() const = 0;
};

} // namespace zorvi::audio
