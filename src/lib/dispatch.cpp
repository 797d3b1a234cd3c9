#include "lib/dispatch.hpp"

#include "lib/commands/broadcast_commands.hpp"
#include "lib/commands/deck_commands.hpp"
#include "lib/commands/device_commands.hpp"
#include "lib/commands/library_commands.hpp"
#include "lib/commands/meter_commands.hpp"
#include "lib/commands/pfl_commands.hpp"
#include "lib/commands/playlist_commands.hpp"
#include "lib/commands/playout_log_commands.hpp"
#include "lib/commands/queue_commands.hpp"
#include "lib/commands/settings_commands.hpp"
#include "lib/frame.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

namespace zorvi::lib {
namespace {

constexpr Handler handler_for(std::string_view name) {
    using namespace commands;
    if (name == "get_settings")
        return &get_settings;
    if (name == "save_settings")
        return &save_settings;
    if (name == "get_meter")
        return &get_meter;
    if (name == "configure_broadcast")
        return &configure_broadcast;
    if (name == "get_broadcast_config")
        return &get_broadcast_config;
    if (name == "start_broadcast")
        return &start_broadcast;
    if (name == "stop_broadcast")
        return &stop_broadcast;
    if (name == "start_broadcast_output")
        return &start_broadcast_output;
    if (name == "stop_broadcast_output")
        return &stop_broadcast_output;
    if (name == "get_broadcast_status")
        return &get_broadcast_status;
    if (name == "save_broadcast_profile")
        return &save_broadcast_profile;
    if (name == "load_broadcast_profile")
        return &load_broadcast_profile;
    if (name == "list_broadcast_profiles")
        return &list_broadcast_profiles;
    if (name == "delete_broadcast_profile")
        return &delete_broadcast_profile;
    if (name == "broadcast_update_now_playing")
        return &broadcast_update_now_playing;
    if (name == "queue_push")
        return &queue_push;
    if (name == "queue_push_urgent")
        return &queue_push_urgent;
    if (name == "queue_remove")
        return &queue_remove;
    if (name == "queue_reorder")
        return &queue_reorder;
    if (name == "queue_clear")
        return &queue_clear;
    if (name == "queue_peek_next")
        return &queue_peek_next;
    if (name == "queue_load_next")
        return &queue_load_next;
    if (name == "queue_snapshot")
        return &queue_snapshot;
    if (name == "get_automation_log")
        return &get_automation_log;
    if (name == "clear_automation_log")
        return &clear_automation_log;
    if (name == "append_automation_log")
        return &append_automation_log;
    if (name == "append_playout_log")
        return &append_playout_log;
    if (name == "get_playout_log")
        return &get_playout_log;
    if (name == "clear_playout_log")
        return &clear_playout_log;
    if (name == "export_playout_log_csv")
        return &export_playout_log_csv;
    if (name == "get_playout_log_range")
        return &get_playout_log_range;
    if (name == "get_gapless_config")
        return &get_gapless_config;
    if (name == "set_gapless_config")
        return &set_gapless_config;
    if (name == "get_audio_performance_metrics")
        return &get_audio_performance_metrics;
    if (name == "load_track")
        return &load_track;
    if (name == "play_deck")
        return &play_deck;
    if (name == "pause_deck")
        return &pause_deck;
    if (name == "stop_deck")
        return &stop_deck;
    if (name == "seek_deck")
        return &seek_deck;
    if (name == "unload_deck")
        return &unload_deck;
    if (name == "set_master_volume")
        return &set_master_volume;
    if (name == "set_deck_volume")
        return &set_deck_volume;
    if (name == "set_crossfader")
        return &set_crossfader;
    if (name == "preview_segue")
        return &preview_segue;
    if (name == "list_audio_devices")
        return &list_audio_devices;
    if (name == "list_input_devices")
        return &list_input_devices;
    if (name == "select_output_device")
        return &select_output_device;
    if (name == "set_mon_device")
        return &set_mon_device;
    if (name == "set_mon_enabled")
        return &set_mon_enabled;
    if (name == "set_pfl")
        return &set_pfl;
    if (name == "scan_folder")
        return &scan_folder;
    if (name == "scan_paths")
        return &scan_paths;
    if (name == "get_library_tracks")
        return &get_library_tracks;
    if (name == "search_library")
        return &search_library;
    if (name == "get_track_by_path")
        return &get_track_by_path;
    if (name == "delete_track_from_library")
        return &delete_track_from_library;
    if (name == "relocate_library_track")
        return &relocate_library_track;
    if (name == "get_missing_library_tracks")
        return &get_missing_library_tracks;
    if (name == "relocate_library_folder")
        return &relocate_library_folder;
    if (name == "set_library_track_waveform")
        return &set_library_track_waveform;
    if (name == "update_library_track")
        return &update_library_track;
    if (name == "bulk_update_library_tracks")
        return &bulk_update_library_tracks;
    if (name == "get_library_stats")
        return &get_library_stats;
    if (name == "get_library_genres")
        return &get_library_genres;
    if (name == "tag_audio_file")
        return &tag_audio_file;
    if (name == "get_cover_art")
        return &get_cover_art;
    if (name == "get_file_metadata")
        return &get_file_metadata;
    if (name == "cache_playlist_track_cover_art")
        return &cache_playlist_track_cover_art;
    if (name == "list_playlists")
        return &list_playlists;
    if (name == "get_playlist")
        return &get_playlist;
    if (name == "create_playlist")
        return &create_playlist;
    if (name == "delete_playlist")
        return &delete_playlist;
    if (name == "update_playlist_meta")
        return &update_playlist_meta;
    if (name == "set_playlist_mode")
        return &set_playlist_mode;
    if (name == "set_playlist_loop_mode")
        return &set_playlist_loop_mode;
    if (name == "set_playlist_scope")
        return &set_playlist_scope;
    if (name == "add_tracks_to_playlist")
        return &add_tracks_to_playlist;
    if (name == "reorder_playlist_tracks")
        return &reorder_playlist_tracks;
    if (name == "remove_track_from_playlist")
        return &remove_track_from_playlist;
    if (name == "set_entry_crossfade")
        return &set_entry_crossfade;
    if (name == "set_standby_source")
        return &set_standby_source;
    if (name == "clear_standby_source")
        return &clear_standby_source;
    if (name == "get_standby_source")
        return &get_standby_source;
    if (name == "playlist_next")
        return &playlist_next;
    if (name == "playlist_prev")
        return &playlist_prev;
    if (name == "playlist_seek_to")
        return &playlist_seek_to;
    if (name == "unload_playlist_from_deck")
        return &unload_playlist_from_deck;
    if (name == "load_playlist_to_deck")
        return &load_playlist_to_deck;
    if (name == "get_active_playlist_state")
        return &get_active_playlist_state;
    if (name == "generate_waveform")
        return &generate_waveform;
    return nullptr;
}

struct Row {
    std::string_view name;
    bool async;
};

constexpr Row kRows[] = {
#include "lib/command_names.inc"
};
constexpr std::size_t kCount = std::size(kRows);
static_assert(kCount == 179);

constexpr std::size_t kMinLen = 7;
constexpr std::size_t kMaxLen = 32;

constexpr auto make_entries() {
    std::array<CommandEntry, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i)
        out[i] = CommandEntry{kRows[i].name, kRows[i].async, handler_for(kRows[i].name)};
    return out;
}
constexpr auto kEntries = make_entries();

// kFirst[len] .. kFirst[len + 1]: the entries of that length (the table is sorted by length).
constexpr auto make_length_index() {
    std::array<std::size_t, kMaxLen + 2> first{};
    for (std::size_t len = 0; len <= kMaxLen + 1; ++len) {
        std::size_t i = 0;
        while (i < kCount && kRows[i].name.size() < len)
            ++i;
        first[len] = i;
    }
    return first;
}
constexpr auto kFirst = make_length_index();

// Each name's first and last eight bytes (four for the one 7-byte name), read little-endian:
// with them a lookup is two word compares per candidate, plus a compare of the middle bytes
// only for names longer than 16 bytes.
constexpr std::uint64_t word_at(std::string_view s, std::size_t at, std::size_t width) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < width; ++i)
        w |= std::uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return w;
}
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t word_width(std::size_t len) {
    return len >= 8 ? 8 : 4;
}

struct Words {
    std::uint64_t head;
    std::uint64_t tail;
};
constexpr auto make_words() {
    std::array<Words, kCount> out{};
    for (std::size_t i = 0; i < kCount; ++i) {
        std::string_view n = kRows[i].name;
        std::size_t w = word_width(n.size());
        out[i] = Words{word_at(n, 0, w), word_at(n, n.size() - w, w)};
    }
    return out;
}
constexpr auto kWords = make_words();

inline std::uint64_t load_word(const char *p, std::size_t width) noexcept {
    if (width == 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    }
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

constexpr bool sorted_by_length() {
    for (std::size_t i = 1; i < kCount; ++i)
        if (kRows[i - 1].name.size() > kRows[i].name.size())
            return false;
    return true;
}
static_assert(sorted_by_length());
static_assert(kRows[0].name.size() >= kMinLen && kRows[kCount - 1].name.size() <= kMaxLen);

void not_implemented(CommandContext &, Invocation &inv) {
    inv.responder.reject(fmt::format("Command {} is not implemented yet", inv.name));
}

} // namespace

const CommandEntry *find_command(std::string_view name) noexcept {
    std::size_t len = name.size();
    if (len < kMinLen || len > kMaxLen)
        return nullptr;
    std::size_t width = word_width(len);
    std::uint64_t head = load_word(name.data(), width);
    std::uint64_t tail = load_word(name.data() + len - width, width);
    for (std::size_t i = kFirst[len]; i < kFirst[len + 1]; ++i) {
        if (kWords[i].head != head || kWords[i].tail != tail)
            continue;
        if (len <= 16 || std::memcmp(kEntries[i].name.data() + 8, name.data() + 8, len - 16) == 0)
            return &kEntries[i];
    }
    return nullptr;
}

std::span<const CommandEntry> command_set() noexcept {
    return kEntries;
}

bool dispatch_command(CommandContext &ctx, Invocation &inv) {
    const CommandEntry *entry = find_command(inv.name);
    if (!entry)
        return false;
    Handler handler = entry->handler ? entry->handler : &not_implemented;
    if (!entry->async) {
        handler(ctx, inv);
        return true;
    }
    auto moved = std::make_shared<Invocation>(std::move(inv));
    ctx.post_blocking([&ctx, handler, moved] { handler(ctx, *moved); });
    return true;
}

audio::AudioEngine *engine_of(CommandContext &ctx, Invocation &inv) {
    if (!ctx.engine) {
        inv.responder.reject(state_not_managed_text(inv.name));
        return nullptr;
    }
    return ctx.engine.get();
}

void respond_null(Invocation &inv) {
    inv.responder.resolve("null");
}

void respond_body(Invocation &inv, Result<std::string> body) {
    if (body)
        inv.responder.resolve(std::move(*body));
    else
        inv.responder.reject(fmt::format("JSON error: {}", body.error().text()));
}

void respond_error(Invocation &inv, std::string_view text) {
    inv.responder.reject(text);
}

} // namespace zorvi::lib
