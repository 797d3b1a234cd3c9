#include "app/commands/cart_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "platform/paths.hpp"
#include "platform/text/utf8.hpp"
#include "studio/audio_engine.hpp"

namespace zorvi::app::commands {

Result<std::string> get_sounds_dir(studio::AudioEngine &) {
    auto dir = platform::resolve_sounds_dir();
    if (!dir)
        return std::unexpected(dir.error());
    return platform::text::lossy_utf8(dir->native());
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kCartRows[] = {
    // Cart wall
    row("create_cart_bank", Sync, &adapt<+[](studio::AudioEngine &e, const BankNameArg &a) {
            return e.soundboard->create_bank(a.name);
        }>),
    row("delete_cart_bank", Sync, &adapt<+[](studio::AudioEngine &e, const BankIdArg &a) {
            return e.soundboard->delete_bank(a.bank_id);
        }>),
    row("delete_cart_pad", Sync, &adapt<+[](studio::AudioEngine &e, const PadIdArg &a) {
            return e.soundboard->delete_pad(a.pad_id);
        }>),
    row("get_soundboard_bank_pads", Sync, &adapt<+[](studio::AudioEngine &e, const BankIdArg &a) {
            return e.get_soundboard_bank_pads(a.bank_id);
        }>),
    row("get_soundboard_banks", Sync,
        &adapt<+[](studio::AudioEngine &e) { return e.soundboard->bank_list(); }>),
    row("get_sounds_dir", Sync, &adapt<&get_sounds_dir>),
    row("load_soundboard", Async, &adapt<+[](studio::AudioEngine &e, const ManifestPathArg &a) {
            return e.soundboard->load_manifest(a.manifest_path);
        }>),
    row("set_pad_fadein", Sync, &adapt<+[](studio::AudioEngine &e, const PadFadeArgs &a) {
            e.soundboard->set_pad_fade_in(a.pad_id, a.ms);
        }>),
    row("set_pad_fadeout", Sync, &adapt<+[](studio::AudioEngine &e, const PadFadeArgs &a) {
            e.soundboard->set_pad_fade_out(a.pad_id, a.ms);
        }>),
    row("set_pad_loop", Sync, &adapt<+[](studio::AudioEngine &e, const PadLoopArgs &a) {
            e.soundboard->set_pad_loop(a.pad_id, a.looping);
        }>),
    row("set_pad_volume", Sync, &adapt<+[](studio::AudioEngine &e, const PadVolumeArgs &a) {
            e.soundboard->set_pad_volume(a.pad_id, a.value);
        }>),
    row("set_soundboard_volume", Sync, &adapt<+[](studio::AudioEngine &e, const GainArg &a) {
            e.soundboard->set_volume(a.gain);
        }>),
    row("stop_pad", Sync, &adapt<+[](studio::AudioEngine &e, const PadIdArg &a) {
            e.soundboard->stop_pad(a.pad_id);
        }>),
    row("switch_soundboard_bank", Sync, &adapt<+[](studio::AudioEngine &e, const BankIdArg &a) {
            return e.switch_soundboard_bank(a.bank_id);
        }>),
    row("trigger_pad", Sync, &adapt<+[](studio::AudioEngine &e, const PadIdArg &a) {
            e.soundboard->trigger_pad(a.pad_id);
        }>),
    // File work of the cart wall, on the blocking pool
    row("create_cart_pad", Async, &adapt<+[](studio::AudioEngine &e, const CartPadArg &a) {
            return e.soundboard->create_pad(a.pad);
        }>),
    row("update_cart_pad", Async, &adapt<+[](studio::AudioEngine &e, const CartPadArg &a) {
            return e.soundboard->update_pad(a.pad);
        }>),
};

std::span<const CommandEntry> cart_rows() noexcept {
    return kCartRows;
}

} // namespace zorvi::app::commands
