#pragma once
// Runs a parsed automation script against a host: statements in order, one instruction count
// per statement and per expression, and limits of time and memory against hostile scripts.
// Runs on its caller's thread and holds no lock of its own; every host call takes what it needs.
#include "records/script_records.hpp"
#include "script/interpreter/script_host.hpp"
#include "script/interpreter/script_value.hpp"
#include "script/parser/script_parser.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::script {

inline constexpr std::uint64_t kScriptInstructionBudget = 100'000;
inline constexpr std::size_t kMaxScriptSourceBytes = 1'048'576;

// Tests may lower time and memory; the instruction budget is fixed.
struct ScriptLimits {
    std::uint64_t time_ms = 5000;
    std::uint64_t memory_mib = 64;
};

class ScriptInterpreter {
public:
    ScriptInterpreter(ScriptHost &host, std::optional<std::string> target_playlist_id,
                      ScriptLimits limits = {});

    // Every statement in order; the first error stops the run.
    ScriptResult<void> execute(const ScriptProgram &program);
    ScriptResult<ScriptValue> eval_expr(const ScriptExpr &expr);
    ScriptResult<ScriptValue> call_method(const ScriptValue &receiver, std::string_view method,
                                          std::span<const ScriptValue> args, std::uint32_t line);

    const std::vector<std::string> &logs() const { return log_; }
    std::vector<std::string> take_logs() { return std::move(log_); }
    const TrackListRef &last_track_list() const { return last_; }
    std::uint64_t elapsed_ms() const;

private:
    ScriptResult<void> count(std::uint64_t n);
    ScriptResult<void> check_time() const;
    ScriptResult<ScriptValue> make_list(std::vector<TrackRef> tracks);
    ScriptResult<ScriptValue> eval_receiver(const ScriptExpr &expr);
    ScriptResult<ScriptValue> list_method(const TrackListRef &list, std::string_view method,
                                          std::span<const ScriptValue> args, std::uint32_t line);
    ScriptResult<ScriptValue> library_method(std::string_view method,
                                             std::span<const ScriptValue> args, std::uint32_t line);
    ScriptResult<ScriptValue>
    playlist_method(std::string_view method, std::span<const ScriptValue> args, std::uint32_t line);
    ScriptResult<ScriptValue> queue_method(std::string_view method,
                                           std::span<const ScriptValue> args, std::uint32_t line);
    ScriptResult<ScriptValue> tracks_from(Result<std::vector<records::Track>> found,
                                          std::string_view what, std::uint32_t line);

    ScriptHost &host_;
    std::optional<std::string> target_;
    ScriptLimits limits_;
    std::shared_ptr<ScriptMemoryMeter> meter_ = std::make_shared<ScriptMemoryMeter>();
    std::vector<std::string> log_;
    TrackListRef last_;
    std::map<std::string, ScriptValue, std::less<>> variables_;
    std::uint64_t instructions_ = 0;
    std::uint32_t statement_line_ = 1;
    std::chrono::steady_clock::time_point started_;
};

// Argument readers; positions count from 0.
ScriptResult<std::string> script_arg_string(std::span<const ScriptValue> args, std::size_t at,
                                            std::string_view display, std::uint32_t line);
ScriptResult<double> script_arg_number(std::span<const ScriptValue> args, std::size_t at,
                                       std::string_view display, std::uint32_t line);
ScriptResult<TrackListRef> script_arg_tracklist(std::span<const ScriptValue> args, std::size_t at,
                                                std::string_view display, std::uint32_t line);

// Lex, parse, execute; every failure is reported inside the result.
records::ScriptRunResult run_script(std::string_view source, ScriptHost &host,
                                    std::optional<std::string> target_playlist_id,
                                    ScriptLimits limits = {});

} // namespace zorvi::script
