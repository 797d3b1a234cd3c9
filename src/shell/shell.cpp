#include "shell/shell.hpp"

#include "app/dispatch.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "midi/engine/midi_engine.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/thread.hpp"
#include "shell/assets.hpp"
#include "shell/close_signals.hpp"
#include "shell/executor.hpp"
#include "shell/ipc.hpp"
#include "shell/native_window.hpp"
#include "shell/plugins.hpp"
#include "shell/restart.hpp"
#include "shell/runtime_file.hpp"
#include "shell/server.hpp"
#include "shell/token.hpp"
#include "shell/updater/updater.hpp"
#include "studio/audio_engine.hpp"
#include "studio/midi_service.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace zorvi::shell {
namespace {

constexpr const char *kShellLog = "app_lib::shell";
constexpr auto kFlushWait = std::chrono::milliseconds(1000);
constexpr std::size_t kPoolThreads = 4;

class Handle final : public app::AppHandle {
public:
    explicit Handle(Ipc &ipc) : ipc_(ipc) {}
    Result<void> emit(std::string_view event, std::string payload_json) override {
        return ipc_.emit(event, std::move(payload_json));
    }

private:
    Ipc &ipc_;
};

class Shell final : public app::AppShell {
public:
    explicit Shell(const app::ShellSettings &settings)
        : settings_(settings), image_(current_program_image()) {}

    void manage(std::shared_ptr<studio::AudioEngine> engine) override {
        context_.engine = std::move(engine);
    }
    void
    set_setup_hook(std::function<Result<void>(std::shared_ptr<app::AppHandle>)> hook) override {
        setup_ = std::move(hook);
    }
    void set_close_hook(std::function<bool()> hook) override { close_ = std::move(hook); }
    void set_menu(app::Menu menu) override {
        start_menu_ = menu;
        if (plugins_)
            plugins_->set_menu(std::move(menu));
    }

    Result<app::AppContext> build_context(app::AppConfig config) override {
        if (!find_embedded_file("/index.html"))
            return fail("the embedded user interface has no index.html");
        return app::AppContext{std::move(config)};
    }

    Error run(app::AppContext context) override {
        // A restart keeps the page's token, so the open page stays connected.
        auto token = restart_token() ? Result<std::string>(*restart_token()) : make_launch_token();
        if (!token)
            return token.error();
        token_ = *token;
        make_updater(context.config.version);

        commands_ = std::make_unique<CommandThread>();
        pool_ = std::make_unique<BlockingPool>(kPoolThreads);
        context_.post_blocking = [pool = pool_.get()](std::function<void()> work) {
            pool->post(std::move(work));
        };
        ipc_ = std::make_unique<Ipc>(token_, settings_.test_hooks, *commands_, *pool_, context_);
        context_config_ = context.config;
        plugins_ =
            std::make_unique<Plugins>(std::move(context.config), settings_.test_hooks, *ipc_);
        plugins_->set_close_request([this] { request_close(); });
        ipc_->set_plugins(*plugins_);
        plugins_->set_updater(updater_.get());
        context_.restart = [this](app::Invocation &inv) { restart(inv); };
        // Tag saves of finished programmes stalled on purpose, to show they hold up nothing.
        if (const char *delay = std::getenv("ZORVI_TEST_TAG_DELAY_MS");
            delay && settings_.test_hooks && context_.engine && context_.engine->recorder)
            context_.engine->recorder->set_tag_delay(
                std::chrono::milliseconds(std::strtoll(delay, nullptr, 10)));
        if (settings_.test_hooks && context_.engine)
            plugins_->set_recorder_clock([engine = context_.engine](std::uint64_t secs) {
                if (engine->recorder)
                    engine->recorder->advance_clock(
                        std::chrono::seconds(std::min<std::uint64_t>(secs, 1'000'000'000)));
            });
        if (settings_.test_hooks && context_.engine)
            plugins_->set_midi_send(
                [engine = context_.engine](std::string_view port,
                                           std::span<const std::uint8_t> bytes) -> Result<void> {
                    auto *m = dynamic_cast<midi::MidiEngine *>(engine->midi.get());
                    if (!m || !m->virtual_port())
                        return std::unexpected(platform::midi::port_not_found(port));
                    return m->virtual_port()->send(port, bytes);
                });
        handle_ = std::make_shared<Handle>(*ipc_);

        // Bound before the set-up hook: a second studio on this port stops here, before it
        // touches the station database.
        ServerOptions options;
        options.port = settings_.port;
        options.token = token_;
        options.csp = app::content_security_policy(settings_.port);
        options.test_hooks = settings_.test_hooks;
        auto server = Server::bind(std::move(options), *ipc_);
        if (!server)
            return server.error();
        server_ = std::move(*server);
        ipc_->attach(*server_);

        if (setup_) {
            std::promise<Result<void>> done;
            commands_->post([&] { done.set_value(setup_(handle_)); });
            auto result = done.get_future().get();
            if (!result)
                return Error(fmt::format("set-up failed: {}", result.error().text()));
        }

        server_->start_accepting();
        std::uint16_t port = server_->port();
        std::string url = fmt::format("http://127.0.0.1:{}/#t={}", port, token_);
        auto dir = platform::resolve_runtime_dir();
        if (!dir)
            return dir.error();
        auto file = write_runtime_file(*dir, url, port, token_);
        if (!file)
            return file.error();
        runtime_file_ = *file;
        std::printf("zorvi: studio at %s\n", url.c_str());
        std::fflush(stdout);
        log::info(kShellLog, "[shell] listening on 127.0.0.1:{}", port);

        if (!settings_.headless)
            open_window(context_config_, url, port);
        wait_for_signals();
    }

private:
    // Window mode: the window's loop takes this thread and the signals get their own. Without a
    // window build or a display the studio goes on headless, as if --headless was given.
    void open_window(const app::AppConfig &config, const std::string &url, std::uint16_t port) {
        auto key = make_launch_token();
        if (!key) {
            log::info(kShellLog, "[shell] running headless: {}", key.error().text());
            return;
        }
        WindowOptions o;
        o.config = config.window;
        o.url = url;
        o.origin = fmt::format("http://127.0.0.1:{}", port);
        o.window_key = *key;
        o.help_url = ZORVI_HELP_URL;
        auto data = platform::resolve_app_data_dir(settings_.data_dir);
        if (!data) {
            log::info(kShellLog, "[shell] running headless: {}", data.error().text());
            return;
        }
        o.data_dir = data->string();
        o.start_menu = Plugins::start_menu_model(start_menu_);
        // Set before the window loads the page, so its first connection is recognised.
        ipc_->set_window_key(*key);
        WindowEvents events;
        events.close_requested = [this] {
            log::info(kShellLog, "[shell] close requested");
            request_close();
        };
        events.menu_activated = [this](std::string id) { ipc_->menu_activated(std::move(id)); };
        events.emit = [this](std::string_view event, std::string payload) {
            (void)ipc_->emit(event, std::move(payload));
        };
        auto window = open_native_window(std::move(o), std::move(events));
        if (!window) {
            ipc_->set_window_key({});
            log::info(kShellLog, "[shell] running headless: {}", window.error().text());
            return;
        }
        window_ = std::move(*window);
        plugins_->set_window(window_.get());
        platform::spawn_detached(
            "zorvi-signals", platform::Unjoined::Process, [this] { wait_for_signals(); },
            "failed to spawn thread");
        window_->run();
    }

    // The build's endpoint and key; a staged update that checks out replaces the program now.
    void make_updater(const std::string &version) {
        std::filesystem::path updates;
        if (auto data = platform::resolve_app_data_dir(settings_.data_dir))
            updates = *data / "zorvi" / "updates";
        updater_ = std::make_unique<updater::Updater>(
            updater::UpdaterConfig{ZORVI_UPDATE_ENDPOINT, ZORVI_UPDATE_PUBKEY, ""}, version,
            std::move(updates), image_.path);
        if (updater_->swap_staged()) {
            auto failure = exec_image(image_, restart_token());
            log::error(kShellLog, "[updater] could not start the updated program: {}", failure);
        }
    }

    // The close path, the staged update swapped in, then the same program again. The answer
    // comes only when that fails; the studio then runs on.
    void restart(app::Invocation &inv) {
        auto responder = std::make_shared<app::Responder>(std::move(inv.responder));
        log::info(kShellLog, "[shell] restart requested");
        ipc_->flush_page(kFlushWait, [this, responder] {
            commands_->post([this, responder] {
                if (close_)
                    (void)close_();
                updater_->swap_staged();
                auto failure = exec_image(image_, token_);
                responder->reject(fmt::format("Failed to restart zorvi: {}", failure));
            });
        });
    }

    // SIGINT and SIGTERM, taken by whichever thread, arrive only here.
    [[noreturn]] void wait_for_signals() {
        bool closing = false;
        for (;;) {
            int sig = wait_close_signal();
            if (closing)
                std::_Exit(128 + sig); // a second signal ends the process at once
            closing = true;
            log::info(kShellLog, "[shell] close requested");
            request_close();
        }
    }

    void request_close() {
        // The page's last settings save needs the command thread, so the wait happens on the
        // I/O thread and the close-time work is queued behind any running command.
        ipc_->flush_page(kFlushWait, [this] {
            commands_->post([this] {
                // A service manager learns from the status that the close lost state.
                const bool stored = close_ ? close_() : true;
                std::error_code ec;
                std::filesystem::remove(runtime_file_, ec);
                std::fflush(stdout);
                std::fflush(stderr);
                std::_Exit(stored ? 0 : 1);
            });
        });
    }

    app::ShellSettings settings_;
    ProgramImage image_;
    std::unique_ptr<updater::Updater> updater_;
    app::CommandContext context_;
    std::function<Result<void>(std::shared_ptr<app::AppHandle>)> setup_;
    std::function<bool()> close_;
    std::string token_;
    std::unique_ptr<CommandThread> commands_;
    std::unique_ptr<BlockingPool> pool_;
    std::unique_ptr<Ipc> ipc_;
    std::unique_ptr<Plugins> plugins_;
    std::shared_ptr<Handle> handle_;
    std::unique_ptr<Server> server_;
    std::filesystem::path runtime_file_;
    app::Menu start_menu_;
    app::AppConfig context_config_;
    std::unique_ptr<NativeWindow> window_;
};

} // namespace

std::unique_ptr<app::AppShell> make_shell(const app::ShellSettings &settings) {
    return std::make_unique<Shell>(settings);
}

} // namespace zorvi::shell
