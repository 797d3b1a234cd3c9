#pragma once
// What crosses between the studio and its window module (a shared object beside the program,
// loaded only when a window opens, so a headless studio never maps GTK or WebKit). The module
// calls no code of the program: everything it needs comes in through WindowHost, and only
// header-only types cross. Both sides are built together; the key below tells builds apart.
#include "shell/native_window.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::shell {

// Changes whenever a type below changes shape.
inline constexpr int kWindowModuleAbi = 1;
inline constexpr const char *kWindowModuleKey = "zorvi-window " ZORVI_VERSION;
inline constexpr const char *kWindowModuleFile = "zorvi_window.so";
inline constexpr const char *kWindowModuleEntry = "zorvi_window_open";

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// plugin:dialog|open / save / message, read by the program from the page's options.
struct DialogRequest {
    enum class Kind { Open, Save, Message };
    Kind kind = Kind::Open;
    std::string title;
    std::string message;      // Message
    std::string message_kind; // Message: info, warning, error
    std::string default_path;
    bool directory = false;
    bool multiple = false;
    std::vector<DialogFilter> filters;
};

// The program's side: events of the window, and the services the module may not link itself.
struct WindowHost {
    WindowEvents events;
    // Formats a drop payload for the page (the program's JSON writer).
    std::function<std::string(const std::vector<std::string> &paths, double x, double y)>
        drop_payload;
    std::function<void(std::string message)> warn;
};

class WindowModule {
public:
    virtual ~WindowModule() = default;
    virtual WindowState state() = 0;
    virtual void set_menu(MenuModel model) = 0;
    virtual void set_maximized(bool on) = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void start_dragging() = 0;
    // Answers the chosen paths (none when cancelled; a message dialog answers none).
    virtual void dialog(DialogRequest request,
                        std::function<void(std::vector<std::string> chosen)> done) = 0;
    virtual void drop(std::vector<std::string> paths, double x, double y) = 0;
    virtual void close() = 0;
    [[noreturn]] virtual void run() = 0;
};

struct WindowModuleOpen {
    int abi = kWindowModuleAbi;
    const char *key = kWindowModuleKey;
    WindowOptions options;
    WindowHost host;
    // Filled by the module.
    std::unique_ptr<WindowModule> window;
    std::string error;
};

} // namespace zorvi::shell

extern "C" {
// The module's one entry point: fills `open->window`, or `open->error` with why it cannot.
using zorvi_window_open_fn = void (*)(zorvi::shell::WindowModuleOpen *open);
}
