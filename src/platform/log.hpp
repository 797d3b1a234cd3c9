#pragma once
// Levelled log records with a target (the module path, e.g. "app_lib::audio::engine") and a
// message written byte for byte. Never call from the real-time audio thread.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

struct Record {
    Level level;
    std::string target;
    std::string message;
};

// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
    if (enabled(Level::Error, target))
        write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
    if (enabled(Level::Warn, target))
        write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
    if (enabled(Level::Info, target))
        write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
    if (enabled(Level::Debug, target))
        write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args &&...args) {
    if (enabled(Level::Trace, target))
        write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
}

// Reads a ZORVI_LOG-style filter ("info", "warn,app_lib::db=debug", "app_lib::audio=trace").
// On a malformed text, writes one warning to standard error and keeps the default (info).
void configure(std::string_view filter);
// Configures from the ZORVI_LOG environment variable.
void configure_from_env();

// Test capture: while alive, every record (all levels) is collected here instead of
// standard error. Not nestable.
class CaptureSink {
public:
    CaptureSink();
    ~CaptureSink();
    CaptureSink(const CaptureSink &) = delete;
    CaptureSink &operator=(const CaptureSink &) = delete;

    std::vector<Record> records() const;
    // Whether a record with exactly this level and message (and target, when given) was seen.
    bool contains(Level level, std::string_view message, std::string_view target = {}) const;
    size_t count(std::string_view message) const;
    void clear();
};

} // namespace zorvi::log
