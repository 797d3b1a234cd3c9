/*
 * Data moves between three shapes here: the block structs used in memory, their JSON form, and a
 * row whose nested records are texts. The json_record tables pair each JSON key with its member
 * for the generic codec, while RecurringRule has a codec of its own for writing and borrows a
 * derived type's table for reading. encode_json_columns and block_from_row link block and row. A
 * station programme stands apart and shares only the JSON machinery.
 */
#pragma once
// The schedule's records: a calendar block with its repetition rule, trigger and condition, a
// station programme, and the `schedule_blocks` row form of a block.
#include "platform/error.hpp"
#include "records/enums.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::records {

// Has no json_record table of its own; its JSON form comes from the JsonCodec specialization
// below, so a new member must be added to that writer and to the table in RecurringRuleFields.
struct RecurringRule {
    RecurringFrequency frequency = RecurringFrequency::Daily;
    // Empty is a normal value and is left out of the written JSON. Neither the days here nor
    // day_of_month is range-checked by this type.
    std::vector<std::uint8_t> days_of_week;
    std::optional<std::uint8_t> day_of_month;
    std::optional<std::string> until;

    bool operator==(const RecurringRule &) const = default;
};

} // namespace zorvi::records

namespace zorvi::records::json {
// Must be declared before any code uses the codec of RecurringRule, as ScheduleBlock's optional
// rule does; C++ requires an explicit specialization to come before the first use that would
// instantiate the general template.
template <> struct JsonCodec<RecurringRule> {
    static void write(JsonWriter &w, const RecurringRule &v, Hint = {});
    static Result<void> from_value(const JsonValue &v, RecurringRule &out, Hint = {});
    static Result<void> from_text(TextReader &r, RecurringRule &out, Hint = {});
};
} // namespace zorvi::records::json

namespace zorvi::records {

namespace detail {
// The reading shape of a rule; the writer leaves out an empty `daysOfWeek`, so writing is the
// rule's own codec.
struct RecurringRuleFields : RecurringRule {
    // RecurringRuleFields is a distinct type, so its codec is not the specialization for
    // RecurringRule, and from_value and from_text can call it without calling themselves. It adds
    // no data, which lets them move the base part out whole.
    static constexpr auto json_record() {
        namespace j = json;
        using R = RecurringRuleFields;
        // The record name is that of the base type, not of this helper.
        return j::record<R>("struct RecurringRule", j::field("frequency", &R::frequency),
                            j::field("daysOfWeek", &R::days_of_week).defaulted(),
                            j::field("dayOfMonth", &R::day_of_month), j::field("until", &R::until));
    }
};
} // namespace detail

// The two optional members are independent of trigger_type: nothing in this type demands a script
// id or a delay for a particular kind of trigger, so code acting on a trigger has to check that
// they are present.
struct ScheduleTrigger {
    TriggerType trigger_type = TriggerType::PlayPlaylist;
    std::optional<std::string> script_id;
    std::optional<std::uint32_t> delay_secs;

    bool operator==(const ScheduleTrigger &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using T = ScheduleTrigger;
        return j::record<T>("struct ScheduleTrigger", j::field("triggerType", &T::trigger_type),
                            j::field("scriptId", &T::script_id),
                            j::field("delaySecs", &T::delay_secs));
    }
};

// Kept as an object with one key instead of a bare enum, so its stored text has the same shape as
// that of the other nested records.
struct ScheduleCondition {
    ConditionType condition_type = ConditionType::Always;

    bool operator==(const ScheduleCondition &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using C = ScheduleCondition;
        return j::record<C>("struct ScheduleCondition",
                            j::field("conditionType", &C::condition_type));
    }
};

// A member added here also needs a place in json_record, in ScheduleBlockRow, and in both
// encode_json_columns and block_from_row. The compiler does not notice a missed one; the value is
// just lost on that path.
struct ScheduleBlock {
    std::string id;
    std::string date;
    std::string label;
    std::string block_type;
    // Unsigned 32-bit here but signed 64-bit in the row, so each value of this and
    // duration_minutes fits when stored; the way back keeps just the low 32 bits.
    std::uint32_t start_minute = 0;
    std::uint32_t duration_minutes = 0;
    std::optional<std::string> color;
    bool locked = false;
    std::optional<std::string> path;
    std::optional<std::int64_t> file_id;
    std::optional<std::string> playlist_id;
    std::optional<std::string> artist;
    std::optional<std::string> timezone;
    std::optional<std::int64_t> tz_offset_minutes;
    std::optional<std::string> last_executed_at;
    bool interrupt = false;
    std::optional<std::string> play_mode;
    // These three nested records are the members that change form in the row, where each becomes a
    // JSON text or no value. An empty optional here gives an empty column.
    std::optional<RecurringRule> recurring;
    std::optional<ScheduleTrigger> trigger;
    std::optional<ScheduleCondition> condition;
    std::optional<std::string> program_id;

    bool operator==(const ScheduleBlock &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using B = ScheduleBlock;
        return j::record<B>(
            "struct ScheduleBlock", j::field("id", &B::id), j::field("date", &B::date),
            j::field("label", &B::label), j::field("blockType", &B::block_type),
            j::field("startMinute", &B::start_minute),
            j::field("durationMinutes", &B::duration_minutes), j::field("color", &B::color),
            j::field("locked", &B::locked), j::field("path", &B::path),
            j::field("fileId", &B::file_id), j::field("playlistId", &B::playlist_id),
            j::field("artist", &B::artist), j::field("timezone", &B::timezone),
            j::field("tzOffsetMinutes", &B::tz_offset_minutes),
            j::field("lastExecutedAt", &B::last_executed_at),
            j::field("interrupt", &B::interrupt).defaulted(), j::field("playMode", &B::play_mode),
            j::field("recurring", &B::recurring), j::field("trigger", &B::trigger),
            j::field("condition", &B::condition),
            j::field("programId", &B::program_id).may_run_out());
    }
};

// One `station_programs` row; written with the snake_case keys, read with either spelling.
struct DbStationProgram {
    // id, title and slug are the plain strings whose table entries are not marked defaulted(),
    // unlike the other text members that are not optional.
    std::string id;
    std::string title;
    std::string slug;
    std::string description;
    std::string host_name;
    std::optional<std::string> artwork_url;
    std::string category = "General";
    std::string color = "#f97316";
    std::int64_t default_duration_mins = 60;
    bool auto_record = false;
    std::string created_at;
    std::string updated_at;

    bool operator==(const DbStationProgram &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using P = DbStationProgram;
        // The first name given to field() is the snake_case key, and alt() adds the camelCase one.
        // Keys of a single word, such as slug or category, have no second spelling.
        return j::record<P>(
            "struct DbStationProgram", j::field("id", &P::id), j::field("title", &P::title),
            j::field("slug", &P::slug), j::field("description", &P::description).defaulted(),
            j::field("host_name", &P::host_name).alt("hostName").defaulted(),
            j::field("artwork_url", &P::artwork_url).alt("artworkUrl").may_run_out(),
            j::field("category", &P::category).defaulted(),
            j::field("color", &P::color).defaulted(),
            j::field("default_duration_mins", &P::default_duration_mins)
                .alt("defaultDurationMins")
                .defaulted(),
            j::field("auto_record", &P::auto_record).alt("autoRecord").defaulted(),
            j::field("created_at", &P::created_at).alt("createdAt").defaulted(),
            j::field("updated_at", &P::updated_at).alt("updatedAt").defaulted());
    }
};

// One `schedule_blocks` row in column order; the three JSON columns are plain texts here.
struct ScheduleBlockRow {
    std::string id;
    std::string date;
    std::string label;
    std::string block_type;
    // Wider than the block's member and signed, so a row can hold values that a block cannot; see
    // block_from_row for how they are narrowed.
    std::int64_t start_minute = 0;
    std::int64_t duration_minutes = 0;
    std::optional<std::string> color;
    bool locked = false;
    std::optional<std::string> path;
    std::optional<std::int64_t> file_id;
    std::optional<std::string> playlist_id;
    std::optional<std::string> artist;
    std::optional<std::string> timezone;
    std::optional<std::int64_t> tz_offset_minutes;
    std::optional<std::string> last_executed_at;
    bool interrupt = false;
    std::optional<std::string> play_mode;
    // JSON text of the block's repetition rule, trigger and condition. No value means that the
    // block had none or that it could not be written.
    std::optional<std::string> recurring_json;
    std::optional<std::string> trigger_json;
    std::optional<std::string> condition_json;
    std::optional<std::string> program_id;

    bool operator==(const ScheduleBlockRow &) const = default;
};

// The stored texts of the nested records: the whole text, nothing after it.
Result<RecurringRule> parse_json_recurring_rule(std::string_view text);
Result<ScheduleTrigger> parse_json_schedule_trigger(std::string_view text);
Result<ScheduleCondition> parse_json_schedule_condition(std::string_view text);

// Block to row and back; a nested record whose text does not read is left out.
ScheduleBlockRow encode_json_columns(const ScheduleBlock &block);
// Takes the row by value and moves its strings into the block; a caller that is done with its row
// can pass it with std::move to avoid copying them.
ScheduleBlock block_from_row(ScheduleBlockRow row);

// The base id of an occurrence id: the text before its first "_r_" (else the id itself).
std::string_view base_block_id(std::string_view id);
// A base id must not contain this mark itself, or base_block_id would cut it short: "a_r_b" would
// come back as "a".
inline constexpr std::string_view kOccurrenceMark = "_r_";

} // namespace zorvi::records
