#pragma once
// The worker thread body of one encoded output: start with retries, send, reconnect, and keep
// the output's status. Every error text it stores or logs has the output's secrets redacted.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/broadcast_pipeline/output_status_cell.hpp"
#include "audio/broadcast_pipeline/output_title_cell.hpp"
#include "platform/feed.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

// Every occurrence of each present, non-empty secret replaced by "[REDACTED]", in list order.
std::string redact_secrets(std::string_view text,
                           const std::vector<std::optional<std::string>> &secrets);

// "500ms", "1s", "2s": how the worker prints a back-off.
std::string format_backoff(std::chrono::milliseconds duration);

// The worker's sleeps go through here so tests can see the waits it asks for.
struct WorkerTiming {
    std::function<void(std::chrono::milliseconds)> sleep;
    static WorkerTiming real();
};

struct OutputWorkerArgs {
    std::string id;
    std::string label;
    std::string output_type;
    std::vector<std::optional<std::string>> secrets;
    std::unique_ptr<BroadcastOutput> output;
    platform::FeedReceiver<OutputMessage> receiver;
    SharedOutputStatus status;
    WorkerTiming timing = WorkerTiming::real();
    // The latest title, read before each packet and sent again after every reconnect.
    SharedOutputTitle title = std::make_shared<OutputTitleCell>();
};

// An encoded output's last_error while its server acknowledges nothing (the state is then
// "degraded"; it goes back on air once the server reads again).
inline constexpr std::string_view kNotReadingText = "server is not reading";

inline constexpr int kStartAttempts = 3;
inline constexpr int kReconnectAttempts = 10;
inline constexpr std::chrono::milliseconds kFirstBackoff{500};
inline constexpr std::chrono::milliseconds kMaxBackoff{5000};
inline constexpr std::chrono::milliseconds kBackoffSlice{50};

// Runs until the output ends "stopped" or "failed". Destroys the output when it returns.
void output_worker_loop(OutputWorkerArgs args);

} // namespace zorvi::audio
