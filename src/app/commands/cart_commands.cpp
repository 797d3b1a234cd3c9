/*
 * Connects the cart wall's commands to the engine. Small handlers pass the fields of their
 * argument record to the soundboard, or to the engine itself for switching a bank and reading its
 * pads, and hand back what the call returns. The table then binds each handler to its command name
 * and its way of running: most run on the command thread, a manifest load keeps its order in the
 * cart wall lane, and pad creation and update go to the pool without an order.
 */
#include "app/commands/cart_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "platform/paths.hpp"
#include "platform/text/utf8.hpp"
#include "studio/audio_engine.hpp"

namespace zorvi::app::commands {

namespace {

// Commands that are one call of the cart wall.
auto create_cart_bank(studio::AudioEngine &e, const BankNameArg &a) {
    return e.soundboard->create_bank(a.name);
}

auto delete_cart_bank(studio::AudioEngine &e, const BankIdArg &a) {
    return e.soundboard->delete_bank(a.bank_id);
}

auto delete_cart_pad(studio::AudioEngine &e, const PadIdArg &a) {
    return e.soundboard->delete_pad(a.pad_id);
}

// Goes through the engine, not straight to the soundboard as the bank list does;
// switch_soundboard_bank takes the same route.
auto get_soundboard_bank_pads(studio::AudioEngine &e, const BankIdArg &a) {
    return e.get_soundboard_bank_pads(a.bank_id);
}

auto get_soundboard_banks(studio::AudioEngine &e) {
    return e.soundboard->bank_list();
}

// The path rule sits in ManifestPathArg::check, so this handler passes the path on as it is.
auto load_soundboard(studio::AudioEngine &e, const ManifestPathArg &a) {
    return e.soundboard->load_manifest(a.manifest_path);
}

void set_pad_fadein(studio::AudioEngine &e, const PadFadeArgs &a) {
    e.soundboard->set_pad_fade_in(a.pad_id, a.ms);
}

void set_pad_fadeout(studio::AudioEngine &e, const PadFadeArgs &a) {
    e.soundboard->set_pad_fade_out(a.pad_id, a.ms);
}

// Returns nothing, as do the other pad setters here, so the page does not learn from the answer
// whether the pad id matched.
void set_pad_loop(studio::AudioEngine &e, const PadLoopArgs &a) {
    e.soundboard->set_pad_loop(a.pad_id, a.looping);
}

// The value goes on as it was read, while the deck levers clamp theirs to 0..1 first.
void set_pad_volume(studio::AudioEngine &e, const PadVolumeArgs &a) {
    e.soundboard->set_pad_volume(a.pad_id, a.value);
}

void set_soundboard_volume(studio::AudioEngine &e, const GainArg &a) {
    e.soundboard->set_volume(a.gain);
}

void stop_pad(studio::AudioEngine &e, const PadIdArg &a) {
    e.soundboard->stop_pad(a.pad_id);
}

auto switch_soundboard_bank(studio::AudioEngine &e, const BankIdArg &a) {
    return e.switch_soundboard_bank(a.bank_id);
}

// Runs on the command thread and so does not wait for the cart wall lane: a trigger sent right
// after load_soundboard can reach the soundboard before that load has finished.
void trigger_pad(studio::AudioEngine &e, const PadIdArg &a) {
    e.soundboard->trigger_pad(a.pad_id);
}

// Its row is Async, so two pads created one right after the other can finish in either order. A
// caller that needs an order waits for the first answer.
auto create_cart_pad(studio::AudioEngine &e, const CartPadArg &a) {
    return e.soundboard->create_pad(a.pad);
}

auto update_cart_pad(studio::AudioEngine &e, const CartPadArg &a) {
    return e.soundboard->update_pad(a.pad);
}

} // namespace

// The engine parameter is unnamed because the folder comes from the platform; it is there to give
// the handler the same shape as the others.
Result<std::string> get_sounds_dir(studio::AudioEngine &) {
    auto dir = platform::resolve_sounds_dir();
    if (!dir)
        return std::unexpected(dir.error());
    // A native path is not bound to be valid UTF-8, but the text of a JSON answer has to be. The
    // conversion is lossy, so for a folder with such bytes the text can differ from the real path.
    return platform::text::lossy_utf8(dir->native());
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kCartRows[] = {
    // Cart wall
    row("create_cart_bank", Sync, &adapt<&create_cart_bank>),
    row("delete_cart_bank", Sync, &adapt<&delete_cart_bank>),
    row("delete_cart_pad", Sync, &adapt<&delete_cart_pad>),
    row("get_soundboard_bank_pads", Sync, &adapt<&get_soundboard_bank_pads>),
    row("get_soundboard_banks", Sync, &adapt<&get_soundboard_banks>),
    row("get_sounds_dir", Sync, &adapt<&get_sounds_dir>),
    row("load_soundboard", InOrder, Lane::CartWall, &adapt<&load_soundboard>),
    row("set_pad_fadein", Sync, &adapt<&set_pad_fadein>),
    row("set_pad_fadeout", Sync, &adapt<&set_pad_fadeout>),
    row("set_pad_loop", Sync, &adapt<&set_pad_loop>),
    row("set_pad_volume", Sync, &adapt<&set_pad_volume>),
    row("set_soundboard_volume", Sync, &adapt<&set_soundboard_volume>),
    row("stop_pad", Sync, &adapt<&stop_pad>),
    row("switch_soundboard_bank", Sync, &adapt<&switch_soundboard_bank>),
    row("trigger_pad", Sync, &adapt<&trigger_pad>),
    // File work of the cart wall, on the blocking pool
    row("create_cart_pad", Async, &adapt<&create_cart_pad>),
    row("update_cart_pad", Async, &adapt<&update_cart_pad>),
};

// The span points at a constant array with static storage, so it stays valid for the whole run and
// nobody has to free it.
std::span<const CommandEntry> cart_rows() noexcept {
    return kCartRows;
}

} // namespace zorvi::app::commands
