/*
 * Reads the wall clock and turns instants into RFC 3339 and date texts. One process-wide atomic
 * holds the test clock in nanoseconds; now() answers from it while it is set and from
 * CLOCK_REALTIME otherwise, and the other readings build on now().
 */
#include "platform/clock.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>

namespace zorvi::platform {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// Marks that no test clock is installed, so this one value cannot itself be pinned as a time.
constexpr int64_t kNoOverride = INT64_MIN;

// Nanoseconds since the epoch of the installed test clock, or kNoOverride.
std::atomic<int64_t> g_test_nanos{kNoOverride};

// The result must fit in int64_t, which covers about 292 years either side of 1970.
int64_t to_nanos(Instant t) {
    return t.seconds * kNanosPerSecond + t.nanos;
}

// Rounds toward negative infinity, which keeps the nanosecond part non-negative before the epoch:
// for -1500 ms the quotient -1 steps down to -2, and from_unix_millis keeps the other 500 ms as
// 500,000,000 ns.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// 500,000,000 gives ".500", 1,500,000 gives ".001500" and 1 gives ".000000001".
std::string fraction(uint32_t nanos) {
    if (nanos == 0)
        return {};
    if (nanos % 1'000'000 == 0)
        return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0)
        return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

std::string date_time(const std::tm &tm) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::tm local_tm(int64_t seconds) {
    std::time_t tt = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return tm;
}

} // namespace

Instant Instant::from_unix_millis(int64_t millis) {
    int64_t s = floor_div(millis, 1000);
    return Instant{s, static_cast<uint32_t>((millis - s * 1000) * 1'000'000)};
}

Instant Instant::from_unix_nanos(int64_t nanos) {
    int64_t s = floor_div(nanos, kNanosPerSecond);
    return Instant{s, static_cast<uint32_t>(nanos - s * kNanosPerSecond)};
}

int64_t Instant::unix_millis() const {
    // Floors without floor_div because nanos only adds: -2 s and 500,000,000 ns give -2000 + 500 =
    // -1500.
    return seconds * 1000 + nanos / 1'000'000;
}

Instant now() {
    int64_t pinned = g_test_nanos.load(std::memory_order_acquire);
    if (pinned != kNoOverride)
        return Instant::from_unix_nanos(pinned);
    std::timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

int64_t unix_seconds() {
    Instant t = now();
    return t.seconds < 0 ? 0 : t.seconds;
}

int64_t unix_millis() {
    Instant t = now();
    return t.seconds < 0 ? 0 : t.unix_millis();
}

std::string rfc3339_utc(Instant t) {
    std::time_t tt = static_cast<std::time_t>(t.seconds);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    return date_time(tm) + fraction(t.nanos) + "+00:00";
}

std::string rfc3339_local(Instant t) {
    std::tm tm = local_tm(t.seconds);
    long off = tm.tm_gmtoff;
    // Taken before `off` is made positive; an offset of -12600 prints as -03:30.
    char sign = off < 0 ? '-' : '+';
    if (off < 0)
        off = -off;
    // RFC 3339 offsets have no seconds field; historic zones with odd offsets lose them.
    return date_time(tm) + fraction(t.nanos) +
           fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

std::string now_rfc3339_utc() {
    return rfc3339_utc(now());
}
std::string now_rfc3339_local() {
    return rfc3339_local(now());
}

std::string local_date(Instant t) {
    std::tm tm = local_tm(t.seconds);
    return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string today_local_date() {
    return local_date(now());
}

ScopedTestClock::ScopedTestClock(Instant start) {
    set(start);
}
ScopedTestClock::~ScopedTestClock() {
    // Goes back to the system clock, not to an earlier test clock, so two must not overlap.
    g_test_nanos.store(kNoOverride, std::memory_order_release);
}

void ScopedTestClock::set(Instant t) {
    g_test_nanos.store(to_nanos(t), std::memory_order_release);
}

void ScopedTestClock::advance_millis(int64_t millis) {
    // One atomic step, so advances from several threads add up.
    g_test_nanos.fetch_add(millis * 1'000'000, std::memory_order_acq_rel);
}

Instant ScopedTestClock::value() const {
    return Instant::from_unix_nanos(g_test_nanos.load(std::memory_order_acquire));
}

} // namespace zorvi::platform
