#pragma once
// The stored and exchanged form of a processing chain: {"chain":[{"type":"limiter",
// "ceiling":-1.0,"release_ms":50.0}, ...]}. Stored compact under "dsp_master" and "dsp_mic_0"
// .. "dsp_mic_7"; answered pretty by save_dsp_config; the built-in presets are pretty texts.
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::records {

// One processor: its effect id and its parameters, each held as the JSON value it was given.
// Read from an object only; "type_id" is a second spelling of "type" (never written).
struct DspProcessorConfig {
    std::string type;
    // In the order first given (a repeated name keeps its place and takes the later value);
    // written in this order, so a chain's own configs come out in its processors' order.
    std::vector<std::pair<std::string, json::JsonValue>> params;

    bool operator==(const DspProcessorConfig &) const = default;

    // A repeated name replaces the earlier value in place.
    void set(std::string name, json::JsonValue value);
    // A processor's own 32-bit value, written as its shortest decimal (0.707, -18.0).
    void set_f32(std::string name, float value);
};

struct DspChainConfig {
    std::vector<DspProcessorConfig> chain;

    bool operator==(const DspChainConfig &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        return j::record<DspChainConfig>("struct DspChainConfig",
                                         j::field("chain", &DspChainConfig::chain).defaulted());
    }
};

// A whole text (a stored value, the argument of load_dsp_config, a preset); the reader's text
// on failure.
Result<DspChainConfig> parse_json_dsp_chain_config(std::string_view text);
// The compact stored form.
Result<std::string> dsp_chain_config_json(const DspChainConfig &config);
// Two-space pretty form; a writer failure is "DSP config serialise error: {}".
Result<std::string> dsp_chain_config_pretty_json(const DspChainConfig &config);

} // namespace zorvi::records

template <> struct zorvi::records::json::JsonCodec<zorvi::records::DspProcessorConfig> {
    static void write(JsonWriter &w, const DspProcessorConfig &v, Hint = {});
    static Result<void> from_value(const JsonValue &v, DspProcessorConfig &out, Hint = {});
    static Result<void> from_text(TextReader &r, DspProcessorConfig &out, Hint = {});
};
