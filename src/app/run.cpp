#include "app/run.hpp"

#include "app/commands/midi_commands.hpp"
#include "app/commands/script_commands.hpp"
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "db/station_store.hpp"
#include "midi/engine/midi_engine.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "schedule/schedule.hpp"
#include "schedule/schedule_service.hpp"
#include "script/scripts.hpp"
#include "studio/app_handle.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/smart_playlist_store.hpp"
#include "studio/midi_service.hpp"
#include "studio/reporter.hpp"
#include "studio/restore.hpp"

#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <optional>
#include <pthread.h>

namespace zorvi::app {
namespace {

constexpr std::size_t kContextStack = 8388608;

// Blocked before any thread exists, so every thread inherits the mask and the shell alone
// receives the close request.
void block_close_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

Menu build_app_menu(const AppConfig &config) {
    MenuItem about;
    about.kind = MenuItem::Kind::About;
    about.text = "About zorvi";
    about.about = AboutInfo{"zorvi", config.version};
    MenuItem sub;
    sub.kind = MenuItem::Kind::Submenu;
    sub.text = "zorvi";
    sub.enabled = true;
    sub.items.push_back(std::move(about));
    Menu menu;
    menu.items.push_back(std::move(sub));
    return menu;
}

int run(const Options &options, const ShellFactory &make_shell) {
    block_close_signals();

    // The engine first: audio runs before anything else exists.
    auto choice = platform::audio_host::parse_host_choice(options.audio_host);
    auto host =
        platform::audio_host::make_host(choice.value_or(platform::audio_host::HostChoice::Auto));
    if (!host) {
        std::fprintf(stderr, "Failed to initialize audio engine: %s\n",
                     host.error().text().c_str());
        return 101;
    }
    auto created = studio::AudioEngine::create(studio::AudioEngineOptions{*host});
    if (!created) {
        std::fprintf(stderr, "Failed to initialize audio engine: %s\n",
                     created.error().text().c_str());
        return 101;
    }
    std::shared_ptr<studio::AudioEngine> engine = *created;
    // The services of the areas above the engine.
    // The engine owns the service, so the service's callback may hold it by reference.
    engine->midi = midi::make_midi_engine(
        options.test_hooks, [e = engine.get()](const records::MidiTarget &target, float x) {
            commands::apply_midi_target(*e, target, x);
        });
    engine->schedule = std::make_shared<schedule::Schedule>();
    engine->scripts = std::make_shared<script::Scripts>();
    engine->smart_playlists->set_script_runner(&commands::run_smart_playlist_script_on);

    // Before the shell, so it goes after it: the pump runs until the studio is done with.
    studio::Reporter reporter;
    ShellSettings settings;
    settings.port = options.port;
    settings.headless = options.headless;
    settings.test_hooks = options.test_hooks;
    settings.data_dir = options.data_dir;
    std::unique_ptr<AppShell> shell = make_shell(settings);
    shell->manage(engine);
    AppShell *shell_ptr = shell.get();
    std::string version = ZORVI_VERSION;
    shell->set_setup_hook([shell_ptr, version, engine, data_dir = options.data_dir,
                           &reporter](std::shared_ptr<AppHandle> handle) -> Result<void> {
        // The pump (meters, deck polling, the end-of-track advance) runs whatever the
        // restore managed: a failing station database never stops playout.
        studio::restore_at_startup(*engine, std::move(handle), data_dir);
        // The script slot holds the station database the restore opened, if it did.
        if (auto db = engine->station_store->database())
            engine->scripts->attach(std::move(*db));
        reporter.start(engine);
        AppConfig config;
        config.version = version;
        shell_ptr->set_menu(build_app_menu(config));
        return {};
    });
    shell->set_close_hook([engine] { return studio::close_at_exit(*engine); });

    // The context is built on a thread of its own with a large stack, and waited for.
    std::optional<Result<AppContext>> context;
    std::thread builder = platform::spawn_named_with_stack(
        "zorvi-context", kContextStack,
        [&] { context = shell_ptr->build_context(build_app_config()); },
        "unable to create thread with 8MiB stack");
    builder.join();
    if (!context || !*context) {
        std::fprintf(stderr, "zorvi: cannot build the application context: %s\n",
                     context ? (*context).error().text().c_str() : "the builder ended early");
        return 101;
    }

    Error failure = shell->run(std::move(**context));
    std::fprintf(stderr, "zorvi: %s\n", failure.text().c_str());
    return 1;
}

} // namespace zorvi::app
