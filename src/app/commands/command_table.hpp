#pragma once
// The command set: one row per command {name, how it runs, adapter}. Each area keeps its rows
// beside its commands (`<area>_commands.cpp`), so a change to one area's commands rebuilds that
// file alone; the dispatcher joins the areas once and orders them for its lookup. An adapter
// reads the command's argument record, calls the engine and answers with the result record
// (app/commands/adapter.hpp); a row without one answers "Command {} is not implemented yet".
#include "app/dispatch.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace zorvi::app::commands {

// Where a command runs: on the command thread (Sync), or on the blocking pool, either at once
// (Async) or after the commands sent before it (InOrder).
enum class Run : std::uint8_t { Sync, Async, InOrder };
using enum Run;

constexpr CommandEntry row(std::string_view name, Run run, Handler adapter) {
    return CommandEntry{name, run != Sync, adapter, run == InOrder, Lane::None};
}

// Pool work that also keeps its order against the other work of `lane`. A lane only orders
// what reaches it in arrival order, so a row of any other kind is refused where it is written.
constexpr CommandEntry row(std::string_view name, Run run, Lane lane, Handler adapter) {
    if (run != InOrder || lane == Lane::None)
        throw "a row with a pool lane runs InOrder";
    return CommandEntry{name, true, adapter, true, lane};
}

// The rows of each area.
std::span<const CommandEntry> deck_rows() noexcept;
std::span<const CommandEntry> queue_rows() noexcept;
std::span<const CommandEntry> device_rows() noexcept;
std::span<const CommandEntry> mic_rows() noexcept;
std::span<const CommandEntry> midi_rows() noexcept;
std::span<const CommandEntry> broadcast_rows() noexcept;
std::span<const CommandEntry> dsp_rows() noexcept;
std::span<const CommandEntry> library_rows() noexcept;
std::span<const CommandEntry> smart_playlist_rows() noexcept;
std::span<const CommandEntry> playlist_rows() noexcept;
std::span<const CommandEntry> schedule_rows() noexcept;
std::span<const CommandEntry> script_rows() noexcept;
std::span<const CommandEntry> playout_log_rows() noexcept;
std::span<const CommandEntry> recording_rows() noexcept;
std::span<const CommandEntry> script_panel_rows() noexcept;
std::span<const CommandEntry> cart_rows() noexcept;

} // namespace zorvi::app::commands
