#pragma once
// How much decoded audio one track may hold in memory. A track is decoded whole into 32-bit
// floats, so a long file (or a small file holding hours of silence) could otherwise take the
// whole machine; past the budget a decode stops with `too_long_error`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

inline constexpr const char *kMaxDecodeEnv = "ZORVI_MAX_DECODE_MB";

// A whole, positive number of megabytes (MiB) in bytes; none for anything else.
std::optional<uint64_t> parse_decode_budget_mb(std::string_view text);

// The budget from the variable's text when it is valid, else a quarter of `physical_bytes`.
uint64_t decode_budget_bytes(const char *env_text, uint64_t physical_bytes);

// The budget of this process: ZORVI_MAX_DECODE_MB, else a quarter of physical memory.
uint64_t decode_budget_bytes();

// "Track too long to load: {} min", the length in whole minutes, rounded up.
std::string too_long_error(double seconds);

} // namespace zorvi::audio
