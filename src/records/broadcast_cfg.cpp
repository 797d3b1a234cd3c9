/*
 * Connects the broadcast records to the generic JSON codec, for parsed values, for text at a
 * reader's cursor and for whole texts. Most functions only pick the record type and forward, so
 * field rules belong to the records' declarations. Errors travel back as Result, except in
 * to_json_value, which has no error channel. The two output list readers differ in where they
 * start: at the array itself or among its elements.
 */
#include "records/broadcast_cfg.hpp"

namespace zorvi::records {

namespace j = json;

namespace {

// Our own writer's text of a declared record always parses back.
template <class T> j::JsonValue flat_value(const T &v) {
    // Goes through text, so the value has the same shape as the written JSON. A failure to write
    // or to parse yields a default JsonValue without telling the caller.
    auto text = j::to_json_string(v);
    if (!text)
        return {};
    auto value = j::parse_json_value(*text);
    return value ? std::move(*value) : j::JsonValue();
}

} // namespace

j::JsonValue BroadcastEncoderCfg::to_json_value() const {
    return flat_value(*this);
}

j::JsonValue BroadcastOutputCfg::to_json_value() const {
    return flat_value(*this);
}

// Passes on the codec's index unshifted, unlike AppSettings::match_field_name, which adds one; the
// two numberings must not be mixed.
int BroadcastEncoderCfg::match_field_name(std::string_view key) {
    return j::JsonCodec<BroadcastEncoderCfg>::match(key);
}

Result<BroadcastEncoderCfg> BroadcastEncoderCfg::from_json_value(const j::JsonValue &value) {
    return j::read_json_value<BroadcastEncoderCfg>(value);
}

Result<BroadcastEncoderCfg> BroadcastEncoderCfg::visit_value_map(const j::JsonValue &object) {
    return j::read_json_value<BroadcastEncoderCfg>(object);
}

Result<BroadcastEncoderCfg> BroadcastEncoderCfg::read_json(j::TextReader &r) {
    return j::read_json_text<BroadcastEncoderCfg>(r);
}

int BroadcastOutputCfg::match_field_name(std::string_view key) {
    return j::JsonCodec<BroadcastOutputCfg>::match(key);
}

Result<BroadcastOutputCfg> BroadcastOutputCfg::from_json_value(const j::JsonValue &value) {
    return j::read_json_value<BroadcastOutputCfg>(value);
}

Result<BroadcastOutputCfg> BroadcastOutputCfg::visit_value_map(const j::JsonValue &object) {
    return j::read_json_value<BroadcastOutputCfg>(object);
}

Result<std::vector<BroadcastOutputCfg>>
BroadcastOutputCfg::list_from_json_value(const j::JsonValue &v) {
    return j::read_json_value<std::vector<BroadcastOutputCfg>>(v);
}

Result<BroadcastOutputCfg> BroadcastOutputCfg::from_json_text(j::TextReader &r) {
    return j::read_json_text<BroadcastOutputCfg>(r);
}

Result<BroadcastOutputCfg> BroadcastOutputCfg::visit_json_map(j::TextReader &r) {
    // Step back onto the brace so the record reader owns the whole object.
    r.leave();
    // Valid only while the cursor is directly after the brace; a caller that has read further
    // would make the record start in the wrong place.
    r.set_pos(r.pos() - 1);
    return from_json_text(r);
}

void BroadcastCfg::serialize_json(j::JsonWriter &w) const {
    j::JsonCodec<BroadcastCfg>::write(w, *this);
}

std::string BroadcastCfg::to_json_text() const {
    j::JsonWriter w;
    serialize_json(w);
    // Moves the text out of the local writer, which is discarded right after, to save a copy.
    return std::move(w.buffer());
}

Result<BroadcastCfg> BroadcastCfg::from_json_value(const j::JsonValue &value) {
    return j::read_json_value<BroadcastCfg>(value);
}

Result<BroadcastCfg> BroadcastCfg::visit_value_map(const j::JsonValue &object) {
    return j::read_json_value<BroadcastCfg>(object);
}

Result<BroadcastCfg> BroadcastCfg::read_json(j::TextReader &r) {
    return j::read_json_text<BroadcastCfg>(r);
}

Result<BroadcastCfg> parse_json_broadcast_cfg(std::string_view text) {
    return j::parse_json<BroadcastCfg>(text);
}

Result<std::vector<BroadcastOutputCfg>> json_read_broadcast_output_list(j::TextReader &r) {
    return j::read_json_text<std::vector<BroadcastOutputCfg>>(r);
}

// For a caller already inside the array. It reads until no element follows, so an empty list gives
// an empty vector. An error discards what was gathered: if the third element fails, the caller
// gets the error and not the first two outputs.
Result<std::vector<BroadcastOutputCfg>> json_read_broadcast_output_list_elements(j::TextReader &r) {
    std::vector<BroadcastOutputCfg> outputs;
    bool first = true;
    for (;;) {
        auto more = j::json_seq_has_next_element(r, first);
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return outputs;
        // Each element is read by the record's own sequence reader here, whereas
        // json_read_broadcast_output_list leaves the elements to the codec.
        auto output = BroadcastOutputCfg::visit_json_seq(r);
        if (!output)
            return std::unexpected(output.error());
        outputs.push_back(std::move(*output));
    }
}

} // namespace zorvi::records
