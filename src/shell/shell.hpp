#pragma once
// The desktop shell: assembles the server, the command thread, the blocking pool, the
// plugins and the close request around the engine.
#include "app/app_shell.hpp"

#include <memory>

namespace zorvi::shell {

std::unique_ptr<app::AppShell> make_shell(const app::ShellSettings &settings);

} // namespace zorvi::shell
