/*
 * Runs the page's calls named "plugin:<plugin>|<command>". The name is split, checked against the
 * page's grant or the test hook flag, and looked up in constant tables that hold one set of rows
 * for window mode and one for browser mode. The row's handler then works on a PluginCall, which
 * carries the Plugins object and the calling connection, and either returns a body through an
 * adapter or answers the responder itself. The two menus, the start menu and the one the page set,
 * are shared state and are read and replaced under menu_mutex_.
 */
#include "shell/plugins.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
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

// What a scripted dialog may answer: cancel, one absolute path or a list of them.
bool valid_dialog_answer(const JsonValue &v) {
    // The type is tested first, so as_string is not asked of a number or an object.
    auto path_ok = [](const JsonValue &p) {
        return p.is_string() && platform::validate_user_path(p.as_string()).has_value();
    };
    if (v.is_null() || path_ok(v))
        return true;
    // One bad element refuses the whole list: ["/a.wav", 3] fails. An empty list passes, because
    // all_of holds for no elements.
    return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(), path_ok);
}

// "/a/b/" -> "/a/b"; "/" stays.
std::string without_trailing_slash(std::string path) {
    // The size test keeps the root and also guards back() on an empty string: "//" becomes "/",
    // and "" stays "".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Writes one item and, by calling itself, the whole tree beneath it into the same writer. Any kind
// other than About is written as a submenu, so it gets an "items" list even when that list is
// empty.
void write_menu_item(JsonWriter &w, const app::MenuItem &item) {
    auto o = records::json::json_begin_object(w);
    bool about = item.kind == app::MenuItem::Kind::About;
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
        // The brackets and commas of the list go out raw, so the loop must place the separator
        // itself: before each item but the first, which also makes an empty list come out as [].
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

// Splits at the first bar: "plugin:dialog|open" gives dialog and open, and "plugin:a|b|c" gives a
// and b|c. A name without the prefix or without a bar is no plugin name and gives nullopt. Empty
// parts are accepted here; it is the table lookup that finds nothing for them.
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

// What a plugin row's adapter works on: the plugins and the connection that called.
struct PluginCall {
    // Plugins::call builds this on its own stack, so work that outlives the handler must hold on
    // to the Plugins object and not to the PluginCall.
    Plugins &plugins;
    std::uint64_t caller;
};

namespace {

using app::commands::JsonBody;
using app::commands::Run;

using PluginHandler = void (*)(PluginCall &, app::Invocation &);

// One plugin command: its name within the plugin, whether it runs on the pool, its adapter.
struct PluginRow {
    std::string_view command;
    // Read by runs_on_pool to tell the caller where to run the command. Plugins::call does not
    // look at it and runs the handler on whichever thread it was called from.
    Run run;
    PluginHandler handler;
};

// Turns a typed function into a plain PluginHandler at compile time, so the tables can stay
// constexpr. Functions that already take the PluginCall and the Invocation go into a row directly
// and answer the responder themselves.
template <auto Call>
constexpr PluginHandler plugin_adapter = &app::commands::adapt_on<Call, PluginCall>;

// The answer for a command that passed the permission check but has no row in the current mode,
// and for a browser mode save without a scripted answer.
void reject_unavailable(app::Invocation &inv) {
    inv.responder.reject(fmt::format("Plugin command {} is not available", inv.name));
}

// ---- argument records of the plugin commands ----------------------------------------------

struct EventNameArg {
    std::string event;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<EventNameArg>("EventNameArg", j::field("event", &EventNameArg::event));
    }
};

struct UnlistenArgs {
    // Part of the arguments, but event_unlisten does not use it: the listener is found by its id
    // and the calling connection.
    std::string event;
    std::uint64_t event_id = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<UnlistenArgs>("UnlistenArgs", j::field("event", &UnlistenArgs::event),
                                       j::field("eventId", &UnlistenArgs::event_id));
    }
};

struct EmitArgs {
    std::string event;
    // Optional, so an emit without a payload still goes out, with a default JsonValue in its
    // place.
    std::optional<JsonValue> payload;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<EmitArgs>("EmitArgs", j::field("event", &EmitArgs::event),
                                   j::field("payload", &EmitArgs::payload));
    }
};

struct FullscreenArg {
    bool value = false;
    static constexpr std::string_view kArgFault = "expected a boolean";
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FullscreenArg>("FullscreenArg", j::field("value", &FullscreenArg::value));
    }
};

struct ListDirArg {
    std::string path;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<ListDirArg>("ListDirArg", j::field("path", &ListDirArg::path));
    }
};

struct FailNextArgs {
    std::string cmd;
    std::string message;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FailNextArgs>("FailNextArgs", j::field("cmd", &FailNextArgs::cmd),
                                       j::field("message", &FailNextArgs::message));
    }
};

struct TraceSinceArg {
    // A missing value counts as 0 when the trace is read.
    std::optional<std::uint64_t> since;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<TraceSinceArg>("TraceSinceArg", j::field("since", &TraceSinceArg::since));
    }
};

struct DialogAnswerArg {
    JsonValue answer; // null (cancel) is an answer
    static constexpr std::string_view kArgFault = "missing";
    // The field takes any JSON value, so its shape is tested here: 5 or "music/a.wav" is refused
    // with a text that names the command and the "answer" argument, before anything is queued for
    // a dialog.
    Result<void> check(std::string_view command) const {
        if (!valid_dialog_answer(answer))
            return fail(app::commands::invalid_args_text(
                command, "answer", "expected null, an absolute path or a list of them"));
        return {};
    }
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<DialogAnswerArg>("DialogAnswerArg",
                                          j::field("answer", &DialogAnswerArg::answer));
    }
};

struct RecorderSecsArg {
    std::uint64_t secs = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<RecorderSecsArg>("RecorderSecsArg",
                                          j::field("secs", &RecorderSecsArg::secs));
    }
};

struct MenuItemIdArg {
    std::string id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MenuItemIdArg>("MenuItemIdArg", j::field("id", &MenuItemIdArg::id));
    }
};

// A drop's place is a number, anything else counts as 0.
struct WindowDropArgs {
    std::vector<std::string> paths;
    // Kept as raw JSON instead of a double, so a value of another type can still reach drop_coord
    // and be turned into 0 there.
    std::optional<JsonValue> x;
    std::optional<JsonValue> y;
    static constexpr std::string_view kArgFault = "expected a list of strings";
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<WindowDropArgs>(
            "WindowDropArgs", j::field("paths", &WindowDropArgs::paths),
            j::field("x", &WindowDropArgs::x), j::field("y", &WindowDropArgs::y));
    }
};

struct UpdaterConfigArgs {
    std::string endpoint;
    std::string public_key;
    // When absent, the updater is given an empty string for it.
    std::optional<std::string> ca_file;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = UpdaterConfigArgs;
        return j::record<A>("UpdaterConfigArgs", j::field("endpoint", &A::endpoint),
                            j::field("publicKey", &A::public_key), j::field("caFile", &A::ca_file));
    }
};

struct MidiSendArgs {
    std::string port;
    std::vector<std::uint8_t> bytes;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MidiSendArgs>("MidiSendArgs", j::field("port", &MidiSendArgs::port),
                                       j::field("bytes", &MidiSendArgs::bytes));
    }
};

struct BlockMsArg {
    std::uint64_t ms = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<BlockMsArg>("BlockMsArg", j::field("ms", &BlockMsArg::ms));
    }
};

// The presence test comes first, then the type test, so as_f64 is asked of numbers alone: 12 gives
// 12.0, while "12" and a missing value give 0.0.
double drop_coord(const std::optional<JsonValue> &v) {
    return v && v->is_number() ? v->as_f64() : 0.0;
}

} // namespace

// The plugin commands' calls; a friend of Plugins, so each reaches the state it acts on.
struct PluginRows {
    // A JsonBody carries finished JSON text. A plain string therefore has to be quoted and escaped
    // first, while flag can use the bare words true and false.
    static JsonBody text(std::string_view t) { return JsonBody{app::json_string_text(t)}; }
    static JsonBody flag(bool v) { return JsonBody{std::string(v ? "true" : "false")}; }

    // app
    static JsonBody app_version(PluginCall &c) { return text(c.plugins.config_.version); }
    static JsonBody app_name(PluginCall &c) { return text(c.plugins.config_.product_name); }
    static JsonBody app_identifier(PluginCall &c) { return text(c.plugins.config_.identifier); }
    // Comes from a build-time macro, unlike its neighbours, which read the configuration.
    static JsonBody app_help_url(PluginCall &) { return text(ZORVI_HELP_URL); }

    // event: emit and emit_to both reach every listener, the studio has one page.
    static Result<JsonBody> event_listen(PluginCall &c, EventNameArg a) {
        // The name is checked before the host registers anything, so a refused name leaves no
        // listener behind. The id goes back as a bare JSON number, such as 7, and the page must
        // hand it in again as eventId to unlisten.
        if (!event_name_valid(a.event))
            return fail(std::string(kInvalidEventName));
        std::uint64_t id = c.plugins.host_.listen(c.caller, std::move(a.event));
        return JsonBody{std::to_string(id)};
    }
    static void event_unlisten(PluginCall &c, const UnlistenArgs &a) {
        c.plugins.host_.unlisten(c.caller, a.event_id);
    }
    static Result<void> event_emit(PluginCall &c, const EmitArgs &a) {
        // The payload is turned back into text before the host is called; if that fails, no
        // listener sees the event.
        auto text = records::json::to_json_string(a.payload.value_or(JsonValue()));
        if (!text)
            return fail(fmt::format("JSON error: {}", text.error().text()));
        return c.plugins.host_.emit(a.event, std::move(*text));
    }

    // window, in window mode
    static NativeWindow &window(PluginCall &c) { return *c.plugins.window_.load(); }
    // The member pointer picks the field to answer, so one function serves all the state queries,
    // each from a newly fetched WindowState. window() dereferences without a null test because
    // these rows are chosen only while a window is set.
    template <bool WindowState::*Flag> static JsonBody window_flag(PluginCall &c) {
        return flag(window(c).state().*Flag);
    }
    // Resizable, closable, decorated, enabled and the rest hold for the one window.
    template <bool Value> static JsonBody window_fixed(PluginCall &) { return flag(Value); }
    static void window_maximize(PluginCall &c) { window(c).set_maximized(true); }
    static void window_unmaximize(PluginCall &c) { window(c).set_maximized(false); }
    static void window_set_fullscreen(PluginCall &c, const FullscreenArg &a) {
        window(c).set_fullscreen(a.value);
    }
    static void window_start_dragging(PluginCall &c) { window(c).start_dragging(); }
    // Browser mode: the page has no window of its own to query or move.
    static JsonBody page_window_flag(PluginCall &) { return flag(false); }
    static void page_window_nothing(PluginCall &) {}

    // dialog
    static bool scripted_dialog(PluginCall &c, app::Invocation &inv) {
        // hooks_ is null unless the studio was started with test hooks, in which case the real
        // dialog path is taken.
        if (!c.plugins.hooks_)
            return false;
        // Takes one prepared answer, if there is one. Having none is no error: false sends the
        // caller on to its normal dialog.
        auto answer = c.plugins.hooks_->take_dialog_answer();
        if (!answer)
            return false;
        // The stored answer is already JSON text and goes out unchanged. After true the call has
        // been answered, so the caller must not touch the responder again.
        inv.responder.resolve(std::move(*answer));
        return true;
    }
    // The window's dialogs answer later from its own thread: the command thread goes on.
    static void show_dialog(PluginCall &c, app::Invocation &inv, std::string kind) {
        // Arguments that arrive as bytes hold no options, so a default JsonValue is passed for
        // them. The responder is moved to the window, which means this invocation can no longer be
        // answered from here.
        c.plugins.window_.load()->dialog(std::move(kind),
                                         inv.args.is_bytes() ? JsonValue() : inv.args.json(),
                                         std::move(inv.responder));
    }
    static void dialog_open(PluginCall &c, app::Invocation &inv) {
        if (!scripted_dialog(c, inv))
            show_dialog(c, inv, "open");
    }
    static void dialog_save(PluginCall &c, app::Invocation &inv) {
        if (!scripted_dialog(c, inv))
            show_dialog(c, inv, "save");
    }
    static void dialog_message(PluginCall &c, app::Invocation &inv) {
        // Takes no scripted answer, so an answer queued by a test stays there for the next open or
        // save.
        show_dialog(c, inv, "message");
    }
    // Browser mode: the page shows its own chooser over list_dir, starting at the Music
    // folder (the file system root when even that cannot be worked out).
    static void page_dialog_open(PluginCall &c, app::Invocation &inv) {
        if (scripted_dialog(c, inv))
            return;
        std::string start = "/";
        if (auto music = platform::resolve_music_dir())
            start = without_trailing_slash(music->string());
        // The reply is not a path but an instruction to the page, for example
        // {"inPageChooser":{"startDir":"/home/u/Music"}}. The chosen path does not come back
        // through this call.
        JsonWriter w;
        auto o = records::json::json_begin_object(w);
        records::json::json_write_key(o, "inPageChooser");
        auto chooser = records::json::json_begin_object(w);
        records::json::json_write_field(chooser, "startDir", start);
        records::json::json_end_object(chooser);
        records::json::json_end_object(o);
        auto body = std::move(w).finish();
        if (!body)
            return inv.responder.reject(body.error().text());
        inv.responder.resolve(std::move(*body));
    }
    // There is no in-page chooser for saving, so without a scripted answer the command is rejected
    // as not available.
    static void page_dialog_save(PluginCall &c, app::Invocation &inv) {
        if (!scripted_dialog(c, inv))
            reject_unavailable(inv);
    }
    // Browser mode: the page shows message boxes itself.
    static void page_dialog_message(PluginCall &) {}
    static Result<JsonBody> dialog_list_dir(const ListDirArg &a) {
        // Refuses a bad path before the file system is touched. The function takes no PluginCall
        // and uses no shared state, which matters because its row runs on the pool, in both modes.
        if (auto ok = platform::validate_user_path(a.path); !ok)
            return std::unexpected(ok.error());
        // Needed for the parent below: parent_path of "/a/b/" is "/a/b", the folder itself, while
        // that of "/a/b" is "/a".
        std::string dir = without_trailing_slash(a.path);
        struct Item {
            std::string name;
            bool dir;
        };
        std::vector<Item> items;
        std::error_code ec;
        // The error_code forms of the constructor and of increment report trouble through ec
        // instead of throwing. An error at either point ends the loop.
        std::filesystem::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            // Hidden ones, as in any file chooser; names that are not UTF-8 could not be
            // named back to the studio.
            if (entry.starts_with('.') || !platform::text::is_valid_utf8(entry))
                continue;
            // Has its own error code, so an entry whose kind cannot be read is listed as not a
            // folder instead of failing the whole listing. is_directory follows symbolic links, so
            // a link to a folder counts as a folder.
            std::error_code kind_ec;
            items.push_back({std::move(entry), it->is_directory(kind_ec)});
        }
        // Tested after the loop, so it covers both a folder that could not be opened and one that
        // failed halfway; a partial list is not returned.
        if (ec)
            return fail(fmt::format("Could not read folder {}: {}", dir, ec.message()));
        // Directory iteration has no defined order, so the names are sorted to give a stable
        // answer. The comparison is by bytes: "B" comes before "a", and folders and files are
        // mixed.
        std::sort(items.begin(), items.end(),
                  [](const Item &x, const Item &y) { return x.name < y.name; });
        JsonWriter w;
        auto o = records::json::json_begin_object(w);
        records::json::json_write_field(o, "path", dir);
        records::json::json_write_key(o, "parent");
        // The root has no parent and reports null; "/music" reports "/".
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
            return std::unexpected(body.error());
        return JsonBody{std::move(*body)};
    }

    // menu: the whole body is the menu.
    static void menu_set_as_app_menu(PluginCall &c, app::Invocation &inv) {
        if (inv.args.is_bytes())
            return inv.responder.reject("Invalid menu: expected an object with a list of menus");
        // Read in full before anything changes, so a menu that cannot be read leaves both the
        // window's menu and page_menu_ as they were.
        auto model = read_menu_model(inv.args.json());
        if (!model)
            return inv.responder.reject(model.error().text());
        Plugins &p = c.plugins;
        // The window gets a copy first, since the model is moved away below; in the other order it
        // would receive a moved-from menu. The call is also made before menu_mutex_ is taken, so
        // the lock is not held while the window works.
        if (p.window_.load())
            p.window_.load()->set_menu(*model);
        {
            std::lock_guard lock(p.menu_mutex_);
            // From here on the page's menu takes the place of the start menu in window_state_json,
            // and its ids are the ones test_menu_activate accepts.
            p.page_menu_ = std::move(*model);
        }
        inv.responder.resolve("null");
    }

    // test hooks
    static void test_fail_next(PluginCall &c, FailNextArgs a) {
        // hooks_ is used without a null test here and in the rows below: allowed lets these
        // commands through only with test_hooks_ set, and the constructor creates hooks_ from that
        // same flag.
        c.plugins.hooks_->fail_next(std::move(a.cmd), std::move(a.message));
    }
    static JsonBody test_trace(PluginCall &c, const TraceSinceArg &a) {
        return JsonBody{c.plugins.hooks_->trace_json(a.since.value_or(0))};
    }
    static void test_clear_trace(PluginCall &c) { c.plugins.hooks_->clear_trace(); }
    static Result<void> test_dialog_answer(PluginCall &c, const DialogAnswerArg &a) {
        // Queued as text, because scripted_dialog later hands it to the responder as it is.
        auto text = records::json::to_json_string(a.answer);
        if (!text)
            return std::unexpected(text.error());
        c.plugins.hooks_->push_dialog_answer(std::move(*text));
        return {};
    }
    static void test_advance_recorder_clock(PluginCall &c, const RecorderSecsArg &a) {
        // Without a recorder clock callback the command does nothing and reports no error.
        if (c.plugins.recorder_clock_)
            c.plugins.recorder_clock_(a.secs);
    }
    static JsonBody test_window(PluginCall &c) { return JsonBody{c.plugins.window_state_json()}; }
    static Result<void> test_menu_activate(PluginCall &c, MenuItemIdArg a) {
        Plugins &p = c.plugins;
        {
            // The lock covers the lookup alone and is released before the host is told, so a
            // reaction to the menu item that needs menu_mutex_ cannot deadlock on it. Just the
            // page's own menu is searched: until the page has set one, each id is reported as not
            // found.
            std::lock_guard lock(p.menu_mutex_);
            if (!p.page_menu_ || !menu_has_item(*p.page_menu_, a.id))
                return fail(fmt::format("Menu item {} not found", a.id));
        }
        p.host_.menu_activated(std::move(a.id));
        return {};
    }
    static Result<void> test_window_drop(PluginCall &c, WindowDropArgs a) {
        Plugins &p = c.plugins;
        double x = drop_coord(a.x);
        double y = drop_coord(a.y);
        // With a window the drop takes the window's own path. In browser mode the event is emitted
        // straight to the page, with the payload built from the same paths and coordinates.
        if (p.window_.load()) {
            p.window_.load()->drop(std::move(a.paths), x, y);
            return {};
        }
        return p.host_.emit("window-drag-drop", drop_payload(a.paths, x, y));
    }
    static void test_window_close(PluginCall &c) {
        // A real window is closed as its button would do it; in browser mode the close request
        // callback stands in for that, and if none is set nothing happens.
        if (c.plugins.window_.load())
            c.plugins.window_.load()->close();
        else if (c.plugins.close_request_)
            c.plugins.close_request_();
    }
    static Result<void> test_updater_config(PluginCall &c, UpdaterConfigArgs a) {
        // The updater row check does not apply to the test plugin, so the missing updater has to
        // be handled here.
        if (!c.plugins.updater_)
            return fail("Updates are not configured in this build");
        c.plugins.updater_->configure(
            {std::move(a.endpoint), std::move(a.public_key), a.ca_file.value_or("")});
        return {};
    }
    static Result<void> test_midi_send(PluginCall &c, const MidiSendArgs &a) {
        // With no sender set, a port of any name is answered as not found.
        if (!c.plugins.midi_send_)
            return fail(fmt::format("MIDI port not found: {}", a.port));
        return c.plugins.midi_send_(a.port, a.bytes);
    }
    static void test_block(const BlockMsArg &a) {
        // The row is marked Sync, so this holds up the calling thread and not a pool thread: ms
        // 250 keeps it busy for at least a quarter of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
    }
    static JsonBody test_app_menu(PluginCall &c) { return JsonBody{c.plugins.menu_json()}; }

    // updater (network work, on the pool)
    static Result<JsonBody> updater_check(PluginCall &c) {
        // updater_ needs no null test in these two functions, because plugin_row_for finds no
        // updater row while there is no updater.
        auto found = c.plugins.updater_->check();
        if (!found)
            return std::unexpected(found.error());
        return JsonBody{std::move(*found)};
    }
    static Result<void> updater_download_and_install(PluginCall &c) {
        Plugins &p = c.plugins;
        // The callback captures the Plugins object and not the PluginCall, and that object must
        // stay alive for as long as progress is reported. The result of emit is dropped, so a
        // progress event that cannot be delivered does not stop the installation.
        return p.updater_->download_and_install([&p](std::string payload) {
            (void)p.host_.emit("updater:progress", std::move(payload));
        });
    }

    // This and has_updater let the free lookup functions below ask about private members, since
    // PluginRows is the friend of Plugins and they are not.
    static bool in_window(const Plugins &p) { return p.window_.load() != nullptr; }
    static bool has_updater(const Plugins &p) { return p.updater_ != nullptr; }
};

namespace {

using enum Run;
using R = PluginRows;

constexpr PluginRow kAppPluginRows[] = {
    {"version", Sync, plugin_adapter<&R::app_version>},
    {"name", Sync, plugin_adapter<&R::app_name>},
    {"identifier", Sync, plugin_adapter<&R::app_identifier>},
    {"help_url", Sync, plugin_adapter<&R::app_help_url>},
};

constexpr PluginRow kEventPluginRows[] = {
    {"listen", Sync, plugin_adapter<&R::event_listen>},
    {"unlisten", Sync, plugin_adapter<&R::event_unlisten>},
    {"emit", Sync, plugin_adapter<&R::event_emit>},
    {"emit_to", Sync, plugin_adapter<&R::event_emit>},
};

// A name added here needs a counterpart in kPageWindowPluginRows, or browser mode rejects it as
// not available.
constexpr PluginRow kWindowPluginRows[] = {
    {"is_maximized", Sync, plugin_adapter<&R::window_flag<&WindowState::maximized>>},
    {"is_fullscreen", Sync, plugin_adapter<&R::window_flag<&WindowState::fullscreen>>},
    {"is_focused", Sync, plugin_adapter<&R::window_flag<&WindowState::focused>>},
    {"is_visible", Sync, plugin_adapter<&R::window_flag<&WindowState::visible>>},
    {"is_minimized", Sync, plugin_adapter<&R::window_flag<&WindowState::minimized>>},
    {"is_always_on_top", Sync, plugin_adapter<&R::window_fixed<false>>},
    {"is_closable", Sync, plugin_adapter<&R::window_fixed<true>>},
    {"is_decorated", Sync, plugin_adapter<&R::window_fixed<true>>},
    {"is_enabled", Sync, plugin_adapter<&R::window_fixed<true>>},
    {"is_maximizable", Sync, plugin_adapter<&R::window_fixed<true>>},
    {"is_minimizable", Sync, plugin_adapter<&R::window_fixed<true>>},
    {"is_resizable", Sync, plugin_adapter<&R::window_fixed<true>>},
    {"maximize", Sync, plugin_adapter<&R::window_maximize>},
    {"unmaximize", Sync, plugin_adapter<&R::window_unmaximize>},
    {"set_fullscreen", Sync, plugin_adapter<&R::window_set_fullscreen>},
    {"start_dragging", Sync, plugin_adapter<&R::window_start_dragging>},
};

// Has the same command names as the window table, so the page can make the same calls in either
// mode. Each query answers false, even is_visible and is_resizable, and the actions do nothing.
constexpr PluginRow kPageWindowPluginRows[] = {
    {"is_maximized", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_fullscreen", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_focused", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_visible", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_minimized", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_always_on_top", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_closable", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_decorated", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_enabled", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_maximizable", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_minimizable", Sync, plugin_adapter<&R::page_window_flag>},
    {"is_resizable", Sync, plugin_adapter<&R::page_window_flag>},
    {"maximize", Sync, plugin_adapter<&R::page_window_nothing>},
    {"unmaximize", Sync, plugin_adapter<&R::page_window_nothing>},
    {"set_fullscreen", Sync, plugin_adapter<&R::page_window_nothing>},
    {"start_dragging", Sync, plugin_adapter<&R::page_window_nothing>},
};

// A folder listing can take long (a network share): it runs on the pool.
constexpr PluginRow kDialogPluginRows[] = {
    {"open", Sync, &R::dialog_open},
    {"save", Sync, &R::dialog_save},
    {"message", Sync, &R::dialog_message},
    {"list_dir", Async, plugin_adapter<&R::dialog_list_dir>},
};

// open and save answer the responder themselves and so stand here without an adapter. list_dir is
// the same function as in window mode.
constexpr PluginRow kPageDialogPluginRows[] = {
    {"open", Sync, &R::page_dialog_open},
    {"save", Sync, &R::page_dialog_save},
    {"message", Sync, plugin_adapter<&R::page_dialog_message>},
    {"list_dir", Async, plugin_adapter<&R::dialog_list_dir>},
};

constexpr PluginRow kMenuPluginRows[] = {
    {"set_as_app_menu", Sync, &R::menu_set_as_app_menu},
};

// Being listed here is what permits a test command once the hooks are on; the page's grant is not
// asked.
constexpr PluginRow kTestHookRows[] = {
    {"fail_next", Sync, plugin_adapter<&R::test_fail_next>},
    {"trace", Sync, plugin_adapter<&R::test_trace>},
    {"clear_trace", Sync, plugin_adapter<&R::test_clear_trace>},
    {"dialog_answer", Sync, plugin_adapter<&R::test_dialog_answer>},
    {"advance_recorder_clock", Sync, plugin_adapter<&R::test_advance_recorder_clock>},
    {"window", Sync, plugin_adapter<&R::test_window>},
    {"menu_activate", Sync, plugin_adapter<&R::test_menu_activate>},
    {"window_drop", Sync, plugin_adapter<&R::test_window_drop>},
    {"window_close", Sync, plugin_adapter<&R::test_window_close>},
    {"updater_config", Sync, plugin_adapter<&R::test_updater_config>},
    {"midi_send", Sync, plugin_adapter<&R::test_midi_send>},
    {"block", Sync, plugin_adapter<&R::test_block>},
    {"app_menu", Sync, plugin_adapter<&R::test_app_menu>},
};

// The updater's work is network work: on the pool.
constexpr PluginRow kUpdaterPluginRows[] = {
    {"check", Async, plugin_adapter<&R::updater_check>},
    {"download_and_install", Async, plugin_adapter<&R::updater_download_and_install>},
};

// Who may call a plugin's commands: those the page's grant names, or (the test hooks) every
// row while the studio runs with --test-hooks.
enum class PluginGate : bool { Grant, TestHooks };

// The spans point at the constant arrays above, so a table and the rows found through it stay
// valid for the whole run.
struct PluginTable {
    std::string_view plugin;
    PluginGate gate;
    std::span<const PluginRow> rows;      // window mode
    std::span<const PluginRow> page_rows; // browser mode
    bool needs_updater = false;           // none without an updater
};

// A plugin that works alike in both modes names the same rows twice. A new plugin is reachable
// once it has an entry here and, behind the Grant gate, once the configuration grants its
// commands.
constexpr PluginTable kPluginTables[] = {
    {"app", PluginGate::Grant, kAppPluginRows, kAppPluginRows},
    {"event", PluginGate::Grant, kEventPluginRows, kEventPluginRows},
    {"window", PluginGate::Grant, kWindowPluginRows, kPageWindowPluginRows},
    {"dialog", PluginGate::Grant, kDialogPluginRows, kPageDialogPluginRows},
    {"menu", PluginGate::Grant, kMenuPluginRows, kMenuPluginRows},
    {"test", PluginGate::TestHooks, kTestHookRows, kTestHookRows},
    {"updater", PluginGate::Grant, kUpdaterPluginRows, kUpdaterPluginRows, true},
};

// Names must match exactly, including case. The result points into the constant table, or is null
// for an unknown plugin.
const PluginTable *plugin_table(std::string_view plugin) {
    auto it = std::find_if(std::begin(kPluginTables), std::end(kPluginTables),
                           [&](const PluginTable &t) { return t.plugin == plugin; });
    return it == std::end(kPluginTables) ? nullptr : &*it;
}

const PluginRow *plugin_row(std::span<const PluginRow> rows, std::string_view command) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const PluginRow &r) { return r.command == command; });
    return it == rows.end() ? nullptr : &*it;
}

// The row a call runs: the window's or the browser page's, none for an absent updater.
const PluginRow *plugin_row_for(const Plugins &plugins, const PluginName &name) {
    // The mode is read at each call, so the rows follow window_ as it is at that moment and not as
    // it was at start.
    const PluginTable *table = plugin_table(name.plugin);
    if (!table || (table->needs_updater && !PluginRows::has_updater(plugins)))
        return nullptr;
    return plugin_row(PluginRows::in_window(plugins) ? table->rows : table->page_rows,
                      name.command);
}

} // namespace

// hooks_ exists exactly when test_hooks is true, a pairing the test handlers depend on.
Plugins::Plugins(app::AppConfig config, bool test_hooks, PluginHost &host)
    : config_(std::move(config)), test_hooks_(test_hooks),
      hooks_(test_hooks ? std::make_unique<TestHooks>() : nullptr), host_(host) {}

// Decides on permission alone, not on whether the command exists. With hooks off,
// "plugin:test|trace" is refused even if the grant names it. A granted name that no table knows
// passes here and is rejected later in call as not available.
bool Plugins::allowed(const PluginName &name) const {
    const PluginTable *table = plugin_table(name.plugin);
    if (table && table->gate == PluginGate::TestHooks)
        return test_hooks_ && plugin_row(table->rows, name.command);
    return config_.granted(name.plugin, name.command);
}

// Works without knowing the mode: the window rows are searched first, then the page rows. A
// command present in both must therefore have the same Run in each, as list_dir does, since the
// window's entry wins. Permission is not looked at; call still refuses what is not allowed.
bool Plugins::runs_on_pool(const PluginName &name) const {
    const PluginTable *table = plugin_table(name.plugin);
    if (!table)
        return false;
    const PluginRow *row = plugin_row(table->rows, name.command);
    if (!row)
        row = plugin_row(table->page_rows, name.command);
    return row && row->run == Async;
}

// False for the hook commands alone: "plugin:test|trace" gives false, while "plugin:app|name", an
// unknown plugin and a name that is no plugin command give true.
bool Plugins::observed_by_hooks(std::string_view name) {
    auto plugin = parse_plugin_name(name);
    if (!plugin)
        return true;
    const PluginTable *table = plugin_table(plugin->plugin);
    return !table || table->gate != PluginGate::TestHooks;
}

void Plugins::call(std::uint64_t caller, const PluginName &name, app::Invocation &inv) {
    // Permission comes before the lookup, so a command that is not granted gets the same "not
    // allowed" text whether or not it exists.
    if (!allowed(name)) {
        inv.responder.reject(fmt::format("Plugin command {} is not allowed", inv.name));
        return;
    }
    const PluginRow *row = plugin_row_for(*this, name);
    if (!row)
        return reject_unavailable(inv);
    PluginCall on{*this, caller};
    row->handler(on, inv);
}

// Describes the window or, in browser mode, what stands in for it. The title and the sizes are
// left out without a window; mode, page and menuBar are written in both cases.
std::string Plugins::window_state_json() {
    std::string_view page = host_.page_kind();
    JsonWriter w;
    auto o = records::json::json_begin_object(w);
    records::json::json_write_field(o, "mode", window_.load() ? "window" : "browser");
    records::json::json_write_field(o, "page", page);
    std::vector<std::string> bar;
    if (window_.load()) {
        // One snapshot supplies all the fields, so the title, the sizes and the menu titles belong
        // to the same state() call.
        WindowState s = window_.load()->state();
        records::json::json_write_field(o, "title", s.title);
        records::json::json_write_field(o, "width", static_cast<std::int64_t>(s.width));
        records::json::json_write_field(o, "height", static_cast<std::int64_t>(s.height));
        records::json::json_write_field(o, "minWidth", static_cast<std::int64_t>(s.min_width));
        records::json::json_write_field(o, "minHeight", static_cast<std::int64_t>(s.min_height));
        bar = std::move(s.menu_bar);
    } else {
        // Guards both menus while their titles are copied. The page's menu wins once set, even if
        // it is empty; until then the start menu's titles are listed.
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
    // Should the writer fail, the answer is still valid JSON: null.
    return std::move(w).finish().value_or("null");
}

// Builds the menu the window can show from the start menu. Each top-level title is kept, but of
// its items only About survives, as the predefined "about" entry: a top menu with About and two
// submenus gets one entry, and one without About stays as an empty menu.
MenuModel Plugins::start_menu_model(const app::Menu &menu) {
    MenuModel model;
    for (const auto &top : menu.items) {
        MenuTop t;
        t.text = top.text;
        for (const auto &item : top.items) {
            MenuEntry e;
            e.kind = MenuEntry::Kind::Predefined;
            e.predefined = "about";
            if (item.kind == app::MenuItem::Kind::About)
                t.items.push_back(std::move(e));
        }
        model.menus.push_back(std::move(t));
    }
    return model;
}

// Replaces the start menu alone. A menu the page has already set stays in place and goes on being
// the one reported in window_state_json.
void Plugins::set_menu(app::Menu menu) {
    std::lock_guard lock(menu_mutex_);
    menu_ = std::move(menu);
}

// Writes the start menu, not the one the page set. The lock is held until the text is finished, so
// set_menu cannot swap the items during the loop.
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
