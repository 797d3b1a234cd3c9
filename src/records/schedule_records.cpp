/*
 * Reads and writes the schedule's nested JSON records and converts a calendar block to and from
 * its table row. On the way out the repetition rule, trigger and condition each become a JSON text
 * column; on the way back each text goes through its parse function. Plain columns are copied or
 * moved one by one. Conversion reports no errors: a nested record that fails in either direction
 * ends up as an empty optional and the rest of the block is kept.
 */
#include "records/schedule_records.hpp"

#include <utility>

namespace zorvi::records {

namespace json {

void JsonCodec<RecurringRule>::write(JsonWriter &w, const RecurringRule &v, Hint) {
    bool first = true;
    w.raw('{');
    detail::write_key(w, first, "frequency");
    JsonCodec<RecurringFrequency>::write(w, v.frequency);
    // Skipping the key is why this codec is written by hand; the reading table marks daysOfWeek as
    // defaulted so that such a text reads back.
    if (!v.days_of_week.empty()) {
        detail::write_key(w, first, "daysOfWeek");
        json_write_u8_array(w, v.days_of_week);
    }
    detail::write_key(w, first, "dayOfMonth");
    JsonCodec<std::optional<std::uint8_t>>::write(w, v.day_of_month);
    detail::write_key(w, first, "until");
    JsonCodec<std::optional<std::string>>::write(w, v.until);
    w.raw('}');
}

// Reads into a temporary, so a failed read leaves `out` as it was.
Result<void> JsonCodec<RecurringRule>::from_value(const JsonValue &v, RecurringRule &out, Hint) {
    records::detail::RecurringRuleFields tmp;
    auto res = JsonCodec<records::detail::RecurringRuleFields>::from_value(v, tmp);
    if (!res)
        return res;
    // The cast picks the RecurringRule base of the temporary, so the move assigns just the rule's
    // own members.
    out = std::move(static_cast<RecurringRule &>(tmp));
    return {};
}

Result<void> JsonCodec<RecurringRule>::from_text(TextReader &r, RecurringRule &out, Hint) {
    records::detail::RecurringRuleFields tmp;
    auto res = JsonCodec<records::detail::RecurringRuleFields>::from_text(r, tmp);
    if (!res)
        return res;
    out = std::move(static_cast<RecurringRule &>(tmp));
    return {};
}

} // namespace json

Result<RecurringRule> parse_json_recurring_rule(std::string_view text) {
    return json::parse_json<RecurringRule>(text);
}

Result<ScheduleTrigger> parse_json_schedule_trigger(std::string_view text) {
    return json::parse_json<ScheduleTrigger>(text);
}

Result<ScheduleCondition> parse_json_schedule_condition(std::string_view text) {
    return json::parse_json<ScheduleCondition>(text);
}

namespace {

// An absent record and one that cannot be written both give no text, so the column alone does not
// tell them apart.
template <class T> std::optional<std::string> column_text(const std::optional<T> &v) {
    if (!v)
        return std::nullopt;
    auto text = json::to_json_string(*v);
    if (!text)
        return std::nullopt;
    // Moves the string out of the local result instead of copying it into the returned optional.
    return std::move(*text);
}

// The mirror of column_text: `parse` runs only when the column holds a text, and a failed parse
// gives an empty optional.
template <class T, class Parse>
std::optional<T> column_record(const std::optional<std::string> &text, Parse parse) {
    if (!text)
        return std::nullopt;
    auto v = parse(*text);
    if (!v)
        return std::nullopt;
    return std::move(*v);
}

} // namespace

ScheduleBlockRow encode_json_columns(const ScheduleBlock &b) {
    ScheduleBlockRow r;
    r.id = b.id;
    r.date = b.date;
    r.label = b.label;
    r.block_type = b.block_type;
    r.start_minute = b.start_minute;
    r.duration_minutes = b.duration_minutes;
    r.color = b.color;
    r.locked = b.locked;
    r.path = b.path;
    r.file_id = b.file_id;
    r.playlist_id = b.playlist_id;
    r.artist = b.artist;
    r.timezone = b.timezone;
    r.tz_offset_minutes = b.tz_offset_minutes;
    r.last_executed_at = b.last_executed_at;
    r.interrupt = b.interrupt;
    r.play_mode = b.play_mode;
    r.recurring_json = column_text(b.recurring);
    r.trigger_json = column_text(b.trigger);
    r.condition_json = column_text(b.condition);
    r.program_id = b.program_id;
    return r;
}

ScheduleBlock block_from_row(ScheduleBlockRow r) {
    ScheduleBlock b;
    b.id = std::move(r.id);
    b.date = std::move(r.date);
    b.label = std::move(r.label);
    b.block_type = std::move(r.block_type);
    // The low 32 bits, as the columns were widened from unsigned 32-bit values.
    b.start_minute = static_cast<std::uint32_t>(r.start_minute);
    // Out-of-range values wrap instead of failing: a stored -1 becomes 4294967295, and 4294967301
    // becomes 5.
    b.duration_minutes = static_cast<std::uint32_t>(r.duration_minutes);
    b.color = std::move(r.color);
    b.locked = r.locked;
    b.path = std::move(r.path);
    b.file_id = r.file_id;
    b.playlist_id = std::move(r.playlist_id);
    b.artist = std::move(r.artist);
    b.timezone = std::move(r.timezone);
    b.tz_offset_minutes = r.tz_offset_minutes;
    b.last_executed_at = std::move(r.last_executed_at);
    b.interrupt = r.interrupt;
    b.play_mode = std::move(r.play_mode);
    b.recurring = column_record<RecurringRule>(r.recurring_json, parse_json_recurring_rule);
    b.trigger = column_record<ScheduleTrigger>(r.trigger_json, parse_json_schedule_trigger);
    b.condition = column_record<ScheduleCondition>(r.condition_json, parse_json_schedule_condition);
    b.program_id = std::move(r.program_id);
    return b;
}

// Cuts at the first mark, so "abc_r_5_r_6" gives "abc". The result is a view into `id` and is
// valid only as long as the caller's text.
std::string_view base_block_id(std::string_view id) {
    auto at = id.find(kOccurrenceMark);
    return at == std::string_view::npos ? id : id.substr(0, at);
}

} // namespace zorvi::records
