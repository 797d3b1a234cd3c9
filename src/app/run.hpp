#pragma once
// Program start-up: the engine first (audio running), then the shell around it.
#include "app/app_shell.hpp"
#include "app/options.hpp"

namespace zorvi::app {

// Returns only when start-up fails (the exit status); a running studio ends in its close
// request.
int run(const Options &options, const ShellFactory &make_shell);

// The application menu the set-up hook installs.
Menu build_app_menu(const AppConfig &config);

} // namespace zorvi::app
