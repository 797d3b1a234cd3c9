#pragma once
// The command dispatcher: selects one of the command set (lib/commands/command_table.hpp) by
// its exact name and runs its adapter. Selection is one length test and a few fixed-width
// compares; it allocates nothing.
#include "lib/invocation.hpp"
#include "platform/error.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace zorvi::audio {
class AudioEngine;
}

namespace zorvi::lib {

struct CommandContext {
    // The shell's one managed state; empty only in a program assembled wrongly.
    std::shared_ptr<audio::AudioEngine> engine;
    // Runs work on the blocking pool (file-work commands answer from there).
    std::function<void(std::function<void()>)> post_blocking;
    // The shell's restart: takes over the invocation (answered only when the restart fails).
    std::function<void(Invocation &)> restart = nullptr;
};

using Handler = void (*)(CommandContext &ctx, Invocation &inv);

struct CommandEntry {
    std::string_view name;
    bool async;      // file work: runs on the blocking pool
    Handler handler; // nullptr: not built yet, answers "Command {} is not implemented yet"
};

// The entry of exactly this name, or nullptr.
const CommandEntry *find_command(std::string_view name) noexcept;
// Every command, ordered by name length, then bytes.
std::span<const CommandEntry> command_set() noexcept;

// Runs the named command; false (the invocation untouched) when the name is not in the set,
// so the shell answers "Command {} not found". A file-work command is handed to the blocking
// pool and answered from there.
bool dispatch_command(CommandContext &ctx, Invocation &inv);

// The frame's first step: the engine, or nullptr after answering the state-not-managed text.
audio::AudioEngine *engine_of(CommandContext &ctx, Invocation &inv);

// Answers of the frame's last step.
void respond_null(Invocation &inv);
// A written body, or "JSON error: {}" when its writer failed.
void respond_body(Invocation &inv, Result<std::string> body);
void respond_error(Invocation &inv, std::string_view text);

} // namespace zorvi::lib
