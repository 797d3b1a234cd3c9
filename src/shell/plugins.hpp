#pragma once
// The shell's own plugin commands (`plugin:<plugin>|<command>`), refused unless the page's
// grant names them (the test hooks: unless the studio runs with them). Each plugin is a table
// of rows {command, pool?, adapter} read by the command frame (app/commands/adapter.hpp). They
// run on the command thread, or on the pool when their row says so.
#include "app/app_config.hpp"
#include "app/app_shell.hpp"
#include "app/invocation.hpp"
#include "records/json/value.hpp"
#include "shell/menu_model.hpp"
#include "shell/native_window.hpp"
#include "shell/test_hooks.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::shell {

namespace updater {
class Updater;
}

// What the plugins need of the rest of the shell.
class PluginHost {
public:
    virtual ~PluginHost() = default;
    // Registers a listener of `event` for the calling connection; returns its id.
    virtual std::uint64_t listen(std::uint64_t caller, std::string event) = 0;
    virtual void unlisten(std::uint64_t caller, std::uint64_t id) = 0;
    virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;
    // Tells the page that a menu item was chosen.
    virtual void menu_activated(std::string) {}
    // "window", "browser" or "none": what the connected page is.
    virtual std::string_view page_kind() const { return "none"; }
};

struct PluginName {
    std::string_view plugin;
    std::string_view command;
};

// "plugin:window|maximize" -> {"window", "maximize"}; nullopt when the name is not a plugin call.
std::optional<PluginName> parse_plugin_name(std::string_view name);

// The text of the shell's refusal of an event name.
inline constexpr std::string_view kInvalidEventName =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`";

class Plugins {
public:
    Plugins(app::AppConfig config, bool test_hooks, PluginHost &host);

    // Whether the page may call it at all (the refusal is answered without queuing).
    bool allowed(const PluginName &name) const;
    // Runs a granted plugin command; on the command thread, or on the pool for a pool row.
    void call(std::uint64_t caller, const PluginName &name, app::Invocation &inv);
    // Whether the command's row runs on the blocking pool (file or network work).
    bool runs_on_pool(const PluginName &name) const;
    // Whether the test hooks observe and steer calls of this name (not their own).
    static bool observed_by_hooks(std::string_view name);

    void set_menu(app::Menu menu);
    // Window mode: the plugins act on the real window. Set before the page can connect.
    void set_window(NativeWindow *window) { window_ = window; }
    // What plugin:test|window_close runs without a window: the close request itself.
    void set_close_request(std::function<void()> close) { close_request_ = std::move(close); }
    // The menu the window shows at start-up, before the page sets its own.
    static MenuModel start_menu_model(const app::Menu &menu);
    // What plugin:test|advance_recorder_clock calls with its seconds.
    void set_recorder_clock(std::function<void(std::uint64_t)> advance) {
        recorder_clock_ = std::move(advance);
    }
    // The updater behind plugin:updater|* (none: those calls are not available).
    void set_updater(updater::Updater *updater) { updater_ = updater; }
    // What plugin:test|midi_send calls with its port and bytes.
    void set_midi_send(
        std::function<Result<void>(std::string_view, std::span<const std::uint8_t>)> send) {
        midi_send_ = std::move(send);
    }
    std::string menu_json() const;
    const app::AppConfig &config() const { return config_; }
    // The test-only state; null without --test-hooks.
    TestHooks *hooks() const { return hooks_.get(); }

private:
    friend struct PluginRows; // the rows' adapters, in plugins.cpp

    std::string window_state_json();

    app::AppConfig config_;
    bool test_hooks_;
    std::unique_ptr<TestHooks> hooks_;
    PluginHost &host_;
    std::function<void(std::uint64_t)> recorder_clock_;
    updater::Updater *updater_ = nullptr;
    std::function<Result<void>(std::string_view, std::span<const std::uint8_t>)> midi_send_;
    mutable std::mutex menu_mutex_;
    app::Menu menu_;
    std::optional<MenuModel> page_menu_;          // the page's model, once it set one
    std::atomic<NativeWindow *> window_{nullptr}; // set once, when the window opens
    std::function<void()> close_request_;
};

} // namespace zorvi::shell
