#pragma once
// The studio's own window, as the rest of the shell sees it. Every call may come from any
// thread; the window does its GTK work on its own thread and answers through callbacks, so
// no native dialog ever holds the command thread.
#include "app/app_config.hpp"
#include "app/invocation.hpp"
#include "records/json/value.hpp"
#include "shell/menu_model.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorvi::shell {

struct WindowState {
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool visible = false;
    bool minimized = false;
    std::vector<std::string> menu_bar; // top-level titles, in order
};

// What the window needs of the shell.
struct WindowEvents {
    // The window was closed: the close request.
    std::function<void()> close_requested;
    // A menu item was chosen (ids of the page's model; predefined items are the window's own).
    std::function<void(std::string id)> menu_activated;
    // Events of file drops, for the page (name, payload JSON).
    std::function<void(std::string_view event, std::string payload_json)> emit;
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual WindowState state() = 0;
    virtual void set_menu(MenuModel model) = 0;
    virtual void set_maximized(bool on) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void start_dragging() = 0;
    // plugin:dialog|open / save / message with the page's options; answered on the responder.
    virtual void dialog(std::string command, records::json::JsonValue options,
                        app::Responder responder) = 0;
    // The drop path of the window, for test hooks as for GTK.
    virtual void drop(std::vector<std::string> paths, double x, double y) = 0;
    // Closes the window as its close button does.
    virtual void close() = 0;
    // Runs the window's loop on the calling thread until the process ends.
    [[noreturn]] virtual void run() = 0;
};

struct WindowOptions {
    app::WindowConfig config;
    std::string url;        // the studio's page with the token fragment
    std::string origin;     // http://127.0.0.1:PORT
    std::string window_key; // per-launch key given to the page by a user script
    std::string data_dir;   // local storage lives under <data dir>/zorvi/webview
    std::string help_url;   // the one address a new window may open (through xdg-open)
    MenuModel start_menu;
};

// Opens the window, or answers why it cannot ("no display", "this build has no window").
Result<std::unique_ptr<NativeWindow>> open_native_window(WindowOptions options,
                                                         WindowEvents events);

// The drag-and-drop payload the page gets: {"paths":[…],"position":{"x","y"}}.
std::string drop_payload(const std::vector<std::string> &paths, double x, double y);

} // namespace zorvi::shell
