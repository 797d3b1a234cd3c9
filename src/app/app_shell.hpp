#pragma once
// What program start-up needs of the desktop shell, so start-up can live below the shell:
// the shell implements these interfaces and main hands its factory to `run`.
#include "app/app_config.hpp"
#include "app/invocation.hpp"
#include "platform/error.hpp"
#include "studio/app_handle.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::app {

struct AboutInfo {
    std::string name;
    std::string version;
};

struct MenuItem {
    enum class Kind { Submenu, About };
    Kind kind = Kind::Submenu;
    std::string text;
    bool enabled = true;
    AboutInfo about;             // About only
    std::vector<MenuItem> items; // Submenu only
};

struct Menu {
    std::vector<MenuItem> items;
};

// The application handle the engine emits through. Safe from any thread; never blocks.
using AppHandle = audio::AppHandle;

// The page files and the configuration, as the shell runs them.
struct AppContext {
    AppConfig config;
};

class AppShell {
public:
    virtual ~AppShell() = default;
    virtual void manage(std::shared_ptr<studio::AudioEngine> engine) = 0;
    virtual void set_setup_hook(std::function<Result<void>(std::shared_ptr<AppHandle>)> hook) = 0;
    // The window's close request (in headless mode SIGINT/SIGTERM); runs on the command thread.
    // False when a write of the close failed: the process then ends with status 1.
    virtual void set_close_hook(std::function<bool()> hook) = 0;
    virtual void set_menu(Menu menu) = 0;
    // Checks the embedded page files against the configuration.
    virtual Result<AppContext> build_context(AppConfig config) = 0;
    // Binds, runs the set-up hook, then serves until the process ends. Returns only on a
    // start-up failure, with its text.
    virtual Error run(AppContext context) = 0;
};

struct ShellSettings {
    std::uint16_t port = 47810;
    bool headless = true;
    bool test_hooks = false;
    // The command line's data folder, when given (the updater keeps its downloads there).
    std::optional<std::filesystem::path> data_dir;
};

using ShellFactory = std::function<std::unique_ptr<AppShell>(const ShellSettings &)>;

} // namespace zorvi::app
