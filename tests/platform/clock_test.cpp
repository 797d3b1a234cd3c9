/*
 * Checks the RFC 3339 texts, local dates, conversions between Unix counts and Instant, and the
 * current time that a test can pin. Zone-dependent tests hold a ZoneGuard, which changes TZ for
 * the whole process, so the guard has to stay alive until the last call that formats local time.
 * One table of instants serves both the UTC and the Berlin test, which differ only in the local
 * text they expect.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zorvi::platform {
namespace {

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char *zone) {
        // The old value is copied into a string before setenv runs, since the pointer from getenv
        // may not survive a change to the environment.
        if (const char *old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps its own parsed copy of the zone; tzset makes it read the new TZ.
        tzset();
    }
    ~ZoneGuard() {
        // A TZ that was not set is removed again, because an empty value would not mean the same
        // as none.
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// Expected texts come from `date -d @<seconds> --iso-8601=ns` under each zone, with the comma
// read as a full stop and the fraction cut to 3, 6 or 9 digits.
struct Row {
    const char *what;
    // Seconds since the epoch, then nanoseconds counted forward from that second, also before the
    // epoch: {-2, 500'000'000} is -1.5 s, hence 23:59:58.500.
    Instant at;
    const char *utc;
    const char *berlin;
};
const Row kRows[] = {
    {"epoch", {0, 0}, "1970-01-01T00:00:00+00:00", "1970-01-01T01:00:00+01:00"},
    {"millis",
     {1700000000, 123'000'000},
     "2023-11-14T22:13:20.123+00:00",
     "2023-11-14T23:13:20.123+01:00"},
    {"micros in summer",
     {1719835200, 123'456'000},
     "2024-07-01T12:00:00.123456+00:00",
     "2024-07-01T14:00:00.123456+02:00"},
    {"nanos before the spring change",
     {1711846799, 999'999'999},
     "2024-03-31T00:59:59.999999999+00:00",
     "2024-03-31T01:59:59.999999999+01:00"},
    {"whole second after the spring change",
     {1711846800, 0},
     "2024-03-31T01:00:00+00:00",
     "2024-03-31T03:00:00+02:00"},
    {"before the epoch",
     {-2, 500'000'000},
     "1969-12-31T23:59:58.500+00:00",
     "1970-01-01T00:59:58.500+01:00"},
    {"leap day, 100 us",
     {951782400, 100'000},
     "2000-02-29T00:00:00.000100+00:00",
     "2000-02-29T01:00:00.000100+01:00"},
    {"10 ns",
     {1234567890, 10},
     "2009-02-13T23:31:30.000000010+00:00",
     "2009-02-14T00:31:30.000000010+01:00"},
};

TEST(Clock, Rfc3339UnderUtc) {
    ZoneGuard zone("UTC");
    for (const auto &r : kRows) {
        EXPECT_EQ(rfc3339_utc(r.at), r.utc) << r.what;
        EXPECT_EQ(rfc3339_local(r.at), r.utc) << r.what;
    }
}

TEST(Clock, Rfc3339UnderBerlin) {
    ZoneGuard zone("Europe/Berlin");
    for (const auto &r : kRows) {
        EXPECT_EQ(rfc3339_utc(r.at), r.utc) << r.what;
        EXPECT_EQ(rfc3339_local(r.at), r.berlin) << r.what;
    }
}

TEST(Clock, LocalDateFollowsTheZone) {
    Instant late{1234567890, 0}; // 23:31 UTC, already the next day in Berlin
    {
        ZoneGuard zone("UTC");
        EXPECT_EQ(local_date(late), "2009-02-13");
    }
    {
        ZoneGuard zone("Europe/Berlin");
        EXPECT_EQ(local_date(late), "2009-02-14");
    }
    {
        ZoneGuard zone("America/New_York");
        EXPECT_EQ(rfc3339_local(late), "2009-02-13T18:31:30-05:00");
    }
}

TEST(Clock, InstantConversionsFloorBeforeTheEpoch) {
    // -1500 ms is -1.5 s: floored to second -2, with 500'000'000 ns to add. Cutting toward zero
    // would leave a negative fraction.
    EXPECT_EQ(Instant::from_unix_millis(-1500), (Instant{-2, 500'000'000}));
    EXPECT_EQ(Instant::from_unix_millis(1700000000123), (Instant{1700000000, 123'000'000}));
    EXPECT_EQ(Instant::from_unix_nanos(-1), (Instant{-1, 999'999'999}));
    EXPECT_EQ((Instant{-2, 500'000'000}).unix_millis(), -1500);
}

TEST(Clock, TestClockPinsNowUntilItGoes) {
    ZoneGuard zone("UTC");
    {
        ScopedTestClock clock(Instant::from_unix_millis(1700000000123));
        EXPECT_EQ(unix_millis(), 1700000000123);
        EXPECT_EQ(unix_seconds(), 1700000000);
        EXPECT_EQ(now_rfc3339_utc(), "2023-11-14T22:13:20.123+00:00");
        // Two hours on from 22:13:20.123 crosses midnight, so the local date moves too.
        clock.advance_millis(2 * 3600 * 1000);
        EXPECT_EQ(today_local_date(), "2023-11-15");
        EXPECT_EQ(now_rfc3339_local(), "2023-11-15T00:13:20.123+00:00");
        clock.set({-5, 0});
        EXPECT_EQ(unix_millis(), 0); // before the epoch reads as 0
        EXPECT_EQ(unix_seconds(), 0);
        // The pinned instant itself stays negative, though both Unix counts read 0.
        EXPECT_EQ(now(), (Instant{-5, 0}));
    }
    EXPECT_GT(unix_seconds(), 1700000000); // the real clock again
}

} // namespace
} // namespace zorvi::platform
