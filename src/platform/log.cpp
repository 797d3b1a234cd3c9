/*
 * Filters log records by level and target and writes each as one UTC-stamped line, or stores it
 * while a CaptureSink is alive. Settings and captured records sit in one process-wide State behind
 * one mutex, which the public functions that use it lock for themselves. The mutex is not
 * recursive, so none of them may be called with it held.
 */
#include "platform/log.hpp"
#include "platform/log_output.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <sys/time.h>
#include <unistd.h>

namespace zorvi::log {
namespace {

struct TargetLevel {
    std::string prefix;
    Level level;
};

struct State {
    std::mutex mutex;
    Level default_level = Level::Info;
    std::vector<TargetLevel> targets;
    bool capturing = false;
    std::vector<Record> captured;
    int output_fd = -1;
};

State &state() {
    static State *s = new State(); // never destroyed: threads may log during exit
    return *s;
}

std::optional<Level> parse_level(std::string_view text) {
    if (text == "error")
        return Level::Error;
    if (text == "warn")
        return Level::Warn;
    if (text == "info")
        return Level::Info;
    if (text == "debug")
        return Level::Debug;
    if (text == "trace")
        return Level::Trace;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The longest matching prefix wins, whatever the order in the filter: with app_lib=warn and
// app_lib::db=debug, app_lib::db::pool gets debug and app_lib::ui gets warn. Of equal prefixes the
// first stays. The caller must hold the mutex.
Level level_for(const State &s, std::string_view target) {
    size_t best = 0;
    Level level = s.default_level;
    bool found = false;
    for (const auto &t : s.targets) {
        if (target.substr(0, t.prefix.size()) == t.prefix && (!found || t.prefix.size() > best)) {
            best = t.prefix.size();
            level = t.level;
            found = true;
        }
    }
    return level;
}

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "?";
}

bool enabled(Level level, std::string_view target) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    if (s.capturing)
        return true;
    // Severe levels have the lower numbers: with the limit at Warn (2), Error (1) passes and Info
    // (3) does not.
    return static_cast<int>(level) <= static_cast<int>(level_for(s, target));
}

// Applies no level filter of its own; the templates in the header ask enabled first. The lock is
// held until the line is out, so lines from different threads do not mix.
void write(Level level, std::string_view target, std::string message) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    if (s.capturing) {
        s.captured.push_back(Record{level, std::string(target), std::move(message)});
        return;
    }
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm utc{};
    gmtime_r(&tv.tv_sec, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string line = fmt::format("{}.{:03}Z {:<5} {} {}\n", stamp, tv.tv_usec / 1000,
                                   level_name(level), target, message);
    if (s.output_fd < 0) {
        fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    // One call may take only part of the line, so the loop goes on with the rest. After an error
    // other than EINTR the remainder is dropped.
    for (std::string_view rest = line; !rest.empty();) {
        ssize_t n = ::write(s.output_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rest.remove_prefix(size_t(n));
    }
}

void set_output_fd(int fd) {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    fflush(stderr);
    s.output_fd = fd;
}

// Parses into locals and commits under the lock at the end, so other threads see the old filter or
// the new one, not a mix. Empty items are skipped, so an empty filter means info.
void configure(std::string_view filter) {
    Level default_level = Level::Info;
    std::vector<TargetLevel> targets;
    bool ok = true;
    std::string_view rest = filter;
    while (ok) {
        size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) {
            size_t eq = item.find('=');
            if (eq == std::string_view::npos) {
                auto level = parse_level(item);
                if (level)
                    default_level = *level;
                else
                    ok = false;
            } else {
                auto target = trim(item.substr(0, eq));
                auto level = parse_level(trim(item.substr(eq + 1)));
                if (level && !target.empty())
                    targets.push_back({std::string(target), *level});
                else
                    ok = false;
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    auto &s = state();
    std::lock_guard lock(s.mutex);
    // One bad item discards the good ones too, along with the earlier filter.
    if (!ok) {
        fmt::print(stderr, "zorvi: ignoring malformed ZORVI_LOG \"{}\"; using info\n", filter);
        s.default_level = Level::Info;
        s.targets.clear();
        return;
    }
    s.default_level = default_level;
    s.targets = std::move(targets);
}

void configure_from_env() {
    const char *env = std::getenv("ZORVI_LOG");
    configure(env ? env : "info");
}

// Records live in the shared State, not in the object, so a second sink would clear the first
// one's records and switch capturing off when it ends.
CaptureSink::CaptureSink() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = true;
    s.captured.clear();
}

CaptureSink::~CaptureSink() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.capturing = false;
    s.captured.clear();
}

std::vector<Record> CaptureSink::records() const {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    return s.captured;
}

// Searches a copy from records, which takes the lock itself; holding it here as well would
// deadlock.
bool CaptureSink::contains(Level level, std::string_view message, std::string_view target) const {
    for (const auto &r : records())
        if (r.level == level && r.message == message && (target.empty() || r.target == target))
            return true;
    return false;
}

size_t CaptureSink::count(std::string_view message) const {
    size_t n = 0;
    for (const auto &r : records())
        if (r.message == message)
            ++n;
    return n;
}

void CaptureSink::clear() {
    auto &s = state();
    std::lock_guard lock(s.mutex);
    s.captured.clear();
}

} // namespace zorvi::log
