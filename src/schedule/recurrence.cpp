/*
 * Does the calendar arithmetic for scheduled blocks and decides whether a block is due. local_now
 * turns an instant into one local reading, which is_due tests against the block's window, dates
 * and frequency. Stepper instead walks a series forward from its first date for listings, so a
 * change to the weekly or monthly rules has to be made both there and in frequency_matches. Date
 * texts are compared as strings, which gives calendar order because years are padded to four
 * digits and months and days to two.
 */
#include "schedule/recurrence.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace zorvi::schedule {

std::optional<CalendarDate> parse_iso_date(std::string_view text) {
    std::uint32_t parts[3];
    std::size_t count = 0;
    for (;;) {
        const auto dash = text.find('-');
        std::string_view part = text.substr(0, dash);
        // A fourth part is refused before it could be written past the end of parts, so
        // "2024-1-2-3" fails.
        if (count == 3)
            return std::nullopt;
        if (!part.empty() && part.front() == '+')
            part.remove_prefix(1);
        // The digit test also refuses a second sign: "++5" loses one plus and fails on the other.
        if (part.empty() ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
        // Digits alone can still overflow 32 bits, which from_chars reports through ec.
        if (ec != std::errc{} || end != part.data() + part.size())
            return std::nullopt;
        ++count;
        if (dash == std::string_view::npos)
            break;
        text.remove_prefix(dash + 1);
    }
    if (count != 3)
        return std::nullopt;
    return CalendarDate{parts[0], parts[1], parts[2]};
}

std::string format_date(CalendarDate d) {
    return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
}

std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    case 2:
        // 2000 and 2024 give 29 days, 1900 gives 28.
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    default:
        return 30;
    }
}

std::uint32_t weekday_of(CalendarDate d) {
    // Zeller's congruence; January and February count as months 13 and 14 of the year before.
    std::uint64_t m = d.month, y = d.year;
    if (m < 3) {
        m += 12;
        y -= 1; // wraps for year 0, as unsigned arithmetic does
    }
    const std::uint64_t k = y % 100, j = y / 100;
    // For 2024-03-15, k is 24 and j is 20: 15 + 10 + 24 + 6 + 5 + 100 = 160, and 160 % 7 = 6.
    // Zeller counts from Saturday = 0, so the return below shifts 6 to 5, Friday.
    const std::uint64_t h = (d.day + (13 * (m + 1)) / 5 + k + k / 4 + j / 4 + 5 * j) % 7;
    return h == 0 ? 6 : static_cast<std::uint32_t>(h - 1);
}

namespace {

// Keeps the day as it is, even if the new month is shorter; callers set the day themselves.
CalendarDate next_month(CalendarDate d) {
    if (d.month >= 12)
        return {d.year + 1, 1, d.day};
    return {d.year, d.month + 1, d.day};
}

} // namespace

CalendarDate next_day(CalendarDate d) {
    if (d.day + 1 <= days_in_month(d.year, d.month))
        return {d.year, d.month, d.day + 1};
    CalendarDate n = next_month(d);
    n.day = 1;
    return n;
}

namespace detail {

// Keeps a reference to the rule, which must outlive the stepper. Weekly days become bits, so days
// 1 and 3 give a mask of 10.
Stepper::Stepper(const records::RecurringRule &r, CalendarDate first)
    : rule(r), date(first), weekday(weekday_of(first)), target_day(0), valid(true) {
    using records::RecurringFrequency;
    if (rule.frequency == RecurringFrequency::Weekly) {
        for (std::uint8_t day : rule.days_of_week)
            if (day <= 6)
                days_mask |= 1u << day;
        // An empty list means the weekday of the first date, while a list holding only numbers
        // above 6 never fires. Both leave the mask at 0, and valid tells them apart.
        valid = rule.days_of_week.empty() || days_mask != 0;
    } else if (rule.frequency == RecurringFrequency::Monthly) {
        target_day = rule.day_of_month ? *rule.day_of_month : first.day;
        valid = target_day >= 1 && target_day <= 31;
    }
}

bool Stepper::step() {
    using records::RecurringFrequency;
    switch (rule.frequency) {
    case RecurringFrequency::Daily:
        date = next_day(date);
        return true;
    case RecurringFrequency::Weekly:
        // Seven days on is the same weekday, so the weekday member needs no update here.
        if (days_mask == 0) {
            for (int i = 0; i < 7; ++i)
                date = next_day(date);
            return true;
        }
        // Moves at least one day, so the current date is not reported again. A set bit among 0..6
        // ends the loop within seven turns.
        do {
            date = next_day(date);
            weekday = (weekday + 1) % 7;
        } while ((days_mask & (1u << weekday)) == 0);
        return true;
    case RecurringFrequency::Monthly:
        date = next_month(date);
        // May form a date such as 2024-02-31. The step then returns false, and the next one uses
        // only its year and month.
        date.day = target_day;
        return target_day <= days_in_month(date.year, date.month);
    }
    return false;
}

} // namespace detail

LocalNow local_now(platform::Instant t) {
    LocalNow out;
    const std::time_t secs = static_cast<std::time_t>(t.seconds);
    std::tm now{};
    localtime_r(&secs, &now);
    out.today = fmt::format("{:04}-{:02}-{:02}", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    out.minute = static_cast<std::uint32_t>(now.tm_hour * 60 + now.tm_min);
    out.weekday = static_cast<std::uint32_t>(now.tm_wday);
    out.day_of_month = static_cast<std::uint32_t>(now.tm_mday);

    // A forward change since local midnight: its offset grew, and the local minutes between
    // the old and the new clock reading at the change never came.
    std::tm midnight = now;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    // Lets mktime work out whether daylight saving applied at midnight, which may differ from now.
    midnight.tm_isdst = -1;
    const std::time_t mid = std::mktime(&midnight);
    if (mid == static_cast<std::time_t>(-1) || mid > secs)
        return out;
    auto offset_at = [](std::time_t when) {
        std::tm tm{};
        localtime_r(&when, &tm);
        return tm.tm_gmtoff;
    };
    const long before = offset_at(mid);
    if (now.tm_gmtoff <= before)
        return out;
    std::time_t lo = mid, hi = secs; // offset_at(lo) == before, offset_at(hi) grew
    // Halves the span until lo and hi are adjacent seconds, leaving hi as the first second with
    // the new offset.
    while (hi - lo > 1) {
        const std::time_t m = lo + (hi - lo) / 2;
        (offset_at(m) == before ? lo : hi) = m;
    }
    // The old clock's reading at the change, as seconds of the day. For a jump from 02:00 to 03:00
    // this is 7200, so the gap is [120, 180).
    const long shown = static_cast<long>(((hi + before) % 86400 + 86400) % 86400);
    out.gap_begin = static_cast<std::uint32_t>(shown / 60);
    out.gap_end = out.gap_begin + static_cast<std::uint32_t>((now.tm_gmtoff - before) / 60);
    return out;
}

namespace {

bool in_window(const records::ScheduleBlock &b, const LocalNow &now) {
    std::uint64_t start = b.start_minute;
    // A start the clock skipped counts from the first minute after the change.
    if (start >= now.gap_begin && start < now.gap_end)
        start = now.gap_end;
    // Blocks shorter than 30 minutes still get a 30-minute window, and the last minute counts: a
    // start of 600 with duration 10 is due from 600 to 630.
    const std::uint64_t length = std::max<std::uint32_t>(b.duration_minutes, 30);
    return start <= now.minute && now.minute <= start + length;
}

bool frequency_matches(const records::ScheduleBlock &b, const records::RecurringRule &rule,
                       const LocalNow &now) {
    using records::RecurringFrequency;
    switch (rule.frequency) {
    case RecurringFrequency::Daily:
        return true;
    case RecurringFrequency::Weekly: {
        if (!rule.days_of_week.empty())
            return std::find(rule.days_of_week.begin(), rule.days_of_week.end(), now.weekday) !=
                   rule.days_of_week.end();
        // With no days listed, the block's own date supplies the weekday; a date that does not
        // parse never matches.
        auto date = parse_iso_date(b.date);
        return date && weekday_of(*date) == now.weekday;
    }
    case RecurringFrequency::Monthly: {
        // A day the current month lacks, such as 31 in April, does not match in that month.
        if (rule.day_of_month)
            return *rule.day_of_month == now.day_of_month;
        auto date = parse_iso_date(b.date);
        return date && date->day == now.day_of_month;
    }
    }
    return false;
}

} // namespace

bool is_due(const records::ScheduleBlock &b, const LocalNow &now) {
    // Any stamp at all ends a one-off, whichever day it carries.
    if (!b.recurring)
        return !b.last_executed_at && in_window(b, now) && b.date == now.today;
    const records::RecurringRule &rule = *b.recurring;
    // A series stops only for the day its stamp begins with. Both until and the block's own date
    // are inclusive.
    return in_window(b, now) && (!rule.until || now.today <= *rule.until) && now.today >= b.date &&
           (!b.last_executed_at || !b.last_executed_at->starts_with(now.today)) &&
           frequency_matches(b, rule, now);
}

} // namespace zorvi::schedule
