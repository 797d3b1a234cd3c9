/*
 * Checks that a recurring rule means the same thing wherever it is applied. list_range expands a
 * stored series into dated occurrences, and is_due decides for one local reading whether a block
 * should fire now. The calendar helpers beneath them are tested first, on plain dates. The last
 * tests run the whole path, from a pinned UTC instant through the local reading to the fired
 * blocks and their stamps in the database, across both clock changes. Those tests need the time
 * zone set before any local time is read.
 */
#include "schedule/recurrence.hpp"

#include "db/station_db.hpp"
#include "records/json/reader.hpp"
#include "schedule/schedule.hpp"
#include "schedule/schedule_store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::schedule {
namespace {

using records::RecurringFrequency;
using records::RecurringRule;
using records::ScheduleBlock;

// Sets TZ for one scope and puts the former value back at its end. TZ belongs to the whole
// process, so without the restore later tests would run in this zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone) {
        // The value is copied because the pointer from getenv may no longer hold once setenv
        // replaces the variable.
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // The C library's zone data is refreshed here, since localtime_r need not look at TZ again
        // by itself.
        tzset();
    }
    ~ZoneGuard() {
        // A variable that was not set is removed rather than set to "", because an empty TZ means
        // UTC, not the system's zone.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// The defaults give a block from 10:00 (minute 600) that lasts 30 minutes.
ScheduleBlock block(std::string id, std::string date, std::uint32_t start = 600,
                    std::uint32_t duration = 30) {
    ScheduleBlock b;
    b.id = std::move(id);
    b.date = std::move(date);
    b.label = "News";
    b.block_type = "live";
    b.start_minute = start;
    b.duration_minutes = duration;
    return b;
}

// An empty day list and an absent day of the month leave the rule to take its day from the block's
// own date.
RecurringRule rule(RecurringFrequency f, std::vector<std::uint8_t> days = {},
                   std::optional<std::uint8_t> day = {}, std::optional<std::string> until = {}) {
    return RecurringRule{f, std::move(days), day, std::move(until)};
}

ScheduleBlock series(RecurringRule r, std::string date, std::string id = "X") {
    ScheduleBlock b = block(std::move(id), std::move(date));
    b.recurring = std::move(r);
    return b;
}

// Member order matters: the database opens inside the directory and the store is built on the
// database. Destruction runs the other way, so the directory outlives both.
struct Fixture {
    test::TempDir dir{"zorvi-schedule"};
    db::StationDb db = *db::StationDb::open(dir.path());
    ScheduleStore store{db};
};

TEST(schedule_calendar, DatesParseAsTextsAndStepAcrossMonthEnds) {
    EXPECT_EQ(parse_iso_date("2024-02-29"), (CalendarDate{2024, 2, 29}));
    // Parsing checks the shape, not the calendar: a plus sign, month 13 and day 40 all get
    // through, so callers cannot take a parsed date as a real one.
    EXPECT_EQ(parse_iso_date("+2024-13-40"), (CalendarDate{2024, 13, 40}));
    // Refused are texts without exactly three numeric parts, with a trailing space, or with a year
    // too large to hold.
    for (const char *bad : {"2024-02", "2024-02-01-01", "2024--01", "2024-0x-01", "-1-01-01",
                            "2024-01-01 ", "99999999999-01-01", ""})
        EXPECT_FALSE(parse_iso_date(bad)) << bad;
    EXPECT_EQ(format_date({7, 3, 4}), "0007-03-04");
    // Weekdays count from 0 for Sunday to 6 for Saturday.
    EXPECT_EQ(weekday_of({2024, 1, 1}), 1u); // a Monday
    EXPECT_EQ(weekday_of({2024, 3, 2}), 6u);
    EXPECT_EQ(weekday_of({2000, 2, 27}), 0u);
    EXPECT_EQ(days_in_month(1900, 2), 28u);
    EXPECT_EQ(days_in_month(2000, 2), 29u);
    // A month outside the calendar counts 30 days, so stepping from a parsed but unreal date still
    // ends: day 30 of month 13 is its last, and the next day is 1 January of the following year.
    EXPECT_EQ(days_in_month(2024, 13), 30u);
    EXPECT_EQ(next_day({2024, 12, 31}), (CalendarDate{2025, 1, 1}));
    EXPECT_EQ(next_day({2024, 13, 30}), (CalendarDate{2025, 1, 1}));
}

// The listing shows exactly the days the due test fires, each series followed by its
// occurrences in the range.
TEST(schedule_calendar, ListingShowsTheDaysThatFire) {
    struct Case {
        const char *name;
        ScheduleBlock stored;
        std::optional<std::string> from, to;
        std::vector<std::string> ids; // the first few
        std::size_t count;            // all of them (0: as many as ids)
    };
    // The series itself is listed on its own date even when the rule would not pick that day, as
    // with a Friday rule dated on a Tuesday. Expansion stops after 3650 daily steps: from
    // 2000-01-01 that reaches 2009-12-29, so a range in 2010 is empty, and the unbounded listing
    // holds the series plus 3650 occurrences, 3651 in all. An empty end is a real bound that comes
    // before every date, unlike an absent one.
    const std::vector<Case> cases = {
        {"daily in a range",
         series(rule(RecurringFrequency::Daily), "2024-12-30"),
         "2024-12-30",
         "2025-01-01",
         {"X", "X_r_2024-12-31", "X_r_2025-01-01"},
         0},
        {"until ends it",
         series(rule(RecurringFrequency::Daily, {}, {}, "2024-12-31"), "2024-12-30"),
         {},
         {},
         {"X", "X_r_2024-12-31"},
         0},
        {"from leaves the series out",
         series(rule(RecurringFrequency::Daily), "2024-12-30"),
         "2025-01-01",
         "2025-01-02",
         {"X_r_2025-01-01", "X_r_2025-01-02"},
         0},
        {"3650 steps end before 2010",
         series(rule(RecurringFrequency::Daily), "2000-01-01"),
         "2010-01-01",
         "2010-12-31",
         {},
         0},
        {"an unbounded daily series",
         series(rule(RecurringFrequency::Daily), "2000-01-01"),
         {},
         {},
         {"X", "X_r_2000-01-02"},
         3651},
        {"monthly on the 31st, months without it skipped",
         series(rule(RecurringFrequency::Monthly), "2024-01-31"),
         {},
         "2024-08-31",
         {"X", "X_r_2024-03-31", "X_r_2024-05-31", "X_r_2024-07-31", "X_r_2024-08-31"},
         0},
        {"monthly dayOfMonth wins over the date",
         series(rule(RecurringFrequency::Monthly, {}, 15), "2024-01-31"),
         {},
         "2024-03-31",
         {"X", "X_r_2024-02-15", "X_r_2024-03-15"},
         0},
        {"weekly on every listed day",
         series(rule(RecurringFrequency::Weekly, {1, 3}), "2024-01-01"),
         {},
         "2024-01-15",
         {"X", "X_r_2024-01-03", "X_r_2024-01-08", "X_r_2024-01-10", "X_r_2024-01-15"},
         0},
        {"weekly on a day other than the date's",
         series(rule(RecurringFrequency::Weekly, {5}), "2024-01-02"),
         {},
         "2024-01-12",
         {"X", "X_r_2024-01-05", "X_r_2024-01-12"},
         0},
        {"weekly without days keeps the date's weekday",
         series(rule(RecurringFrequency::Weekly), "2024-01-03"),
         {},
         "2024-01-17",
         {"X", "X_r_2024-01-10", "X_r_2024-01-17"},
         0},
        {"weekly on no real day",
         series(rule(RecurringFrequency::Weekly, {7, 9}), "2024-01-01"),
         {},
         {},
         {"X"},
         0},
        {"monthly on day 0",
         series(rule(RecurringFrequency::Monthly, {}, 0), "2024-01-01"),
         {},
         {},
         {"X"},
         0},
        {"monthly on day 40",
         series(rule(RecurringFrequency::Monthly, {}, 40), "2024-01-01"),
         {},
         {},
         {"X"},
         0},
        {"an empty end is a bound",
         series(rule(RecurringFrequency::Daily), "2024-01-01"),
         {},
         "",
         {},
         0},
        {"an unparsable date has no occurrences",
         series(rule(RecurringFrequency::Daily), "2024-01-0x"),
         {},
         {},
         {"X"},
         0},
        {"a one-off outside the range", block("k", "2024-01-01"), "2024-01-02", {}, {}, 0},
    };
    for (const auto &c : cases) {
        // A new database for each case, as they all store a block and most share the id X.
        Fixture f;
        f.store.add_block(c.stored);
        auto listed = f.store.list_range(c.from, c.to);
        std::vector<std::string> ids;
        // Only as many ids are taken as the case names, so a long listing can be checked by its
        // first entries and its total.
        for (std::size_t i = 0; i < listed.size() && i < c.ids.size(); ++i)
            ids.push_back(listed[i].id);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(listed.size(), c.count ? c.count : c.ids.size()) << c.name;
        // From the second entry on each one must be an occurrence, with its date in its id and no
        // rule of its own. The first is skipped because it may be the series.
        for (std::size_t i = 1; i < listed.size(); ++i) {
            EXPECT_FALSE(listed[i].recurring) << c.name;
            EXPECT_EQ(listed[i].id, "X_r_" + listed[i].date) << c.name;
        }
    }
}

// Builds a reading by hand, so weekday and day of the month must be given to match the date. The
// gap fields keep their defaults.
LocalNow at(std::string today, std::uint32_t minute, std::uint32_t weekday,
            std::uint32_t day_of_month) {
    LocalNow n;
    n.today = std::move(today);
    n.minute = minute;
    n.weekday = weekday;
    n.day_of_month = day_of_month;
    return n;
}

TEST(schedule_calendar, DueTestWindowsStampsAndFrequencies) {
    // Only the stamp's day matters for a series: stamped today it waits, stamped another day it
    // may fire. A one-off with a stamp is done for good, even when moved to today.
    auto stamped = [](ScheduleBlock b, std::string stamp) {
        b.last_executed_at = std::move(stamp);
        return b;
    };
    auto with_until = [](std::string until) {
        return series(rule(RecurringFrequency::Daily, {}, {}, std::move(until)), "2024-01-01");
    };
    // 2024-01-03 is a Wednesday.
    struct Case {
        const char *name;
        ScheduleBlock b;
        LocalNow now;
        bool due;
    };
    // The window includes both ends and lasts at least 30 minutes. A block of 10 minutes from 600
    // is due at 630 and not at 631, while one of 45 minutes is due at 645 and not at 646. A window
    // that would run past midnight is still open at minute 1439. The until date itself still
    // counts as a day of the series.
    const std::vector<Case> cases = {
        {"before the start", block("k", "2024-01-03", 600, 10), at("2024-01-03", 599, 3, 3), false},
        {"at the start", block("k", "2024-01-03", 600, 10), at("2024-01-03", 600, 3, 3), true},
        {"short blocks keep 30 minutes", block("k", "2024-01-03", 600, 10),
         at("2024-01-03", 630, 3, 3), true},
        {"past the 30 minutes", block("k", "2024-01-03", 600, 10), at("2024-01-03", 631, 3, 3),
         false},
        {"a long block to its end", block("k", "2024-01-03", 600, 45), at("2024-01-03", 645, 3, 3),
         true},
        {"past a long block", block("k", "2024-01-03", 600, 45), at("2024-01-03", 646, 3, 3),
         false},
        {"late evening up to midnight", block("k", "2024-01-03", 1430, 60),
         at("2024-01-03", 1439, 3, 3), true},
        {"a one-off of another day", block("k", "2024-01-02"), at("2024-01-03", 600, 3, 3), false},
        {"a one-off stamped yesterday and moved to today",
         stamped(block("k", "2024-01-03"), "2024-01-02T10:00:00+00:00"),
         at("2024-01-03", 600, 3, 3), false},
        {"a series stamped today", stamped(with_until("2025-01-01"), "2024-01-03T10:05:00+00:00"),
         at("2024-01-03", 610, 3, 3), false},
        {"a series stamped another day",
         stamped(with_until("2025-01-01"), "2024-01-02T10:05:00+00:00"),
         at("2024-01-03", 610, 3, 3), true},
        {"a series that begins tomorrow", series(rule(RecurringFrequency::Daily), "2024-01-04"),
         at("2024-01-03", 600, 3, 3), false},
        {"until today", with_until("2024-01-03"), at("2024-01-03", 600, 3, 3), true},
        {"until yesterday", with_until("2024-01-02"), at("2024-01-03", 600, 3, 3), false},
        {"weekly listed Wednesday", series(rule(RecurringFrequency::Weekly, {1, 3}), "2024-01-01"),
         at("2024-01-03", 600, 3, 3), true},
        {"weekly unlisted Thursday", series(rule(RecurringFrequency::Weekly, {1, 3}), "2024-01-01"),
         at("2024-01-04", 600, 4, 4), false},
        {"weekly without days on the date's weekday",
         series(rule(RecurringFrequency::Weekly), "2024-01-01"), at("2024-01-08", 600, 1, 8), true},
        {"weekly without days on another weekday",
         series(rule(RecurringFrequency::Weekly), "2024-01-01"), at("2024-01-09", 600, 2, 9),
         false},
        {"weekly without days on a bad date", series(rule(RecurringFrequency::Weekly), "2024-1"),
         at("2024-01-08", 600, 1, 8), false},
        {"monthly on the 31st", series(rule(RecurringFrequency::Monthly), "2024-01-31"),
         at("2024-03-31", 600, 0, 31), true},
        {"monthly never cut to the 29th", series(rule(RecurringFrequency::Monthly), "2024-01-31"),
         at("2024-02-29", 600, 4, 29), false},
        {"monthly dayOfMonth", series(rule(RecurringFrequency::Monthly, {}, 15), "2024-01-31"),
         at("2024-02-15", 600, 4, 15), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_due(c.b, c.now), c.due) << c.name;
}

// The clock's whole path on a pinned clock, minute by minute through the night of a change.
std::vector<std::string> fire_through(Schedule &schedule, std::int64_t from_utc,
                                      std::int64_t to_utc) {
    std::vector<std::string> fired;
    // The clock is pinned for the whole run and moved a minute at a time, both ends included, so
    // six hours make 361 readings.
    platform::ScopedTestClock clock(platform::Instant{from_utc, 0});
    for (std::int64_t t = from_utc; t <= to_utc; t += 60) {
        clock.set(platform::Instant{t, 0});
        schedule.fire_due([&](const ScheduleBlock &b, const std::string &at) {
            fired.push_back(b.id + " " + at);
        });
    }
    return fired;
}

TEST(schedule_calendar, DaylightSavingDaysFireOnceEach) {
    ZoneGuard zone("Europe/Berlin");
    struct Night {
        const char *name;
        std::int64_t from_utc, to_utc; // 22:00 UTC the evening before, 04:00 UTC
        std::vector<ScheduleBlock> blocks;
        std::vector<std::string> fired;
    };
    // Starting on 2025-03-01 puts each series well before either night, so only the clock change
    // decides when it fires.
    auto daily = [](std::string id, std::uint32_t start) {
        ScheduleBlock b = series(rule(RecurringFrequency::Daily), "2025-03-01", std::move(id));
        b.start_minute = start;
        b.duration_minutes = 10;
        return b;
    };
    auto once = [](std::string id, std::string date, std::uint32_t start) {
        return block(std::move(id), std::move(date), start, 10);
    };
    // In spring local time jumps from 01:59 to 03:00. The block at 02:15 has a window up to 02:45
    // that no reading falls into, so it must be caught up at 03:00. In autumn 02:30 comes twice:
    // the block fires on the first pass, at +02:00, and its stamp holds it back on the second, at
    // +01:00.
    const std::vector<Night> nights = {
        {"forward change: the skipped minutes come at 03:00",
         1743285600,
         1743307200,
         {daily("d0150", 110), daily("d0215", 135), daily("d0300", 180),
          once("o0230", "2025-03-30", 150)},
         {"d0150 2025-03-30T01:50:00+01:00", "d0215 2025-03-30T03:00:00+02:00",
          "d0300 2025-03-30T03:00:00+02:00", "o0230 2025-03-30T03:00:00+02:00"}},
        {"backward change: the repeated hour fires once",
         1761429600,
         1761451200,
         {daily("d0150", 110), daily("d0230", 150), once("o0230", "2025-10-26", 150)},
         {"d0150 2025-10-26T01:50:00+02:00", "d0230 2025-10-26T02:30:00+02:00",
          "o0230 2025-10-26T02:30:00+02:00"}},
    };
    for (const auto &n : nights) {
        Fixture f;
        Schedule schedule;
        // The load must come before the adds, because a schedule without a store refuses changes.
        schedule.load_from_db(f.db);
        for (const auto &b : n.blocks)
            schedule.add(b);
        auto fired = fire_through(schedule, n.from_utc, n.to_utc);
        // Several blocks fire in the same minute at 03:00, and their order within it is not what
        // is tested.
        std::sort(fired.begin(), fired.end());
        EXPECT_EQ(fired, n.fired) << n.name;
        // The stamps reached the table: a restart does not fire them again.
        Schedule again;
        again.load_from_db(f.db);
        // The last three hours are run again with a schedule that knows only what the table holds.
        // They begin at 03:00 in spring and at the second 02:00 in autumn, when windows are open
        // again, so a lost stamp would show as a second firing.
        EXPECT_TRUE(fire_through(again, n.to_utc - 3 * 3600, n.to_utc).empty()) << n.name;
    }
}

TEST(schedule_calendar, LocalReadingFindsTheSkippedMinutes) {
    ZoneGuard zone("Europe/Berlin");
    // The first reading after the jump reports the minutes that were skipped, 120 to 180, which
    // lets blocks that start inside them still be found.
    LocalNow spring = local_now(platform::Instant{1743296400, 0}); // 03:00 CEST
    EXPECT_EQ(spring.today, "2025-03-30");
    EXPECT_EQ(spring.minute, 180u);
    EXPECT_EQ(spring.weekday, 0u);
    EXPECT_EQ(spring.gap_begin, 120u);
    EXPECT_EQ(spring.gap_end, 180u);
    LocalNow autumn = local_now(platform::Instant{1761442200, 0}); // 02:30 CET, the second time
    EXPECT_EQ(autumn.minute, 150u);
    // An equal begin and end means an empty gap: a repeated hour skips nothing.
    EXPECT_EQ(autumn.gap_begin, autumn.gap_end);
}

} // namespace
} // namespace zorvi::schedule
