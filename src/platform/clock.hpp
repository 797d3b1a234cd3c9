#pragma once
// Wall-clock time and its text forms. Every reading goes through now(), which a test can pin
// with ScopedTestClock.
#include <cstdint>
#include <string>

namespace zorvi::platform {

// A point in time: whole seconds since the Unix epoch (may be negative) plus 0..999,999,999 ns.
struct Instant {
    int64_t seconds = 0;
    uint32_t nanos = 0;

    static Instant from_unix_millis(int64_t millis);
    static Instant from_unix_nanos(int64_t nanos);
    int64_t unix_millis() const; // floor
    bool operator==(const Instant &) const = default;
};

// The current time (the test clock's value while one is installed).
Instant now();
// Seconds / milliseconds since the Unix epoch; 0 when the clock is before the epoch.
int64_t unix_seconds();
int64_t unix_millis();

// RFC 3339 texts such as "2024-03-01T12:00:00.500+00:00": the fraction has the fewest of 3, 6
// or 9 digits that show the value exactly and is left out on a whole second. The local form
// uses the process time zone (TZ, read by tzset) and its offset at that instant.
std::string rfc3339_utc(Instant t);
std::string rfc3339_local(Instant t);
std::string now_rfc3339_utc();
std::string now_rfc3339_local();

// The local calendar date "%Y-%m-%d" of an instant / of now.
std::string local_date(Instant t);
std::string today_local_date();

// While alive, now() answers this clock's value instead of the system clock. One at a time.
class ScopedTestClock {
public:
    explicit ScopedTestClock(Instant start);
    ~ScopedTestClock();
    ScopedTestClock(const ScopedTestClock &) = delete;
    ScopedTestClock &operator=(const ScopedTestClock &) = delete;

    void set(Instant t);
    void advance_millis(int64_t millis);
    Instant value() const;
};

} // namespace zorvi::platform
