#pragma once
// The calendar rules of the schedule: date texts, the step of a recurring block, and whether a
// block is due at one reading of local time. Dates compare as texts throughout.
#include "platform/clock.hpp"
#include "records/schedule_records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::schedule {

struct CalendarDate {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    bool operator==(const CalendarDate &) const = default;
};

// Three "-"-separated unsigned 32-bit numbers (a "+" may lead each), not range-checked.
std::optional<CalendarDate> parse_iso_date(std::string_view text);
// Year of at least four digits, month and day of two.
std::string format_date(CalendarDate d);
// 30 for month numbers outside 1..12.
std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month);
// 0 = Sunday .. 6 = Saturday.
std::uint32_t weekday_of(CalendarDate d);
// The next day; past a month's end day 1 of the next month, after month 12 (or above) month 1.
CalendarDate next_day(CalendarDate d);

// One reading of the local clock, as the due test uses it.
struct LocalNow {
    std::string today;              // "%Y-%m-%d"
    std::uint32_t minute = 0;       // hour * 60 + minute
    std::uint32_t weekday = 0;      // 0 = Sunday
    std::uint32_t day_of_month = 0; // 1..31
    // Local minutes a forward clock change skipped today, [gap_begin, gap_end); empty when
    // none.
    std::uint32_t gap_begin = 0;
    std::uint32_t gap_end = 0;
};

// Reads local time (the process time zone) at `t`.
LocalNow local_now(platform::Instant t);

// The due test at `now`: the window, then for a one-off the stamp and date, for a series its
// end, its start, today's stamp and its frequency.
bool is_due(const records::ScheduleBlock &block, const LocalNow &now);

// The listing's walk over a series: calls `emit(date)` for every date the due test fires after
// the series' own date, in order, until a date past `end` or 3650 steps. Dates before `from`
// are stepped over (and counted) without `emit`.
template <class Emit>
void for_each_occurrence(const records::RecurringRule &rule, CalendarDate first,
                         std::string_view from, std::string_view end, Emit &&emit);

namespace detail {
inline constexpr int kMaxSteps = 3650;
// One step of the walk: the next date the series fires on, and whether it is one (a month
// without the target day is a step of its own that lists nothing). False from `valid` when the
// rule never fires.
struct Stepper {
    const records::RecurringRule &rule;
    CalendarDate date;
    std::uint32_t weekday;
    std::uint32_t target_day;
    bool valid;
    unsigned days_mask = 0;

    Stepper(const records::RecurringRule &r, CalendarDate first);
    // Advances one step; true when `date` is now an occurrence.
    bool step();
};
} // namespace detail

template <class Emit>
void for_each_occurrence(const records::RecurringRule &rule, CalendarDate first,
                         std::string_view from, std::string_view end, Emit &&emit) {
    detail::Stepper s(rule, first);
    if (!s.valid)
        return;
    for (int i = 0; i < detail::kMaxSteps; ++i) {
        const bool hit = s.step();
        std::string text = format_date(s.date);
        if (text > end)
            return;
        if (hit && !(text < from))
            emit(std::move(text));
    }
}

} // namespace zorvi::schedule
