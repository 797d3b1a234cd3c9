/*
 * Turns HTTP requests and WebSocket frames into command calls and carries answers and events back.
 * Both call paths meet in route, which picks the plugins, the command thread or direct dispatch
 * and gives the invocation a responder that leads back to the connection. Answers and events may
 * arise on other threads, so they are posted to the server first: the connection maps, the current
 * page and the stored deck events have no lock. attach and set_plugins must have run before the
 * first request, since the request paths use both pointers unchecked.
 */
#include "shell/ipc.hpp"

#include "app/page_presence.hpp"
#include "platform/log.hpp"
#include "platform/text/utf8.hpp"
#include "records/json/reader.hpp"
#include "records/json/writer.hpp"
#include "shell/checks.hpp"

#include <fmt/format.h>

namespace zorvi::shell {
namespace {

using records::json::JsonValue;
constexpr const char *kIpcLog = "app_lib::shell::ipc";
constexpr auto kAuthWait = std::chrono::milliseconds(2000);
constexpr std::uint16_t kClosePolicy = 1008;
constexpr std::uint16_t kCloseSuperseded = 4001;

// Unknown names are echoed in the answer; bytes that are not UTF-8 become U+FFFD there.
std::string not_found_body(std::string_view name) {
    return app::json_string_text(
        fmt::format("Command {} not found", platform::text::lossy_utf8(name)));
}

std::string invalid_json_body(const Error &e) {
    return app::json_string_text(fmt::format("invalid JSON arguments: {}", e.text()));
}

std::string id_text(const JsonValue &id) {
    return records::json::to_json_string(id).value_or("null");
}

} // namespace

// Two event names get a type of their own. Other names, and a deck event without a string deck and
// a string state, keep the kind as built by default; deliver stores an event for replay only if
// its type is DeckState.
OutKind classify_event(std::string_view name, std::string_view payload_json) {
    OutKind kind;
    if (name == "meter-update") {
        kind.type = OutKind::Type::Meter;
    } else if (name == "deck-state-changed") {
        auto v = records::json::parse_json_value(payload_json);
        if (!v || !v->is_object())
            return kind;
        const JsonValue *deck = v->find("deck");
        const JsonValue *state = v->find("state");
        const JsonValue *path = v->find("track_path");
        if (!deck || !deck->is_string() || !state || !state->is_string())
            return kind;
        kind.type = OutKind::Type::DeckState;
        kind.deck = deck->as_string() == "A" ? 'A' : 'B';
        kind.state = state->as_string();
        // A missing track_path and a JSON null both become the text null, so they compare alike,
        // while a string path keeps its quotes.
        kind.track_path = path ? records::json::to_json_string(*path).value_or("") : "null";
    }
    return kind;
}

Ipc::Ipc(std::string token, bool test_hooks, CommandThread &commands, BlockingPool &pool,
         app::CommandContext &context)
    : token_(std::move(token)), test_hooks_(test_hooks), commands_(commands), pool_(pool),
      context_(context) {}

void Ipc::http_invoke(ConnId conn, std::string name, std::string body, bool bytes) {
    auto reply = [this, conn](int status, std::string text) {
        // The answer can come from the command thread or the pool, so it is posted instead of
        // being sent from there.
        server_->post([this, conn, status, text = std::move(text)]() mutable {
            server_->http_reply(conn, status, std::move(text));
        });
    };
    app::Payload payload;
    if (bytes) {
        payload = app::Payload::from_bytes(std::move(body));
    } else if (!body.empty()) {
        // An empty JSON body skips the parser and leaves the payload as built by default, so a
        // call without arguments needs no body. A parse error is answered directly, as this method
        // already runs on the I/O thread.
        auto parsed = records::json::json_read_value_bytes(body);
        if (!parsed)
            return server_->http_reply(conn, 400, invalid_json_body(parsed.error()));
        payload = app::Payload::from_json(std::move(*parsed));
    }
    route(conn, std::move(name), std::move(payload), std::move(reply));
}

// The name is tried as a plugin command first and then in the command table; one that fits neither
// is answered with 404. The other outcomes decided here are 200 or 400. reply may be called on
// whichever thread finishes the work, so it must not touch connection state directly.
void Ipc::route(ConnId conn, std::string name, app::Payload payload, Reply reply) {
    if (TestHooks *hooks = plugins_->hooks(); hooks && Plugins::observed_by_hooks(name)) {
        // The hooks observe and steer every other call, whoever sent it.
        auto client = ws_.contains(conn) ? TestHooks::Client::Page : TestHooks::Client::Tool;
        JsonValue args = payload.json();
        // The hooks see the size of a binary payload, not its content: 1024 bytes are shown as
        // {"bytes":1024}.
        if (payload.is_bytes()) {
            args = JsonValue::object();
            args.insert("bytes", JsonValue(payload.bytes().size()));
        }
        std::uint64_t seq = hooks->received(client, name, std::move(args));
        // Wraps the reply so that the hooks hear the outcome before the caller does. An error body
        // that is a JSON string is unwrapped to its text; a body of another shape leaves the error
        // text empty.
        reply = [hooks, seq, reply = std::move(reply)](int status, std::string body) {
            std::string error;
            if (status != 200)
                if (auto v = records::json::parse_json_value(body); v && v->is_string())
                    error = v->as_string();
            hooks->answered(seq, status == 200, error);
            reply(status, std::move(body));
        };
        // This comes after the wrapping, so a failure supplied by the hooks is reported back to
        // them under the same seq as a real one. The command itself does not run.
        if (auto message = hooks->take_failure(name))
            return reply(400, app::json_string_text(*message));
    }
    // Captures a copy of reply, because the refusals further down still call the original.
    auto answer = [reply](app::Answer a) { reply(a.ok ? 200 : 400, std::move(a.body)); };
    if (auto plugin = parse_plugin_name(name)) {
        if (!plugins_->allowed(*plugin)) {
            return reply(400, app::json_string_text(fmt::format("Plugin command {} is not allowed",
                                                                platform::text::lossy_utf8(name))));
        }
        log::debug(kIpcLog, "[ipc] invoke {}", name);
        // Held by shared_ptr so that the closure below stays copyable, as std::function requires,
        // whatever the invocation holds.
        auto inv = std::make_shared<app::Invocation>(
            app::Invocation{name, std::move(payload), app::Responder(name, answer)});
        auto run = [this, conn, inv] {
            // Parsed again from the name inside the invocation, which lives as long as the
            // closure, so nothing taken from route's local name has to outlive this call.
            auto parsed = parse_plugin_name(inv->name);
            plugins_->call(conn, *parsed, *inv);
        };
        // File and network work (a folder listing, the updater) runs on the pool.
        if (plugins_->runs_on_pool(*plugin))
            pool_.post(std::move(run));
        else
            commands_.post(std::move(run));
        return;
    }
    const app::CommandEntry *entry = app::find_command(name);
    if (!entry)
        return reply(404, not_found_body(name));
    // Only the name is logged: arguments can hold passwords.
    log::debug(kIpcLog, "[ipc] invoke {}", name);
    auto inv = std::make_shared<app::Invocation>(
        app::Invocation{name, std::move(payload), app::Responder(name, answer)});
    // An async entry that keeps order is not taken here: it is posted to the command thread below,
    // behind the calls already waiting there.
    if (entry->async && !entry->keeps_order) {
        // File work goes straight to the pool, so it answers while the command thread is busy.
        app::dispatch_command(context_, *inv);
        return;
    }
    commands_.post([this, inv] { app::dispatch_command(context_, *inv); });
}

// A new stream first gets the newest stored event of each deck that has one, so it knows the state
// without waiting for the next change.
void Ipc::sse_opened(ConnId conn) {
    sse_.insert(conn);
    for (const auto &e : deck_state_)
        if (e)
            send_event(conn, false, *e);
}

void Ipc::ws_opened(ConnId conn) {
    ws_[conn] = WsState{};
    // The timer keeps the id and looks the entry up again, because the connection may have closed
    // within the two seconds and its entry be gone.
    server_->post_after(kAuthWait, [this, conn] {
        auto it = ws_.find(conn);
        if (it != ws_.end() && !it->second.authed)
            server_->close_ws(conn, kClosePolicy);
    });
}

// Expects an object whose string auth equals the token; anything else closes the socket with 1008.
// The newest page wins: one that was current before is told so, closed with 4001 and replaced,
// which leaves at most one current page.
void Ipc::authenticate(ConnId conn, std::string_view text) {
    auto v = records::json::parse_json_value(text);
    const JsonValue *auth = v && v->is_object() ? v->find("auth") : nullptr;
    if (!auth || !auth->is_string() || !token_equal(auth->as_string(), token_)) {
        server_->close_ws(conn, kClosePolicy);
        return;
    }
    server_->authenticated(conn);
    ws_[conn].authed = true;
    if (page_ && *page_ != conn) {
        ConnId old = *page_;
        server_->send(old, OutMessage{{}, R"({"control":"superseded"})"});
        server_->close_ws(old, kCloseSuperseded);
        // Dropped now instead of waiting for closed, so frames the old page still sends find no
        // entry and are ignored.
        ws_.erase(old);
    }
    page_ = conn;
    app::set_page_connected(context_, true);
    const JsonValue *key = v->find("window");
    bool window = false;
    if (key && key->is_string()) {
        std::lock_guard lock(window_key_mutex_);
        // While no window key is set, a page counts as a browser whatever it presents. The lock is
        // needed because set_window_key may run on another thread.
        window = !window_key_.empty() && token_equal(key->as_string(), window_key_);
    }
    page_kind_ = window ? 2 : 1;
    // Sent before the replay below, so the page has its ok and its mode before the first event.
    server_->send(conn, OutMessage{{},
                                   fmt::format(R"({{"auth":"ok","mode":"{}","testHooks":{}}})",
                                               window ? "window" : "browser",
                                               test_hooks_ ? "true" : "false")});
    // State emitted before the page connected (the restore) must still reach it.
    for (const auto &e : deck_state_)
        if (e)
            send_event(conn, true, *e);
}

// Until the connection is authenticated, its text goes to authenticate. After that an object with
// a control key is a control message and gets no answer, even if the control is unknown; other
// text must be a call.
void Ipc::ws_text(ConnId conn, std::string text) {
    auto it = ws_.find(conn);
    if (it == ws_.end())
        return;
    if (!it->second.authed)
        return authenticate(conn, text);

    auto send_err = [this, conn](const std::string &id, const std::string &body) {
        server_->send(conn, OutMessage{{}, fmt::format(R"({{"id":{},"err":{}}})", id, body)});
    };
    auto v = records::json::parse_json_value(text);
    if (!v)
        return send_err("null", invalid_json_body(v.error()));
    if (v->is_object()) {
        if (const JsonValue *control = v->find("control")) {
            if (control->is_string() && control->as_string() == "flushed")
                finish_flush();
            return;
        }
    }
    const JsonValue *id = v->is_object() ? v->find("id") : nullptr;
    const JsonValue *cmd = v->is_object() ? v->find("cmd") : nullptr;
    if (!id || !id->is_number() || !cmd || !cmd->is_string()) {
        // A numeric id is echoed so that the page can match the error to its call: {"id":7}
        // without a cmd is answered under id 7, while a text id is answered under null.
        return send_err(
            id && id->is_number() ? id_text(*id) : "null",
            invalid_json_body(Error("expected an object with a numeric `id` and a string `cmd`")));
    }
    if (const JsonValue *raw = v->find("raw"); raw && raw->is_bool() && raw->as_bool()) {
        // A call marked raw has its arguments in a binary frame, so the id and the name wait here
        // until ws_binary picks them up. There is room for one waiting header per connection.
        it->second.raw_header.emplace(*id, cmd->as_string());
        return;
    }
    app::Payload payload;
    if (const JsonValue *args = v->find("args"))
        payload = app::Payload::from_json(*args);
    ws_invoke(conn, *id, cmd->as_string(), std::move(payload));
}

void Ipc::ws_binary(ConnId conn, std::string bytes) {
    auto it = ws_.find(conn);
    if (it == ws_.end() || !it->second.authed)
        return;
    if (!it->second.raw_header) {
        log::warn(kIpcLog, "[ipc] binary frame without a raw call header ignored");
        return;
    }
    auto [id, name] = std::move(*it->second.raw_header);
    // A moved-from optional still counts as holding a value, so without the reset the next binary
    // frame would be taken for a second call under the same header.
    it->second.raw_header.reset();
    auto payload = app::Payload::from_bytes(std::move(bytes));
    ws_invoke(conn, std::move(id), std::move(name), std::move(payload));
}

void Ipc::ws_invoke(ConnId conn, JsonValue id, std::string name, app::Payload payload) {
    std::string id_json = id_text(id);
    route(conn, std::move(name), std::move(payload),
          [this, conn, id_json](int status, std::string body) {
              // The body is already JSON and goes in without quoting: id 7 with status 200 and
              // body [1,2] becomes {"id":7,"ok":[1,2]}. Any other status puts the body under err.
              std::string frame = fmt::format(R"({{"id":{},"{}":{}}})", id_json,
                                              status == 200 ? "ok" : "err", body);
              server_->post([this, conn, frame = std::move(frame)]() mutable {
                  server_->send(conn, OutMessage{{}, std::move(frame)});
              });
          });
}

void Ipc::closed(ConnId conn) {
    ws_.erase(conn);
    sse_.erase(conn);
    // A superseded page may close after the new one has taken over, so its close must not clear
    // the state of the new page.
    if (page_ == conn) {
        page_.reset();
        page_kind_ = 0;
        app::set_page_connected(context_, false);
    }
}

// The id comes from an atomic counter at once, starting at 1, while the listener itself is entered
// later on the I/O thread. If the caller has gone by then, nothing is entered and the id stays
// without effect.
std::uint64_t Ipc::listen(std::uint64_t caller, std::string event) {
    std::uint64_t id = ++next_listener_;
    server_->post([this, caller, id, event = std::move(event)]() mutable {
        auto it = ws_.find(caller);
        if (it == ws_.end())
            return;
        // Again for a listener made after authentication (a page's start-up subscribes late):
        // a paused deck is not reported again, and a page that thinks a cued deck empty would
        // load over it.
        bool replay = event == "deck-state-changed" && page_ == caller;
        it->second.listeners[id] = std::move(event);
        if (replay)
            for (const auto &e : deck_state_)
                if (e)
                    send_event(caller, true, *e);
    });
    return id;
}

void Ipc::unlisten(std::uint64_t caller, std::uint64_t id) {
    server_->post([this, caller, id] {
        auto it = ws_.find(caller);
        if (it != ws_.end())
            it->second.listeners.erase(id);
    });
}

// Success means the event is queued, not that anyone received it. payload_json is placed in the
// frames as it stands, so it must be valid JSON on a single line. Classifying here keeps the
// parsing off the I/O thread.
Result<void> Ipc::emit(std::string_view event, std::string payload_json) {
    if (!event_name_valid(event))
        return fail(std::string(kInvalidEventName));
    if (!server_)
        return fail("the shell is not running");
    Event e{std::string(event), std::move(payload_json), {}};
    e.kind = classify_event(e.name, e.payload);
    server_->post([this, e = std::move(e)] { deliver(e); });
    return {};
}

// A deck event is stored even when nobody is connected, so that later connections can catch up.
// Event streams get every event, the page just those it has a listener for.
void Ipc::deliver(const Event &e) {
    if (e.kind.type == OutKind::Type::DeckState)
        deck_state_[e.kind.deck == 'A' ? 0 : 1] = e;
    for (ConnId c : sse_)
        send_event(c, false, e);
    if (!page_)
        return;
    auto it = ws_.find(*page_);
    if (it == ws_.end())
        return;
    for (const auto &[id, name] : it->second.listeners) {
        if (name == e.name) {
            send_event(*page_, true, e);
            // One frame per event is enough, however many of the page's listeners share the name.
            break;
        }
    }
}

void Ipc::send_event(ConnId conn, bool ws, const Event &e) {
    OutMessage m;
    m.kind = e.kind;
    if (ws) {
        m.text = R"({"event":)";
        records::json::append_escaped_string(m.text, e.name);
        m.text += R"(,"payload":)";
        m.text += e.payload;
        m.text += '}';
    } else {
        // The name is written unescaped, relying on emit having checked it with event_name_valid;
        // a line break in it would split the event. The blank line at the end completes the event
        // for the reader.
        m.text = fmt::format("event: {}\ndata: {}\n\n", e.name, e.payload);
    }
    server_->send(conn, std::move(m));
}

// Reads an atomic copy, so other threads can ask without touching page_.
std::string_view Ipc::page_kind() const {
    switch (page_kind_.load()) {
    case 1:
        return "browser";
    case 2:
        return "window";
    default:
        return "none";
    }
}

void Ipc::menu_activated(std::string id) {
    server_->post([this, id = std::move(id)] {
        if (!page_)
            return;
        std::string text = R"({"control":"menu","id":)";
        records::json::append_escaped_string(text, id);
        text += '}';
        server_->send(*page_, OutMessage{{}, std::move(text)});
    });
}

// then runs once, at the page's flushed message or when the wait is over, whichever comes first;
// without a page it runs straight away.
void Ipc::flush_page(std::chrono::milliseconds wait, std::function<void()> then) {
    server_->post([this, wait, then = std::move(then)]() mutable {
        after_flush_ = std::move(then);
        if (!page_)
            return finish_flush();
        server_->send(*page_, OutMessage{{}, R"({"control":"flush"})"});
        server_->post_after(wait, [this] { finish_flush(); });
    });
}

void Ipc::finish_flush() {
    if (!after_flush_)
        return;
    auto then = std::move(after_flush_);
    // Cleared before then runs, so the later of answer and timer finds nothing to do and then may
    // itself start another flush. The explicit null is needed because a moved-from std::function
    // has an unspecified state.
    after_flush_ = nullptr;
    then();
}

} // namespace zorvi::shell
