/*
 * Runs a script from source text to a result record: run_script tokenizes, parses and executes it,
 * then collects the logs, the time and the last track list. Statements run in order, and within an
 * expression the value of one call becomes the receiver of the next, with call_method choosing the
 * list, library, playlist or queue methods. Changes to the station go through ScriptHost, and
 * nothing here undoes them when a later statement fails. Errors travel back as values, and the
 * instruction, time and memory limits use the same path.
 */
#include "script/interpreter/script_interpreter.hpp"

#include "records/json/record.hpp"
#include "records/text/unicode_case.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

namespace zorvi::script {
namespace {

std::unexpected<ScriptError> fail_at(std::string message, std::uint32_t line) {
    return std::unexpected(ScriptError{std::move(message), line});
}

constexpr const char *kBudgetText =
    "Script exceeded maximum instruction count (100 000). Possible infinite loop.";
constexpr const char *kNoTargetText =
    "playlist.* called but no target playlist is set (run with a playlist context)";

// Shortest text that reads back, never in exponent form: 120, 90.5.
std::string plain_number(double v) {
    // Fixed form can be long: the largest double has 309 digits before the point and the smallest
    // needs over 320 after it. With 400 characters any double fits with its sign, so the
    // conversion's error code needs no test.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// Truncated toward zero and held to the signed 64-bit range.
std::int64_t saturate_to_i64(double v) {
    // NaN compares false with both bounds below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(v))
        return 0;
    // The bound is 2^63, which a double holds exactly, while the largest signed 64-bit integer has
    // no exact double. So 1e30 gives the maximum, and 2.9 passes both tests and gives 2.
    if (v >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(v));
}

TrackRef track_entry(records::Track &&t) {
    // Held by shared pointer, so limited, filtered, shuffled and reversed lists can point at one
    // track instead of copying its texts.
    auto out = std::make_shared<ScriptTrack>();
    out->entry.path = std::move(t.path);
    out->entry.title = std::move(t.title);
    out->entry.artist = std::move(t.artist);
    out->entry.album = std::move(t.album);
    out->entry.duration_secs = t.duration_secs;
    // Genres that do not parse leave the list empty: the track stays usable, but filter_genre
    // cannot match it.
    if (auto genres = records::json::parse_json<std::vector<std::string>>(t.genres_json))
        out->genres = std::move(*genres);
    return out;
}

// Entries are copied rather than moved, because the tracks may still be held by other lists and by
// script variables.
std::vector<records::PlaylistEntry> entries_of(const TrackPayload &p) {
    std::vector<records::PlaylistEntry> out;
    out.reserve(p.tracks().size());
    for (const auto &t : p.tracks())
        out.push_back(t->entry);
    return out;
}

ScriptValue null_value() {
    return ScriptValue{};
}

} // namespace

// Positions count from zero, both in `at` and in the messages, and `display` is the call as the
// message shows it. Arguments beyond those a method asks for are not looked at. The text is copied
// out, so the caller may move from the result.
ScriptResult<std::string> script_arg_string(std::span<const ScriptValue> args, std::size_t at,
                                            std::string_view display, std::uint32_t line) {
    if (at >= args.size())
        return fail_at(fmt::format("{}: missing required argument at position {}", display, at),
                       line);
    if (const auto *s = std::get_if<ScriptValue::Text>(&args[at].v))
        return **s;
    return fail_at(
        fmt::format("{}: argument {} must be a string, got {}", display, at, args[at].type_name()),
        line);
}

ScriptResult<double> script_arg_number(std::span<const ScriptValue> args, std::size_t at,
                                       std::string_view display, std::uint32_t line) {
    if (at >= args.size())
        return fail_at(fmt::format("{}: missing required argument at position {}", display, at),
                       line);
    // Integers are accepted wherever a number is wanted; beyond 2^53 the conversion may round.
    if (const auto *i = std::get_if<std::int64_t>(&args[at].v))
        return static_cast<double>(*i);
    if (const auto *f = std::get_if<double>(&args[at].v))
        return *f;
    return fail_at(
        fmt::format("{}: argument {} must be a number, got {}", display, at, args[at].type_name()),
        line);
}

ScriptResult<TrackListRef> script_arg_tracklist(std::span<const ScriptValue> args, std::size_t at,
                                                std::string_view display, std::uint32_t line) {
    if (at >= args.size())
        return fail_at(fmt::format("{}: missing required argument at position {}", display, at),
                       line);
    // Hands back the shared reference, so no tracks are copied and the list outlives the argument
    // vector it came from.
    if (args[at].is_list())
        return args[at].list();
    return fail_at(fmt::format("{}: argument {} must be a TrackList, got {}", display, at,
                               args[at].type_name()),
                   line);
}

// The clock starts at construction, and run_script constructs after parsing, so tokenizing and
// parsing do not count towards the time limit. A steady clock keeps changes to the system time out
// of the measure.
ScriptInterpreter::ScriptInterpreter(ScriptHost &host,
                                     std::optional<std::string> target_playlist_id,
                                     ScriptLimits limits)
    : host_(host), target_(std::move(target_playlist_id)), limits_(limits),
      started_(std::chrono::steady_clock::now()) {}

// Part milliseconds are dropped, so a run of 0.9 ms reports 0.
std::uint64_t ScriptInterpreter::elapsed_ms() const {
    const auto d = std::chrono::steady_clock::now() - started_;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Time is tested between steps: by count() and before each queue push. A host call that is already
// running is not interrupted, and its overrun shows at the next test. The error names the running
// statement, as no expression is at hand here.
ScriptResult<void> ScriptInterpreter::check_time() const {
    if (std::chrono::steady_clock::now() - started_ > std::chrono::milliseconds(limits_.time_ms))
        return fail_at(
            fmt::format("Script exceeded maximum execution time ({} ms).", limits_.time_ms),
            statement_line_);
    return {};
}

// The cost is added before the test, so a script that lands exactly on the budget still runs. The
// budget is tested ahead of the time, and its error carries no line.
ScriptResult<void> ScriptInterpreter::count(std::uint64_t n) {
    instructions_ += n;
    if (instructions_ > kScriptInstructionBudget)
        return std::unexpected(ScriptError{kBudgetText, std::nullopt});
    return check_time();
}

// The list is built against the shared meter first and the limit tested afterwards, so the new
// list is part of the sum. On failure the payload is released on return. A limit of 64 MiB
// compares against 67108864 bytes.
ScriptResult<ScriptValue> ScriptInterpreter::make_list(std::vector<TrackRef> tracks) {
    auto payload = std::make_shared<const TrackPayload>(std::move(tracks), meter_);
    if (meter_->live_bytes > limits_.memory_mib * 1024 * 1024)
        return fail_at(fmt::format("Script exceeded maximum memory ({} MiB).", limits_.memory_mib),
                       statement_line_);
    return ScriptValue{std::move(payload)};
}

ScriptResult<void> ScriptInterpreter::execute(const ScriptProgram &program) {
    for (const auto &st : program) {
        // Set before anything is counted, since the time and memory errors take their line from
        // it.
        statement_line_ = st.line;
        if (auto ok = count(1); !ok)
            return ok;
        auto value = eval_expr(st.value);
        if (!value)
            return std::unexpected(value.error());
        // Remembers the latest statement that gave a list, assigned or not: `a = library.all()`
        // followed by `queue.clear()` still leaves the library's list for the preview. It has to
        // come before the assignment, which moves the value away.
        if (value->is_list())
            last_ = value->list();
        if (st.is_assign)
            variables_.insert_or_assign(st.name, std::move(*value));
    }
    return {};
}

// Literal kinds return from inside the switch, so the lookups below see nothing but names.
ScriptResult<ScriptValue> ScriptInterpreter::eval_receiver(const ScriptExpr &e) {
    switch (e.kind) {
    case ScriptExpr::Kind::Str:
        return ScriptValue{std::make_shared<const std::string>(e.text)};
    case ScriptExpr::Kind::Int:
        return ScriptValue{e.int_value};
    case ScriptExpr::Kind::Float:
        return ScriptValue{e.float_value};
    case ScriptExpr::Kind::Bool:
        return ScriptValue{e.bool_value};
    case ScriptExpr::Kind::Ident:
        break;
    }
    // The built-in names win over variables of the same name.
    if (e.text == "library")
        return ScriptValue{Builtin::Library};
    if (e.text == "playlist")
        return ScriptValue{Builtin::Playlist};
    if (e.text == "queue")
        return ScriptValue{Builtin::Queue};
    auto it = variables_.find(e.text);
    if (it == variables_.end())
        return fail_at(fmt::format("Undefined variable: {}", e.text), e.line);
    // Returns a copy of the value; for a list that is another reference to the same tracks, which
    // the list methods do not change.
    return it->second;
}

// Evaluates the receiver, then walks the chain from left to right. `library.all().limit(5)` costs
// 3 for its two calls and receiver, 1 for the literal 5 and 1 for the statement, 5 in all.
// Arguments recurse into this method and so pay their own cost.
ScriptResult<ScriptValue> ScriptInterpreter::eval_expr(const ScriptExpr &e) {
    // Each call counts before its receiver, as if the chain were nested, then the receiver.
    if (auto ok = count(e.calls.size() + 1); !ok)
        return std::unexpected(ok.error());
    auto value = eval_receiver(e);
    if (!value)
        return value;
    std::vector<ScriptValue> args;
    for (const auto &call : e.calls) {
        args.clear();
        // A call's arguments are evaluated after the calls before it in the chain have run, so
        // effects on the station follow the order of the source. The first failing argument ends
        // the expression before its call is made.
        for (const auto &a : call.args) {
            auto v = eval_expr(a);
            if (!v)
                return v;
            args.push_back(std::move(*v));
        }
        // Kept apart from `value` until the call returns, because the callee still reads the
        // receiver by reference.
        auto next = call_method(*value, call.method, args, call.line);
        if (!next)
            return next;
        *value = std::move(*next);
    }
    return value;
}

// The receiver's type picks the set of methods. Texts, numbers and booleans have none, so a chain
// cannot go on after `count()`, which gives an integer.
ScriptResult<ScriptValue> ScriptInterpreter::call_method(const ScriptValue &receiver,
                                                         std::string_view method,
                                                         std::span<const ScriptValue> args,
                                                         std::uint32_t line) {
    if (receiver.is_list())
        return list_method(receiver.list(), method, args, line);
    if (const auto *b = std::get_if<Builtin>(&receiver.v)) {
        switch (*b) {
        case Builtin::Library:
            return library_method(method, args, line);
        case Builtin::Playlist:
            return playlist_method(method, args, line);
        case Builtin::Queue:
            return queue_method(method, args, line);
        }
    }
    return fail_at(
        fmt::format("Cannot call method '{}' on value of type {}", method, receiver.type_name()),
        line);
}

// The source list is left as it was: a method that changes the selection or order builds a new
// list, so variables holding the old one see no difference.
ScriptResult<ScriptValue> ScriptInterpreter::list_method(const TrackListRef &list,
                                                         std::string_view method,
                                                         std::span<const ScriptValue> args,
                                                         std::uint32_t line) {
    const auto &tracks = list->tracks();
    if (method == "limit") {
        std::int64_t n = 0;
        if (args.empty())
            return fail_at("limit(n): missing required argument at position 0", line);
        if (const auto *i = std::get_if<std::int64_t>(&args[0].v))
            n = *i;
        else if (const auto *f = std::get_if<double>(&args[0].v))
            n = saturate_to_i64(*f);
        else
            return fail_at(
                fmt::format("limit(n): argument 0 must be an integer, got {}", args[0].type_name()),
                line);
        // A negative count reads as a huge one: the whole list.
        const auto u = static_cast<std::uint64_t>(n);
        // The log shows the unsigned count, so limit(-1) appears as 18446744073709551615.
        log_.push_back(fmt::format("tracklist.limit({})", u));
        // Returning the same list saves a payload and its memory test. The comparison also keeps
        // the iterator sum below within the list; limit(0) passes on and gives an empty list.
        if (u >= tracks.size())
            return ScriptValue{list};
        return make_list({tracks.begin(), tracks.begin() + static_cast<std::ptrdiff_t>(u)});
    }
    if (method == "count")
        return ScriptValue{static_cast<std::int64_t>(tracks.size())};
    if (method == "shuffle") {
        log_.push_back(fmt::format("tracklist.shuffle() on {} tracks", tracks.size()));
        // Copies the references, not the tracks, because the shuffle works in place and the
        // payload is shared.
        std::vector<TrackRef> copy = tracks;
        records::shuffle_tracks_random(copy);
        return make_list(std::move(copy));
    }
    if (method == "reverse")
        return make_list({tracks.rbegin(), tracks.rend()});
    if (method == "filter_genre") {
        auto name = script_arg_string(args, 0, "filter_genre(name)", line);
        if (!name)
            return std::unexpected(name.error());
        // Lowered once here and compared whole against each lowered genre: "ROCK" matches "Rock"
        // but not "Indie Rock". The log shows the lowered text.
        const std::string wanted = records::text::lower_full(*name);
        std::vector<TrackRef> kept;
        for (const auto &t : tracks)
            if (std::any_of(t->genres.begin(), t->genres.end(), [&](const std::string &g) {
                    return records::text::lower_full(g) == wanted;
                }))
                kept.push_back(t);
        log_.push_back(fmt::format("tracklist.filter_genre({}) \u2192 {}", wanted, kept.size()));
        return make_list(std::move(kept));
    }
    if (method == "filter_duration") {
        auto min = script_arg_number(args, 0, "filter_duration(min, max)", line);
        if (!min)
            return std::unexpected(min.error());
        auto max = script_arg_number(args, 1, "filter_duration(min, max)", line);
        if (!max)
            return std::unexpected(max.error());
        // Both ends are included: filter_duration(120, 240) keeps tracks of 120 and 240 seconds
        // and drops one of 240.5. A minimum above the maximum is no error and simply keeps
        // nothing.
        std::vector<TrackRef> kept;
        for (const auto &t : tracks)
            if (t->entry.duration_secs >= *min && t->entry.duration_secs <= *max)
                kept.push_back(t);
        log_.push_back(fmt::format("tracklist.filter_duration({}, {}) \u2192 {}",
                                   plain_number(*min), plain_number(*max), kept.size()));
        return make_list(std::move(kept));
    }
    return fail_at(fmt::format("Unknown TrackList method: '{}'", method), line);
}

// Turns a host answer into a list value. The answer is taken by value so that its texts can be
// moved into the tracks, and a host error is reported with the call's name and line.
ScriptResult<ScriptValue> ScriptInterpreter::tracks_from(Result<std::vector<records::Track>> found,
                                                         std::string_view what,
                                                         std::uint32_t line) {
    if (!found)
        return fail_at(fmt::format("{} failed: {}", what, found.error().text()), line);
    std::vector<TrackRef> tracks;
    tracks.reserve(found->size());
    for (auto &t : *found)
        tracks.push_back(track_entry(std::move(t)));
    return make_list(std::move(tracks));
}

ScriptResult<ScriptValue> ScriptInterpreter::library_method(std::string_view method,
                                                            std::span<const ScriptValue> args,
                                                            std::uint32_t line) {
    if (method == "all") {
        // Logged before the host is asked, so a query that fails still leaves its line in the
        // run's logs.
        log_.push_back("library.all()");
        // The empty filter sets no limit, so by the host's contract the result is at most 200
        // tracks in title order, even for a larger library. The genre query below sets none
        // either.
        return tracks_from(host_.query_library_tracks(records::TrackFilter{}), "library.all", line);
    }
    if (method == "genre") {
        auto name = script_arg_string(args, 0, "library.genre(name)", line);
        if (!name)
            return std::unexpected(name.error());
        // The name has to be logged before it is moved into the filter.
        log_.push_back(fmt::format("library.genre({})", *name));
        records::TrackFilter filter;
        filter.genre = std::move(*name);
        return tracks_from(host_.query_library_tracks(filter), "library.genre", line);
    }
    if (method == "search") {
        auto text = script_arg_string(args, 0, "library.search(query)", line);
        if (!text)
            return std::unexpected(text.error());
        log_.push_back(fmt::format("library.search({})", *text));
        return tracks_from(host_.search_library_tracks(*text), "library.search", line);
    }
    return fail_at(fmt::format("Unknown library method: '{}'", method), line);
}

ScriptResult<ScriptValue> ScriptInterpreter::playlist_method(std::string_view method,
                                                             std::span<const ScriptValue> args,
                                                             std::uint32_t line) {
    // Tested before the method name, so without a target even an unknown method reports the
    // missing playlist.
    if (!target_)
        return fail_at(kNoTargetText, line);
    if (method == "add" || method == "set") {
        const bool add = method == "add";
        auto list = script_arg_tracklist(
            args, 0, add ? "playlist.add(tracks)" : "playlist.set(tracks)", line);
        if (!list)
            return std::unexpected(list.error());
        log_.push_back(fmt::format("playlist.{}({} tracks)", method, (*list)->tracks().size()));
        if (add)
            (void)host_.add_tracks_to_playlist(*target_, entries_of(**list));
        else
            (void)host_.set_playlist_tracks(*target_, entries_of(**list));
        return null_value();
    }
    if (method == "clear") {
        // Clearing is a set with no entries; the host has no separate operation for it.
        log_.push_back("playlist.clear()");
        (void)host_.set_playlist_tracks(*target_, {});
        return null_value();
    }
    return fail_at(fmt::format("Unknown playlist method: '{}'", method), line);
}

// Entries are pushed one at a time and the first failure ends the call. Those pushed before it
// stay in the queue.
ScriptResult<ScriptValue> ScriptInterpreter::queue_method(std::string_view method,
                                                          std::span<const ScriptValue> args,
                                                          std::uint32_t line) {
    if (method == "push" || method == "push_urgent") {
        const bool urgent = method == "push_urgent";
        auto list = script_arg_tracklist(
            args, 0, urgent ? "queue.push_urgent(tracks)" : "queue.push(tracks)", line);
        if (!list)
            return std::unexpected(list.error());
        const auto &tracks = (*list)->tracks();
        log_.push_back(fmt::format("queue.{}({} tracks)", method, tracks.size()));
        const std::size_t n = tracks.size();
        // For an urgent list A, B, C the index runs 2, 1, 0, so C is pushed first and A last. As k
        // stays below n, n - 1 - k cannot wrap, and an empty list makes no push.
        for (std::size_t k = 0; k < n; ++k) {
            // Urgent entries go last to first, so they keep list order behind earlier urgent
            // slots.
            const auto &entry = tracks[urgent ? n - 1 - k : k]->entry;
            // Tested per push because the whole call was counted once, whatever the length of the
            // list.
            if (auto ok = check_time(); !ok)
                return std::unexpected(ok.error());
            auto pushed = urgent ? host_.queue_push_urgent(entry) : host_.queue_push(entry);
            if (!pushed)
                return fail_at(pushed.error().text(), line);
        }
        return null_value();
    }
    if (method == "clear") {
        log_.push_back("queue.clear()");
        host_.queue_clear();
        return null_value();
    }
    return fail_at(fmt::format("Unknown queue method: '{}'", method), line);
}

// Runs one script against the host and reports the outcome in the record, failures included. A
// script refused for its size, its tokens or its syntax has not touched the host and returns
// without logs or run time.
records::ScriptRunResult run_script(std::string_view source, ScriptHost &host,
                                    std::optional<std::string> target_playlist_id,
                                    ScriptLimits limits) {
    records::ScriptRunResult result;
    // Works on the shared result and returns a copy, so logs and time already stored go out with
    // the error.
    auto failed = [&](ScriptError e) {
        result.success = false;
        result.error = std::move(e);
        return result;
    };
    // Measured in bytes, not characters, and before tokenizing, so an oversized source costs no
    // further work.
    if (source.size() > kMaxScriptSourceBytes)
        return failed(ScriptError{fmt::format("Script too long: {} bytes (at most {})",
                                              source.size(), kMaxScriptSourceBytes),
                                  std::nullopt});
    auto tokens = tokenize_script(source);
    if (!tokens)
        return failed(std::move(tokens.error()));
    auto program = ScriptParser(std::move(*tokens)).parse_program();
    if (!program)
        return failed(std::move(program.error()));

    ScriptInterpreter interpreter(host, std::move(target_playlist_id), limits);
    auto ran = interpreter.execute(*program);
    // Time and logs are taken before the outcome is tested, so a run that failed part way still
    // shows how far it got.
    result.execution_ms = interpreter.elapsed_ms();
    result.logs = interpreter.take_logs();
    if (!ran)
        return failed(std::move(ran.error()));
    result.success = true;
    // Reached by successful runs alone. A script that never produced a list leaves the preview
    // empty.
    if (const auto &last = interpreter.last_track_list())
        result.preview_tracks = entries_of(*last);
    return result;
}

} // namespace zorvi::script
