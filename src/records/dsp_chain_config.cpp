/*
 * Converts effect chains to and from JSON. The chain itself goes through the general record codec,
 * while each processor has a hand-written codec, because apart from its type its members are
 * free-form parameters. Both read paths, from a parsed value and straight from text, apply the
 * same rules: the type is required once, under either spelling, and other members go through
 * set(). Each fills a local record first and moves it to the caller's only on success.
 */
#include "records/dsp_chain_config.hpp"

#include <fmt/format.h>

namespace zorvi::records {

namespace {

constexpr std::string_view kProcessorName = "struct DspProcessorConfig";

// Both spellings count as one field, so an object holding "type" and "type_id" together is
// rejected as a duplicate.
bool is_type_key(std::string_view key) {
    return key == "type" || key == "type_id";
}

} // namespace

// A linear search keeps the order of first insertion: setting a, b, then a again leaves a first,
// with its new value.
void DspProcessorConfig::set(std::string name, json::JsonValue value) {
    for (auto &[k, v] : params) {
        if (k == name) {
            v = std::move(value);
            return;
        }
    }
    params.emplace_back(std::move(name), std::move(value));
}

void DspProcessorConfig::set_f32(std::string name, float value) {
    set(std::move(name), json::JsonValue::from_f32(value));
}

Result<DspChainConfig> parse_json_dsp_chain_config(std::string_view text) {
    return json::parse_json<DspChainConfig>(text);
}

Result<std::string> dsp_chain_config_json(const DspChainConfig &config) {
    return json::to_json_string(config);
}

Result<std::string> dsp_chain_config_pretty_json(const DspChainConfig &config) {
    auto text = json::to_json_string_pretty(config);
    if (!text)
        return fail(fmt::format("DSP config serialise error: {}", text.error().message));
    return text;
}

} // namespace zorvi::records

namespace zorvi::records::json {

// The type is written first, then the parameters in stored order. The readers keep both type
// spellings out of params, so a record they filled writes its type once.
void JsonCodec<DspProcessorConfig>::write(JsonWriter &w, const DspProcessorConfig &v, Hint) {
    JsonObject o = json_begin_object(w);
    json_write_field(o, "type", v.type);
    for (const auto &[name, value] : v.params) {
        json_write_key(o, name);
        json_write_value(w, value);
    }
    json_end_object(o);
}

Result<void> JsonCodec<DspProcessorConfig>::from_value(const JsonValue &v, DspProcessorConfig &out,
                                                       Hint) {
    if (!v.is_object())
        return fail(invalid_type_text(describe_value(v), kProcessorName));
    DspProcessorConfig read;
    bool typed = false;
    for (const auto &m : v.members()) {
        if (!is_type_key(m.key)) {
            read.set(m.key, m.value);
            continue;
        }
        if (typed)
            return fail(duplicate_field_text("type"));
        typed = true;
        if (auto r = JsonCodec<std::string>::from_value(m.value, read.type); !r)
            return r;
    }
    if (!typed)
        return fail(missing_field_text("type"));
    // Earlier returns leave out untouched, so a failed read cannot hand back half a processor.
    out = std::move(read);
    return {};
}

// Same rules as from_value, but read at the cursor without building the whole object first; errors
// made through the reader also carry a position.
Result<void> JsonCodec<DspProcessorConfig>::from_text(TextReader &r, DspProcessorConfig &out,
                                                      Hint) {
    // An object is the only accepted form. Anything else is read just far enough to describe it in
    // the error.
    if (r.peek_ws() != '{') {
        auto t = detail::scalar_for(r, kProcessorName);
        if (!t)
            return std::unexpected(t.error());
        return std::unexpected(r.error(invalid_type_text(describe_value(*t), kProcessorName)));
    }
    if (auto open = r.enter(); !open)
        return open;
    DspProcessorConfig read;
    bool typed = false;
    bool first = true;
    for (;;) {
        // Consumes the separating comma or the closing brace, and clears first after the first
        // key, so first must live outside the loop.
        auto more = json_map_has_next_key(r, first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        auto key = json_read_object_key(r);
        if (!key)
            return std::unexpected(key.error());
        if (is_type_key(*key)) {
            // Checked before the second value is read, so a repeated type fails whatever its value
            // is.
            if (typed)
                return std::unexpected(r.error(duplicate_field_text("type")));
            typed = true;
            if (auto colon = json_expect_colon(r); !colon)
                return colon;
            if (auto type = JsonCodec<std::string>::from_text(r, read.type); !type)
                return type;
            continue;
        }
        std::string name(*key); // the view ends with the next string read
        if (auto colon = json_expect_colon(r); !colon)
            return colon;
        auto value = json_read_value(r);
        if (!value)
            return std::unexpected(value.error());
        read.set(std::move(name), std::move(*value));
    }
    if (!typed)
        return std::unexpected(r.error(missing_field_text("type")));
    out = std::move(read);
    return {};
}

} // namespace zorvi::records::json
