#include "shell/test_hooks.hpp"

#include "records/json/writer.hpp"

#include <algorithm>
#include <cctype>

namespace zorvi::shell {
namespace {

using records::json::JsonValue;
constexpr std::string_view kRedacted = "[REDACTED]";

bool secret_key(std::string_view key) {
    std::string lower(key);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"password", "passphrase", "secret", "token"})
        if (lower.find(word) != std::string::npos)
            return true;
    return false;
}

// "scheme://user:pass@host/…" -> "scheme://[REDACTED]@host/…"
std::string redact_userinfo(const std::string &text) {
    size_t scheme = text.find("://");
    if (scheme == std::string::npos)
        return text;
    size_t start = scheme + 3;
    size_t end = text.find_first_of("/?#", start);
    size_t at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at == std::string::npos || at < start)
        return text;
    return text.substr(0, start) + std::string(kRedacted) + text.substr(at);
}

} // namespace

JsonValue redact_args(const JsonValue &args) {
    if (args.is_string())
        return JsonValue(redact_userinfo(args.as_string()));
    if (args.is_array()) {
        JsonValue out = JsonValue::array();
        for (const JsonValue &v : args.as_array())
            out.push_back(redact_args(v));
        return out;
    }
    if (args.is_object()) {
        JsonValue out = JsonValue::object();
        for (const auto &m : args.members()) {
            bool hide = secret_key(m.key) && !m.value.is_null() &&
                        !(m.value.is_string() && m.value.as_string().empty());
            out.insert(m.key, hide ? JsonValue(kRedacted) : redact_args(m.value));
        }
        return out;
    }
    return args;
}

TestHooks::TestHooks() : start_(std::chrono::steady_clock::now()) {}

double TestHooks::now_ms() const {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start_)
                  .count();
    return static_cast<double>(us) / 1000.0;
}

void TestHooks::fail_next(std::string cmd, std::string message) {
    std::lock_guard lock(mutex_);
    failures_[std::move(cmd)].push_back(std::move(message));
}

std::optional<std::string> TestHooks::take_failure(std::string_view cmd) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(cmd);
    if (it == failures_.end())
        return std::nullopt;
    std::string message = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        failures_.erase(it);
    return message;
}

std::uint64_t TestHooks::received(Client client, std::string cmd, JsonValue args) {
    JsonValue shown = redact_args(args);
    std::lock_guard lock(mutex_);
    std::uint64_t seq = ++next_seq_;
    trace_.push_back(Entry{seq, client, std::move(cmd), std::move(shown), now_ms(), {}, {}, {}});
    return seq;
}

void TestHooks::answered(std::uint64_t seq, bool ok, std::string_view error) {
    double t = now_ms();
    std::lock_guard lock(mutex_);
    // Entries are in seq order; a cleared trace no longer holds the call.
    auto it = std::lower_bound(trace_.begin(), trace_.end(), seq,
                               [](const Entry &e, std::uint64_t s) { return e.seq < s; });
    if (it == trace_.end() || it->seq != seq)
        return;
    it->answered_ms = t;
    it->ok = ok;
    if (!ok)
        it->error = std::string(error);
}

std::string TestHooks::trace_json(std::uint64_t since) const {
    using namespace records::json;
    std::lock_guard lock(mutex_);
    JsonWriter w;
    w.raw('[');
    bool first = true;
    for (const Entry &e : trace_) {
        if (e.seq <= since)
            continue;
        if (!first)
            w.raw(',');
        first = false;
        auto o = json_begin_object(w);
        json_write_field(o, "seq", e.seq);
        json_write_field(o, "client", e.client == Client::Page ? "page" : "tool");
        json_write_field(o, "cmd", e.cmd);
        json_write_key(o, "args");
        json_write_value(w, e.args);
        json_write_field(o, "received_ms", e.received_ms);
        json_write_key(o, "answered_ms");
        if (e.answered_ms)
            json_write_value(w, JsonValue(*e.answered_ms));
        else
            json_write_value(w, JsonValue());
        json_write_key(o, "ok");
        json_write_value(w, e.ok ? JsonValue(*e.ok) : JsonValue());
        if (e.ok && !*e.ok)
            json_write_field(o, "error", e.error);
        json_end_object(o);
    }
    w.raw(']');
    return std::move(w).finish().value_or("[]");
}

void TestHooks::clear_trace() {
    std::lock_guard lock(mutex_);
    trace_.clear();
}

void TestHooks::push_dialog_answer(std::string answer_json) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(answer_json));
}

std::optional<std::string> TestHooks::take_dialog_answer() {
    std::lock_guard lock(mutex_);
    if (dialog_answers_.empty())
        return std::nullopt;
    std::string a = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return a;
}

} // namespace zorvi::shell
