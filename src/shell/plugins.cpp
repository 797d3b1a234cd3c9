#include "shell/plugins.hpp"

#include "records/json/reader.hpp"
#include "records/json/writer.hpp"
#include "shell/checks.hpp"

#include <chrono>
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

void write_menu_item(JsonWriter &w, const lib::MenuItem &item) {
    auto o = records::json::json_begin_object(w);
    bool about = item.kind == lib::MenuItem::Kind::About;
    records::json::json_write_string_field(o, "kind", about ? "about" : "submenu");
    records::json::json_write_string_field(o, "text", item.text);
    records::json::json_write_bool_field(o, "enabled", item.enabled);
    if (about) {
        records::json::json_write_key(o, "about");
        auto a = records::json::json_begin_object(w);
        records::json::json_write_string_field(a, "name", item.about.name);
        records::json::json_write_string_field(a, "version", item.about.version);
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
    : config_(std::move(config)), test_hooks_(test_hooks), host_(host) {}

bool Plugins::allowed(const PluginName &name) const {
    if (name.plugin == "test")
        return test_hooks_ && (name.command == "block" || name.command == "app_menu");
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
    if (name.plugin == "test")
        return test(name, inv);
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
    // Browser mode: the page has no window of its own to query or move.
    if (name.command.starts_with("is_"))
        return inv.responder.resolve("false");
    if (name.command == "maximize" || name.command == "unmaximize" ||
        name.command == "set_fullscreen" || name.command == "start_dragging")
        return inv.responder.resolve("null");
    inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
}

void Plugins::test(const PluginName &name, lib::Invocation &inv) {
    if (name.command == "block") {
        auto ms = arg_u64(inv, "ms");
        if (!ms)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
        return inv.responder.resolve("null");
    }
    inv.responder.resolve(menu_json());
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
