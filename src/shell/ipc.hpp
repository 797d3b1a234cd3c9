#pragma once
// The studio's call and event protocol on top of the transport: page authentication and
// supersede, invocation routing (plugins, the command thread, the blocking pool, "not found"),
// answers, events with their replay, and the flush handshake at close. Its connection state is
// touched on the I/O thread only.
#include "app/dispatch.hpp"
#include "shell/executor.hpp"
#include "shell/plugins.hpp"
#include "shell/server.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zorvi::shell {

// How an event is coalesced, worked out once on the emitting thread.
OutKind classify_event(std::string_view name, std::string_view payload_json);

class Ipc final : public ServerEvents, public PluginHost {
public:
    Ipc(std::string token, bool test_hooks, CommandThread &commands, BlockingPool &pool,
        app::CommandContext &context);

    void attach(Server &server) { server_ = &server; }
    void set_plugins(Plugins &plugins) { plugins_ = &plugins; }

    // ServerEvents (I/O thread).
    void http_invoke(ConnId conn, std::string name, std::string body, bool bytes) override;
    void sse_opened(ConnId conn) override;
    void ws_opened(ConnId conn) override;
    void ws_text(ConnId conn, std::string text) override;
    void ws_binary(ConnId conn, std::string bytes) override;
    void closed(ConnId conn) override;

    // PluginHost (any thread).
    std::uint64_t listen(std::uint64_t caller, std::string event) override;
    void unlisten(std::uint64_t caller, std::uint64_t id) override;
    Result<void> emit(std::string_view event, std::string payload_json) override;

    // The native window's per-launch key: a page presenting it with the token is the window's.
    void set_window_key(std::string key) {
        std::lock_guard lock(window_key_mutex_);
        window_key_ = std::move(key);
    }
    // "window", "browser" or "none": what the connected page is.
    std::string_view page_kind() const;
    // A native menu item was chosen: tells the page as {"control":"menu","id":…}.
    void menu_activated(std::string id);

    // Asks the page to flush (at most `wait`), then runs `then` on the I/O thread.
    void flush_page(std::chrono::milliseconds wait, std::function<void()> then);

private:
    struct WsState {
        bool authed = false;
        std::optional<std::pair<records::json::JsonValue, std::string>> raw_header;
        std::map<std::uint64_t, std::string> listeners; // id -> event name
    };
    struct Event {
        std::string name;
        std::string payload;
        OutKind kind;
    };

    using Reply = std::function<void(int status, std::string body)>;
    void route(ConnId conn, std::string name, app::Payload payload, Reply reply);
    void ws_invoke(ConnId conn, records::json::JsonValue id, std::string name,
                   app::Payload payload);
    void authenticate(ConnId conn, std::string_view text);
    void deliver(const Event &e);
    void send_event(ConnId conn, bool ws, const Event &e);
    void finish_flush();

    std::string token_;
    bool test_hooks_;
    CommandThread &commands_;
    BlockingPool &pool_;
    app::CommandContext &context_;
    Plugins *plugins_ = nullptr;
    Server *server_ = nullptr;

    std::map<ConnId, WsState> ws_;
    std::set<ConnId> sse_;
    std::optional<ConnId> page_;
    std::array<std::optional<Event>, 2> deck_state_; // newest of decks A and B
    std::atomic<std::uint64_t> next_listener_{0};
    std::function<void()> after_flush_;
    std::mutex window_key_mutex_; // the window is opened while pages may already connect
    std::string window_key_;
    std::atomic<int> page_kind_{0}; // 0 none, 1 browser, 2 window
};

} // namespace zorvi::shell
