/*
 * Moves the settings record to and from JSON, leaving both directions to the generic codec that
 * json_record() in the struct drives. A new field is therefore declared in the header and needs no
 * change to the functions here.
 */
#include "records/app_settings.hpp"

namespace zorvi::records {

std::string default_theme_mode() {
    return "system";
}
std::string default_color_theme() {
    return "default";
}
std::string default_custom_color_hex() {
    return "#6366f1";
}
std::string default_recording_format() {
    return "mp3";
}

namespace {
using Codec = json::JsonCodec<AppSettings>;
}

void AppSettings::serialize_json(json::JsonWriter &w) const {
    Codec::write(w, *this);
}

std::string AppSettings::to_json_text() const {
    json::JsonWriter w;
    serialize_json(w);
    return std::move(w.buffer());
}

int AppSettings::match_field_name(std::string_view key) {
    // Shifts the codec's index by one, so theme, the first field, gives 1 and an unknown key gives
    // 0.
    return Codec::match(key) + 1;
}

Result<AppSettings> AppSettings::from_json_value(const json::JsonValue &value) {
    return json::read_json_value<AppSettings>(value);
}

Result<AppSettings> AppSettings::visit_value_map(const json::JsonValue &object) {
    return json::read_json_value<AppSettings>(object);
}

Result<AppSettings> AppSettings::from_json_text(json::TextReader &r) {
    return json::read_json_text<AppSettings>(r);
}

Result<AppSettings> AppSettings::visit_json_map(json::TextReader &r) {
    // Step back onto the brace so the record reader owns the whole object.
    r.leave();
    // The cursor must still stand just past the brace: with "{" at 4 it is at 5 and returns to 4.
    r.set_pos(r.pos() - 1);
    return from_json_text(r);
}

Result<AppSettings> parse_json_app_settings(std::string_view text) {
    return json::parse_json<AppSettings>(text);
}

} // namespace zorvi::records
