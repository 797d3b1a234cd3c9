#pragma once
// The desktop shell: assembles the server, the command thread, the blocking pool, the
// plugins and the close request around the engine.
#include "lib/app_shell.hpp"

#include <memory>

namespace zorvi::shell {

std::unique_ptr<lib::AppShell> make_shell(const lib::ShellSettings &settings);

} // namespace zorvi::shell
