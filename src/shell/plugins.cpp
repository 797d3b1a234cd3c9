#include "shell/plugins.hpp"

#include "platform/paths.hpp"
#include "platform/text/utf8.hpp"
#include "records/json/reader.hpp"
#include "records/json/writer.hpp"
#include "shell/checks.hpp"
#include "shell/updater/updater.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

namespace zorvi::shell {
namespace {

using records::json::JsonValue;
using records::json::JsonWriter;

std::optional<std::string> arg_string(lib::Invocation &inv, std::string_view key) {
    auto v = lib::commands::command_arg_string(inv.name, key, inv.args);
    if (!v) {
        inv.responder.reject(v.error().text());
        return std::nullopt;
    }
    return std::move(*v);
}

std::optional<std::uint64_t> arg_u64(lib::Invocation &inv, std::string_view key) {
    auto v = lib::commands::command_arg_u64(inv.name, key, inv.args);
    if (!v) {
        inv.responder.reject(v.error().text());
        return std::nullopt;
    }
    return *v;
}

// What a scripted dialog may answer: cancel, one absolute path or a list of them.
bool valid_dialog_answer(const JsonValue &v) {
    auto path_ok = [](const JsonValue &p) {
        return p.is_string() && platform::validate_user_path(p.as_string()).has_value();
    };
    if (v.is_null() || path_ok(v))
        return true;
    return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(), path_ok);
}

// "/a/b/" -> "/a/b"; "/" stays.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void write_menu_item(JsonWriter &w, const lib::MenuItem &item) {
    auto o = records::json::json_begin_object(w);
    bool about = item.kind == lib::MenuItem::Kind::About;
    records::json::json_write_field(o, "kind", about ? "about" : "submenu");
    records::json::json_write_field(o, "text", item.text);
    records::json::json_write_field(o, "enabled", item.enabled);
    if (about) {
        records::json::json_write_key(o, "about");
        auto a = records::json::json_begin_object(w);
        records::json::json_write_field(a, "name", item.about.name);
        records::json::json_write_field(a, "version", item.about.version);
        records::json::json_end_object(a);
    } else {
        records::json::json_write_key(o, "items");
        w.raw('[');
        for (size_t i = 0; i < item.items.size(); ++i) {
            if (i)
                w.raw(',');
            write_menu_item(w, item.items[i]);
        }
        w.raw(']');
    }
    records::json::json_end_object(o);
}

} // namespace

std::optional<PluginName> parse_plugin_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    size_t bar = name.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return PluginName{name.substr(0, bar), name.substr(bar + 1)};
}

Plugins::Plugins(lib::AppConfig config, bool test_hooks, PluginHost &host)
    : config_(std::move(config)), test_hooks_(test_hooks),
      hooks_(test_hooks ? std::make_unique<TestHooks>() : nullptr), host_(host) {}

bool Plugins::allowed(const PluginName &name) const {
    if (name.plugin == "test")
        return test_hooks_ && (name.command == "block" || name.command == "app_menu" ||
                               name.command == "fail_next" || name.command == "trace" ||
                               name.command == "clear_trace" || name.command == "dialog_answer" ||
                               name.command == "advance_recorder_clock" ||
                               name.command == "window" || name.command == "menu_activate" ||
                               name.command == "window_drop" || name.command == "window_close" ||
                               name.command == "updater_config" || name.command == "midi_send");
    return config_.granted(name.plugin, name.command);
}

void Plugins::call(std::uint64_t caller, const PluginName &name, lib::Invocation &inv) {
    if (!allowed(name)) {
        inv.responder.reject(fmt::format("Plugin command {} is not allowed", inv.name));
        return;
    }
    if (name.plugin == "app")
        return app(name, inv);
    if (name.plugin == "event")
        return event(caller, name, inv);
    if (name.plugin == "window")
        return window(name, inv);
    if (name.plugin == "dialog")
        return dialog(name, inv);
    if (name.plugin == "menu")
        return menu(name, inv);
    if (name.plugin == "test")
        return test(name, inv);
    if (name.plugin == "updater" && updater_)
        return update(name, inv);
    inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
}

void Plugins::app(const PluginName &name, lib::Invocation &inv) {
    std::string_view text;
    if (name.command == "version")
        text = config_.version;
    else if (name.command == "name")
        text = config_.product_name;
    else if (name.command == "identifier")
        text = config_.identifier;
    else if (name.command == "help_url")
        text = ZORVI_HELP_URL;
    else
        return inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
    inv.responder.resolve(lib::json_string_text(text));
}

void Plugins::event(std::uint64_t caller, const PluginName &name, lib::Invocation &inv) {
    if (name.command == "listen") {
        auto event = arg_string(inv, "event");
        if (!event)
            return;
        if (!event_name_valid(*event))
            return inv.responder.reject(kInvalidEventName);
        std::uint64_t id = host_.listen(caller, std::move(*event));
        return inv.responder.resolve(std::to_string(id));
    }
    if (name.command == "unlisten") {
        auto event = arg_string(inv, "event");
        if (!event)
            return;
        auto id = arg_u64(inv, "eventId");
        if (!id)
            return;
        host_.unlisten(caller, *id);
        return inv.responder.resolve("null");
    }
    // emit and emit_to both reach every listener: the studio has one page.
    auto event = arg_string(inv, "event");
    if (!event)
        return;
    JsonValue payload;
    if (!inv.args.is_bytes())
        if (const JsonValue *p = inv.args.json().find("payload"))
            payload = *p;
    auto text = records::json::to_json_string(payload);
    if (!text)
        return inv.responder.reject(fmt::format("JSON error: {}", text.error().text()));
    auto sent = host_.emit(*event, std::move(*text));
    if (!sent)
        return inv.responder.reject(sent.error().text());
    inv.responder.resolve("null");
}

void Plugins::window(const PluginName &name, lib::Invocation &inv) {
    if (window_.load()) {
        auto flag = [&](bool v) { inv.responder.resolve(v ? "true" : "false"); };
        if (name.command.starts_with("is_")) {
            WindowState s = window_.load()->state();
            if (name.command == "is_maximized")
                return flag(s.maximized);
            if (name.command == "is_fullscreen")
                return flag(s.fullscreen);
            if (name.command == "is_focused")
                return flag(s.focused);
            if (name.command == "is_visible")
                return flag(s.visible);
            if (name.command == "is_minimized")
                return flag(s.minimized);
            // Resizable, closable, decorated, enabled and the rest hold for the one window.
            return flag(name.command != "is_always_on_top");
        }
        if (name.command == "maximize" || name.command == "unmaximize") {
            window_.load()->set_maximized(name.command == "maximize");
            return inv.responder.resolve("null");
        }
        if (name.command == "set_fullscreen") {
            const JsonValue *v = inv.args.is_bytes() ? nullptr : inv.args.json().find("value");
            if (!v || !v->is_bool())
                return inv.responder.reject(
                    lib::commands::invalid_args_text(inv.name, "value", "expected a boolean"));
            window_.load()->set_fullscreen(v->as_bool());
            return inv.responder.resolve("null");
        }
        if (name.command == "start_dragging") {
            window_.load()->start_dragging();
            return inv.responder.resolve("null");
        }
        return inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
    }
    // Browser mode: the page has no window of its own to query or move.
    if (name.command.starts_with("is_"))
        return inv.responder.resolve("false");
    if (name.command == "maximize" || name.command == "unmaximize" ||
        name.command == "set_fullscreen" || name.command == "start_dragging")
        return inv.responder.resolve("null");
    inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
}

void Plugins::dialog(const PluginName &name, lib::Invocation &inv) {
    if (name.command == "open" || name.command == "save") {
        if (hooks_)
            if (auto answer = hooks_->take_dialog_answer())
                return inv.responder.resolve(std::move(*answer));
    }
    // The window's dialogs answer later from its own thread: the command thread goes on.
    NativeWindow *win = window_.load();
    if (win && (name.command == "open" || name.command == "save" || name.command == "message"))
        return win->dialog(std::string(name.command),
                           inv.args.is_bytes() ? JsonValue() : inv.args.json(),
                           std::move(inv.responder));
    if (name.command == "open") {
        // Browser mode: the page shows its own chooser over list_dir, starting at the Music
        // folder (the file system root when even that cannot be worked out).
        std::string start = "/";
        if (auto music = platform::resolve_music_dir())
            start = without_trailing_slash(music->string());
        JsonWriter w;
        auto o = records::json::json_begin_object(w);
        records::json::json_write_key(o, "inPageChooser");
        auto c = records::json::json_begin_object(w);
        records::json::json_write_field(c, "startDir", start);
        records::json::json_end_object(c);
        records::json::json_end_object(o);
        auto body = std::move(w).finish();
        if (!body)
            return inv.responder.reject(body.error().text());
        return inv.responder.resolve(std::move(*body));
    }
    if (name.command == "list_dir") {
        auto path = arg_string(inv, "path");
        if (!path)
            return;
        if (auto ok = platform::validate_user_path(*path); !ok)
            return inv.responder.reject(ok.error().text());
        std::string dir = without_trailing_slash(*path);
        struct Item {
            std::string name;
            bool dir;
        };
        std::vector<Item> items;
        std::error_code ec;
        std::filesystem::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            // Hidden ones, as in any file chooser; names that are not UTF-8 could not be
            // named back to the studio.
            if (entry.starts_with('.') || !platform::text::is_valid_utf8(entry))
                continue;
            std::error_code kind_ec;
            items.push_back({std::move(entry), it->is_directory(kind_ec)});
        }
        if (ec)
            return inv.responder.reject(
                fmt::format("Could not read folder {}: {}", dir, ec.message()));
        std::sort(items.begin(), items.end(),
                  [](const Item &a, const Item &b) { return a.name < b.name; });
        JsonWriter w;
        auto o = records::json::json_begin_object(w);
        records::json::json_write_field(o, "path", dir);
        records::json::json_write_key(o, "parent");
        if (dir == "/")
            w.null();
        else
            w.string(std::filesystem::path(dir).parent_path().string());
        records::json::json_write_key(o, "entries");
        w.raw('[');
        for (size_t i = 0; i < items.size(); ++i) {
            if (i)
                w.raw(',');
            auto e = records::json::json_begin_object(w);
            records::json::json_write_field(e, "name", items[i].name);
            records::json::json_write_field(e, "dir", items[i].dir);
            records::json::json_end_object(e);
        }
        w.raw(']');
        records::json::json_end_object(o);
        auto body = std::move(w).finish();
        if (!body) // a name that is not UTF-8
            return inv.responder.reject(body.error().text());
        return inv.responder.resolve(std::move(*body));
    }
    // Browser mode: the page shows message boxes itself.
    if (name.command == "message")
        return inv.responder.resolve("null");
    inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
}

void Plugins::test(const PluginName &name, lib::Invocation &inv) {
    if (name.command == "fail_next") {
        auto cmd = arg_string(inv, "cmd");
        if (!cmd)
            return;
        auto message = arg_string(inv, "message");
        if (!message)
            return;
        hooks_->fail_next(std::move(*cmd), std::move(*message));
        return inv.responder.resolve("null");
    }
    if (name.command == "trace") {
        auto since =
            lib::commands::command_arg_optional<std::uint64_t>(inv.name, "since", inv.args);
        if (!since)
            return inv.responder.reject(since.error().text());
        return inv.responder.resolve(hooks_->trace_json(since->value_or(0)));
    }
    if (name.command == "clear_trace") {
        hooks_->clear_trace();
        return inv.responder.resolve("null");
    }
    if (name.command == "dialog_answer") {
        const JsonValue *answer = inv.args.is_bytes() ? nullptr : inv.args.json().find("answer");
        if (!answer)
            return inv.responder.reject(
                lib::commands::invalid_args_text(inv.name, "answer", "missing"));
        if (!valid_dialog_answer(*answer))
            return inv.responder.reject(lib::commands::invalid_args_text(
                inv.name, "answer", "expected null, an absolute path or a list of them"));
        auto text = records::json::to_json_string(*answer);
        if (!text)
            return inv.responder.reject(text.error().text());
        hooks_->push_dialog_answer(std::move(*text));
        return inv.responder.resolve("null");
    }
    if (name.command == "advance_recorder_clock") {
        auto secs = arg_u64(inv, "secs");
        if (!secs)
            return;
        if (recorder_clock_)
            recorder_clock_(*secs);
        return inv.responder.resolve("null");
    }
    if (name.command == "window")
        return inv.responder.resolve(window_state_json());
    if (name.command == "menu_activate") {
        auto id = arg_string(inv, "id");
        if (!id)
            return;
        {
            std::lock_guard lock(menu_mutex_);
            if (!page_menu_ || !menu_has_item(*page_menu_, *id))
                return inv.responder.reject(fmt::format("Menu item {} not found", *id));
        }
        host_.menu_activated(std::move(*id));
        return inv.responder.resolve("null");
    }
    if (name.command == "window_drop") {
        const JsonValue *paths = inv.args.is_bytes() ? nullptr : inv.args.json().find("paths");
        std::vector<std::string> list;
        if (paths && paths->is_array())
            for (const JsonValue &p : paths->as_array())
                if (p.is_string())
                    list.push_back(p.as_string());
        if (!paths || !paths->is_array() || list.size() != paths->size())
            return inv.responder.reject(
                lib::commands::invalid_args_text(inv.name, "paths", "expected a list of strings"));
        auto coord = [&](std::string_view key) {
            const JsonValue *v = inv.args.json().find(key);
            return v && v->is_number() ? v->as_f64() : 0.0;
        };
        if (window_.load())
            window_.load()->drop(std::move(list), coord("x"), coord("y"));
        else if (auto sent =
                     host_.emit("window-drag-drop", drop_payload(list, coord("x"), coord("y")));
                 !sent)
            return inv.responder.reject(sent.error().text());
        return inv.responder.resolve("null");
    }
    if (name.command == "window_close") {
        if (window_.load())
            window_.load()->close();
        else if (close_request_)
            close_request_();
        return inv.responder.resolve("null");
    }
    if (name.command == "updater_config") {
        auto endpoint = arg_string(inv, "endpoint");
        if (!endpoint)
            return;
        auto key = arg_string(inv, "publicKey");
        if (!key)
            return;
        auto ca = lib::commands::command_arg_optional<std::string>(inv.name, "caFile", inv.args);
        if (!ca)
            return inv.responder.reject(ca.error().text());
        if (!updater_)
            return inv.responder.reject("Updates are not configured in this build");
        updater_->configure({std::move(*endpoint), std::move(*key), ca->value_or("")});
        return inv.responder.resolve("null");
    }
    if (name.command == "midi_send") {
        auto port = arg_string(inv, "port");
        if (!port)
            return;
        auto bytes =
            lib::commands::command_arg<std::vector<std::uint8_t>>(inv.name, "bytes", inv.args);
        if (!bytes)
            return inv.responder.reject(bytes.error().text());
        if (!midi_send_)
            return inv.responder.reject(fmt::format("MIDI port not found: {}", *port));
        if (auto sent = midi_send_(*port, *bytes); !sent)
            return inv.responder.reject(sent.error().text());
        return inv.responder.resolve("null");
    }
    if (name.command == "block") {
        auto ms = arg_u64(inv, "ms");
        if (!ms)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        return inv.responder.resolve("null");
    }
    inv.responder.resolve(menu_json());
}

void Plugins::menu(const PluginName &name, lib::Invocation &inv) {
    if (name.command != "set_as_app_menu")
        return inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
    if (inv.args.is_bytes())
        return inv.responder.reject("Invalid menu: expected an object with a list of menus");
    auto model = read_menu_model(inv.args.json());
    if (!model)
        return inv.responder.reject(model.error().text());
    if (window_.load())
        window_.load()->set_menu(*model);
    {
        std::lock_guard lock(menu_mutex_);
        page_menu_ = std::move(*model);
    }
    inv.responder.resolve("null");
}

std::string Plugins::window_state_json() {
    std::string_view page = host_.page_kind();
    JsonWriter w;
    auto o = records::json::json_begin_object(w);
    records::json::json_write_field(o, "mode", window_.load() ? "window" : "browser");
    records::json::json_write_field(o, "page", page);
    std::vector<std::string> bar;
    if (window_.load()) {
        WindowState s = window_.load()->state();
        records::json::json_write_field(o, "title", s.title);
        records::json::json_write_field(o, "width", static_cast<std::int64_t>(s.width));
        records::json::json_write_field(o, "height", static_cast<std::int64_t>(s.height));
        records::json::json_write_field(o, "minWidth", static_cast<std::int64_t>(s.min_width));
        records::json::json_write_field(o, "minHeight", static_cast<std::int64_t>(s.min_height));
        bar = std::move(s.menu_bar);
    } else {
        std::lock_guard lock(menu_mutex_);
        if (page_menu_)
            for (const auto &m : page_menu_->menus)
                bar.push_back(m.text);
        else
            for (const auto &m : menu_.items)
                bar.push_back(m.text);
    }
    records::json::json_write_field(o, "menuBar", bar);
    records::json::json_end_object(o);
    return std::move(w).finish().value_or("null");
}

MenuModel Plugins::start_menu_model(const lib::Menu &menu) {
    MenuModel model;
    for (const auto &top : menu.items) {
        MenuTop t;
        t.text = top.text;
        for (const auto &item : top.items) {
            MenuEntry e;
            e.kind = MenuEntry::Kind::Predefined;
            e.predefined = "about";
            if (item.kind == lib::MenuItem::Kind::About)
                t.items.push_back(std::move(e));
        }
        model.menus.push_back(std::move(t));
    }
    return model;
}

void Plugins::update(const PluginName &name, lib::Invocation &inv) {
    if (name.command == "check") {
        auto found = updater_->check();
        if (!found)
            return inv.responder.reject(found.error().text());
        return inv.responder.resolve(std::move(*found));
    }
    if (name.command == "download_and_install") {
        auto done = updater_->download_and_install([this](std::string payload) {
            (void)host_.emit("updater:progress", std::move(payload));
        });
        if (!done)
            return inv.responder.reject(done.error().text());
        return inv.responder.resolve("null");
    }
    inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
}

void Plugins::set_menu(lib::Menu menu) {
    std::lock_guard lock(menu_mutex_);
    menu_ = std::move(menu);
}

std::string Plugins::menu_json() const {
    std::lock_guard lock(menu_mutex_);
    JsonWriter w;
    auto o = records::json::json_begin_object(w);
    records::json::json_write_key(o, "items");
    w.raw('[');
    for (size_t i = 0; i < menu_.items.size(); ++i) {
        if (i)
            w.raw(',');
        write_menu_item(w, menu_.items[i]);
    }
    w.raw(']');
    records::json::json_end_object(o);
    return std::move(w).finish().value_or("null");
}

} // namespace zorvi::shell
