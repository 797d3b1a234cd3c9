#pragma once
// Test-only shell state, present only with --test-hooks: armed failures, the invocation trace
// and scripted answers of the file dialog. Used from the I/O thread, the command thread and
// the blocking pool, hence one mutex.
#include "records/json/value.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::shell {

// Arguments as they may appear in the trace: secrets become "[REDACTED]" (keys naming a
// password, passphrase, secret or token, and the user part of URLs).
records::json::JsonValue redact_args(const records::json::JsonValue &args);

class TestHooks {
public:
    enum class Client { Page, Tool };

    TestHooks();

    // Arms one failure of the next call of `cmd`; several arm in order.
    void fail_next(std::string cmd, std::string message);
    // The armed failure of `cmd`, consumed.
    std::optional<std::string> take_failure(std::string_view cmd);

    // Records an arriving call; returns its sequence number for `answered`.
    std::uint64_t received(Client client, std::string cmd, records::json::JsonValue args);
    void answered(std::uint64_t seq, bool ok, std::string_view error);
    // `[{seq, client, cmd, args, received_ms, answered_ms, ok}]` in arrival order (`ok` and
    // `answered_ms` are null while the call runs; a failed call also has `error`).
    // Only calls after `since` (a seq) when given.
    std::string trace_json(std::uint64_t since = 0) const;
    void clear_trace();

    // Queues the answer of a later file dialog (JSON: null, a path or a list of paths).
    void push_dialog_answer(std::string answer_json);
    std::optional<std::string> take_dialog_answer();

private:
    struct Entry {
        std::uint64_t seq;
        Client client;
        std::string cmd;
        records::json::JsonValue args;
        double received_ms;
        std::optional<double> answered_ms;
        std::optional<bool> ok;
        std::string error;
    };
    double now_ms() const;

    const std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<std::string>, std::less<>> failures_;
    std::vector<Entry> trace_;
    std::uint64_t next_seq_ = 0;
    std::deque<std::string> dialog_answers_;
};

} // namespace zorvi::shell
