/*
 * Answers the sounds folder query and holds the cart wall's command rows, each tying a command
 * name to an adapter around a small engine call. Most rows go straight to the engine's soundboard,
 * while listing a bank's pads and switching banks go through the engine itself. Loading a manifest
 * and creating or updating a pad are marked Async, the rest Sync.
 */
#include "lib/commands/cart_commands.hpp"

#include "audio/engine/audio_engine.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "lib/commands/adapter.hpp"
#include "lib/commands/command_table.hpp"
#include "platform/paths.hpp"
#include "platform/text/utf8.hpp"

namespace zorvi::lib::commands {

// The folder comes from the platform lookup alone, so the engine goes unused. A failed lookup is
// passed on as this command's own error.
Result<std::string> get_sounds_dir(audio::AudioEngine &) {
    auto dir = platform::resolve_sounds_dir();
    if (!dir)
        return std::unexpected(dir.error());
    // A native path need not be valid UTF-8, but the answer is text. Bytes that do not decode are
    // replaced, so such a path may not lead back to the same folder.
    return platform::text::lossy_utf8(dir->native());
}

// The rows of the command set for this area (lib/commands/command_table.hpp).
constexpr CommandEntry kCartRows[] = {
    // Cart wall
    row("create_cart_bank", Sync, &adapt<+[](audio::AudioEngine &e, const BankNameArg &a) {
            return e.soundboard->create_bank(a.name);
        }>),
    row("delete_cart_bank", Sync, &adapt<+[](audio::AudioEngine &e, const BankIdArg &a) {
            return e.soundboard->delete_bank(a.bank_id);
        }>),
    row("delete_cart_pad", Sync, &adapt<+[](audio::AudioEngine &e, const PadIdArg &a) {
            return e.soundboard->delete_pad(a.pad_id);
        }>),
    row("get_soundboard_bank_pads", Sync, &adapt<+[](audio::AudioEngine &e, const BankIdArg &a) {
            return e.get_soundboard_bank_pads(a.bank_id);
        }>),
    row("get_soundboard_banks", Sync,
        &adapt<+[](audio::AudioEngine &e) { return e.soundboard->bank_list(); }>),
    row("get_sounds_dir", Sync, &adapt<&get_sounds_dir>),
    row("load_soundboard", Async, &adapt<+[](audio::AudioEngine &e, const ManifestPathArg &a) {
            return e.soundboard->load_manifest(a.manifest_path);
        }>),
    row("set_pad_fadein", Sync, &adapt<+[](audio::AudioEngine &e, const PadFadeArgs &a) {
            // Nothing is returned from the pad setters, so the caller gets no result telling
            // whether the pad id was known.
            e.soundboard->set_pad_fade_in(a.pad_id, a.ms);
        }>),
    row("set_pad_fadeout", Sync, &adapt<+[](audio::AudioEngine &e, const PadFadeArgs &a) {
            e.soundboard->set_pad_fade_out(a.pad_id, a.ms);
        }>),
    row("set_pad_loop", Sync, &adapt<+[](audio::AudioEngine &e, const PadLoopArgs &a) {
            e.soundboard->set_pad_loop(a.pad_id, a.looping);
        }>),
    row("set_pad_volume", Sync, &adapt<+[](audio::AudioEngine &e, const PadVolumeArgs &a) {
            e.soundboard->set_pad_volume(a.pad_id, a.value);
        }>),
    row("set_soundboard_volume", Sync,
        &adapt<+[](audio::AudioEngine &e, const GainArg &a) { e.soundboard->set_volume(a.gain); }>),
    row("stop_pad", Sync, &adapt<+[](audio::AudioEngine &e, const PadIdArg &a) {
            e.soundboard->stop_pad(a.pad_id);
        }>),
    row("switch_soundboard_bank", Sync, &adapt<+[](audio::AudioEngine &e, const BankIdArg &a) {
            return e.switch_soundboard_bank(a.bank_id);
        }>),
    row("trigger_pad", Sync, &adapt<+[](audio::AudioEngine &e, const PadIdArg &a) {
            e.soundboard->trigger_pad(a.pad_id);
        }>),
    // File work of the cart wall, on the blocking pool
    row("create_cart_pad", Async, &adapt<+[](audio::AudioEngine &e, const CartPadArg &a) {
            return e.soundboard->create_pad(a.pad);
        }>),
    row("update_cart_pad", Async, &adapt<+[](audio::AudioEngine &e, const CartPadArg &a) {
            return e.soundboard->update_pad(a.pad);
        }>),
};

// The span points at a constexpr array with static storage, so it stays valid for the whole run
// and needs no copy.
std::span<const CommandEntry> cart_rows() noexcept {
    return kCartRows;
}

} // namespace zorvi::lib::commands
