/*
 * Works out how many bytes a decoded track may take: a valid environment setting in megabytes
 * wins, otherwise a quarter of physical memory. It also words the error for a track that is too
 * long.
 */
#include "audio/decoder/decode_budget.hpp"

#include "platform/log.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace zorvi::audio {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

uint64_t physical_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    // sysconf answers -1 on failure; the largest value then keeps the budget from becoming zero.
    if (pages <= 0 || page <= 0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

} // namespace

std::optional<uint64_t> parse_decode_budget_mb(std::string_view text) {
    uint64_t mb = 0;
    const char *end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, mb);
    // The whole text must be digits: "512" gives 536870912 bytes, while "512MB", "-1" and "0" are
    // refused. The division check keeps the multiplication below from overflowing.
    if (ec != std::errc() || at != end || mb == 0 ||
        mb > std::numeric_limits<uint64_t>::max() / kMiB)
        return std::nullopt;
    return mb * kMiB;
}

uint64_t decode_budget_bytes(const char *env_text, uint64_t physical_bytes) {
    if (env_text && *env_text) {
        if (auto bytes = parse_decode_budget_mb(env_text))
            return *bytes;
        // Warns once per process, however often the budget is asked for.
        static std::once_flag warned;
        std::call_once(warned, [&] {
            log::warn("app_lib::audio::decoder",
                      "[decoder] {} is not a whole number of megabytes: '{}'; using a quarter of "
                      "physical memory",
                      kMaxDecodeEnv, env_text);
        });
    }
    return physical_bytes / 4;
}

uint64_t decode_budget_bytes() {
    return decode_budget_bytes(std::getenv(kMaxDecodeEnv), physical_memory_bytes());
}

std::string too_long_error(double seconds) {
    // Rounds up, so 61 seconds reads as 2 min.
    const double minutes = seconds > 0.0 ? std::ceil(seconds / 60.0) : 0.0;
    return fmt::format("Track too long to load: {} min", static_cast<uint64_t>(minutes));
}

} // namespace zorvi::audio
