/*
 * Fills the application's configuration record, decides from it which plugin commands the page may
 * call, and formats the page's content security policy. The grant table is a fixed allow-list: it
 * is written once while the record is built, and the lookup only reads it, so a command missing
 * from the table is refused. The policy text does not use the record; it depends on the port
 * alone.
 */
#include "app/app_config.hpp"

#include "platform/paths.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zorvi::app {

// Names must match exactly, case included, and there are no wildcards: dialog with open is
// granted, dialog with Open is not. The search ends at the first entry for the plugin, so all its
// commands belong in that one entry; a second entry for the same plugin would have no effect.
bool AppConfig::granted(std::string_view plugin, std::string_view command) const {
    for (const PluginGrant &g : grant)
        if (g.plugin == plugin)
            return std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end();
    return false;
}

AppConfig build_app_config() {
    AppConfig c;
    c.product_name = "zorvi";
    c.version = ZORVI_VERSION;
    c.description = "zorvi — Professional Desktop Broadcast Studio";
    c.package_name = "zorvi-desktop";
    c.identifier = std::string(platform::kAppId);
    // The table holds string views, which is sound because they point at literals that live as
    // long as the program. A name assembled at run time would need storage that outlives the
    // record.
    c.grant = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version", "shell_version", "help_url"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title",
          "maximize",           "unmaximize",         "set_fullscreen",  "start_dragging"}},
        // list_dir: the in-page chooser's stand-in for the native dialog (browser mode).
        {"dialog", {"list_dir", "message", "open", "save"}},
        {"updater", {"check", "download_and_install"}},
    };
    // The window is left at its own defaults, 1440 by 900 and no smaller than 1280 by 768.
    return c;
}

std::string content_security_policy(std::uint16_t port) {
    return fmt::format("default-src 'self'; connect-src 'self' ws://127.0.0.1:{0} "
                       "ws://localhost:{0}; style-src 'self' 'unsafe-inline'; img-src 'self' "
                       "data: blob:; media-src 'self' blob:; font-src 'self' data:; object-src "
                       "'none'; base-uri 'none'; frame-ancestors 'none'",
                       port);
}

} // namespace zorvi::app
