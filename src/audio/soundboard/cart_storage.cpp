// The wall's rows in the station database: the default bank, the start-up restore, and the
// pad and bank operations that change rows and memory together.
#include "audio/soundboard/cart_storage.hpp"

#include "audio/soundboard/soundboard.hpp"
#include "db/cart_tables.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/ids.hpp"
#include "platform/log.hpp"
#include "platform/text/utf8.hpp"
#include "platform/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace zorvi::audio {

std::vector<records::DbCartPad> default_cart_rows(const std::filesystem::path &sounds_dir) {
    std::vector<records::DbCartPad> rows;
    rows.reserve(DEFAULT_CART_PADS.size());
    int64_t order = 0;
    for (const auto &d : DEFAULT_CART_PADS) {
        records::DbCartPad p;
        p.id = d.id;
        p.bank_id = kDefaultBankId;
        p.title = d.title;
        p.file_path = platform::text::lossy_utf8((sounds_dir / d.file).native());
        p.duration_secs = d.duration_secs;
        p.color_hex = d.color_hex;
        p.keyboard_shortcut = d.keyboard_shortcut;
        p.gain = 1.0;
        p.sort_order = order++;
        rows.push_back(std::move(p));
    }
    return rows;
}

bool cart_needs_seeding(const db::StationDb &db) {
    auto version = db.setting_get(db::keys::kCartwallVersion);
    if (!version || !*version || **version != kCartwallVersionValue)
        return true;
    // The bank row itself must be there too: a bank deleted without the cascade leaves its
    // pad rows behind, and the wall would come up without a default bank.
    const auto banks = db::cart_bank_list(db);
    if (std::none_of(banks.begin(), banks.end(),
                     [](const auto &b) { return b.id == kDefaultBankId; }))
        return true;
    for (const auto &pad : db::cart_pad_list(db, kDefaultBankId)) {
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::path(pad.file_path), ec))
            return false;
    }
    return true;
}

Result<void> seed_default_bank(const db::StationDb &db, const std::filesystem::path &sounds_dir) {
    const auto rows = default_cart_rows(sounds_dir);
    auto done = db.transaction("cart_seed_default_bank", [&](db::Connection &conn) -> Result<void> {
        if (auto b =
                db::cart_bank_insert_in(conn, db::DbCartBank{std::string(kDefaultBankId),
                                                             std::string(kDefaultBankName), 0});
            !b)
            return b;
        // The bank row's replacement took its pads by cascade; these are what is left over
        // when the cascade is off.
        const std::array bank{db::Param::text(kDefaultBankId)};
        if (auto d = conn.execute("DELETE FROM cart_pads WHERE bank_id=?1", bank); !d)
            return std::unexpected(d.error());
        for (const auto &row : rows)
            if (auto r = db::cart_pad_insert_in(conn, row); !r)
                return r;
        const std::array setting{db::Param::text(db::keys::kCartwallVersion),
                                 db::Param::text(kCartwallVersionValue)};
        if (auto s = conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                  setting);
            !s)
            return std::unexpected(s.error());
        return {};
    });
    if (done)
        log::info(kSoundboardLog, "[soundboard] Seeded default bank with {} pads into DB",
                  rows.size());
    return done;
}

void Soundboard::restore_from_db(const db::StationDb &db, const std::filesystem::path &sounds_dir) {
    if (cart_needs_seeding(db))
        (void)seed_default_bank(db, sounds_dir); // logged by the database layer
    const uint32_t rate = sample_rate.load();
    std::vector<records::CartPadState> pads;
    std::vector<records::CartBankSummary> banks;
    {
        // Held through the decoding: a trigger arriving now waits for the restored wall.
        std::lock_guard lock(index_);
        reset_slots_locked();
        std::vector<std::pair<db::DbCartBank, std::vector<records::DbCartPad>>> wall;
        std::vector<const std::string *> files;
        for (auto &bank : db::cart_bank_list(db)) {
            auto rows = db::cart_pad_list(db, bank.id);
            wall.emplace_back(std::move(bank), std::move(rows));
            for (const auto &row : wall.back().second)
                if (files.size() < MAX_PADS)
                    files.push_back(&row.file_path);
        }
        // The files are decoded side by side (the start-up waits for the wall), then installed
        // in wall order below.
        std::vector<std::optional<Result<Decoded>>> decoded(files.size());
        std::atomic<size_t> next{0};
        auto decode_some = [&] {
            for (size_t k; (k = next.fetch_add(1)) < files.size();)
                decoded[k].emplace(decode_pad(*files[k], rate));
        };
        const size_t helpers = std::min<size_t>(
            files.size() / 2, std::max(1u, std::thread::hardware_concurrency()) - 1);
        std::vector<std::thread> pool;
        for (size_t h = 0; h < helpers; ++h) {
            auto t = platform::try_spawn_named("cart-restore", decode_some);
            if (!t)
                break; // the threads that did start and this one decode the rest
            pool.push_back(std::move(*t));
        }
        decode_some();
        for (auto &t : pool)
            t.join();

        size_t i = 0;
        for (const auto &[bank, rows] : wall) {
            banks.push_back(records::CartBankSummary{bank.id, bank.name, rows.size()});
            for (const auto &row : rows) {
                if (i >= MAX_PADS) {
                    log::warn(kSoundboardLog,
                              "[soundboard] DB has >MAX_PADS ({}) pads, truncating.", MAX_PADS);
                    break;
                }
                bool loaded = false;
                // Empty only when a decoding thread ended on an exception (logged there).
                Result<Decoded> audio =
                    decoded[i] ? std::move(*decoded[i]) : Result<Decoded>(fail("decoding stopped"));
                if (!audio) {
                    log::error(kSoundboardLog, "[soundboard] Failed to load '{}': {}",
                               row.file_path, audio.error().text());
                } else if (audio->duration_secs > kMaxCartSecs) {
                    log::warn(kSoundboardLog,
                              "[soundboard] skipping cart '{}': duration {:.1f}s exceeds max "
                              "allowed {:.0f}s",
                              row.file_path, audio->duration_secs, kMaxCartSecs);
                } else {
                    fill_slot(*slots_[i], *audio, row.is_loop, clamp_pad_gain(row.gain));
                    loaded = true;
                }
                // A pad that failed keeps its slot, so the next one sits where it always did.
                pad_index_.insert_or_assign(row.id, i);
                records::CartPadState s{row.id,
                                        row.title,
                                        row.duration_secs,
                                        row.keyboard_shortcut,
                                        row.is_loop,
                                        loaded,
                                        row.bank_id,
                                        row.color_hex,
                                        row.category,
                                        static_cast<uint32_t>(row.fade_in_ms),
                                        static_cast<uint32_t>(row.fade_out_ms)};
                pads.push_back(std::move(s));
                ++i;
            }
        }
        replace_lists(std::move(pads), std::move(banks));
    }
    std::lock_guard lock(db_);
    db_handle_ = db;
}

namespace {

std::unexpected<Error> cart_storage_not_ready() {
    return fail(std::string(db::kDatabaseNotReady));
}

} // namespace

Result<records::CartPadState> Soundboard::store_loaded_pad(const records::DbCartPad &row,
                                                           bool update) {
    std::optional<db::StationDb> handle;
    {
        std::lock_guard lock(db_);
        handle = db_handle_;
    }
    if (!handle)
        return cart_storage_not_ready();
    // The stored pad, to go back to when the new row cannot be written.
    auto previous = db::cart_pad_get(*handle, row.id);
    if (!previous)
        return std::unexpected(previous.error());
    // The old pad keeps playing until the new audio passed every check; the decoding holds
    // no lock that a command waits on.
    auto state = load_pad_audio(row);
    if (!state)
        return state;
    Result<void> stored;
    if (!update) {
        stored = db::cart_pad_insert(*handle, row);
    } else if (auto changed = db::cart_pad_update(*handle, row); !changed) {
        stored = std::unexpected(changed.error());
    } else if (!*changed) {
        // A pad without a row (one a manifest brought) keeps its new audio, as before.
        return fail(fmt::format("Pad '{}' not found in DB", row.id));
    }
    if (stored)
        return state;
    // Not stored: the wall goes back to what its rows hold.
    if (*previous)
        (void)load_pad_audio(**previous);
    else
        unload_pad(row.id);
    return std::unexpected(stored.error());
}

Result<records::CartPadState> Soundboard::create_pad(const records::DbCartPad &pad) {
    return store_loaded_pad(records::clone_cart_pad_row(pad), false);
}

Result<records::CartPadState> Soundboard::update_pad(const records::DbCartPad &pad) {
    return store_loaded_pad(records::clone_cart_pad_row(pad), true);
}

Result<bool> Soundboard::delete_pad(std::string_view id) {
    Result<bool> deleted = false;
    {
        std::lock_guard lock(db_);
        if (!db_handle_)
            return cart_storage_not_ready();
        deleted = db::cart_pad_delete(*db_handle_, id);
        if (!deleted)
            return deleted;
    }
    // A pad without a row (from a manifest) leaves memory all the same.
    unload_pad(id);
    return *deleted;
}

Result<std::string> Soundboard::create_bank(std::string_view name) {
    std::lock_guard lock(db_);
    if (!db_handle_)
        return cart_storage_not_ready();
    auto id = platform::new_uuid_v4();
    if (!id) {
        log::error(kSoundboardLog, "[soundboard] Cannot make a bank id: {}", id.error().text());
        return std::unexpected(id.error());
    }
    const db::DbCartBank bank{*id, std::string(name), db::cart_bank_count(*db_handle_)};
    if (auto stored = db::cart_bank_insert(*db_handle_, bank); !stored)
        return std::unexpected(stored.error());
    std::lock_guard banks(banks_);
    bank_summaries_.push_back(records::CartBankSummary{*id, std::string(name), 0});
    return *id;
}

Result<bool> Soundboard::delete_bank(std::string_view bank_id) {
    std::lock_guard lock(db_);
    if (!db_handle_)
        return cart_storage_not_ready();
    auto deleted = db::cart_bank_delete(*db_handle_, bank_id);
    if (!deleted)
        return deleted;
    std::vector<std::string> ids;
    {
        std::lock_guard states(states_);
        for (const auto &s : pad_states_)
            if (s.bank_id == bank_id)
                ids.push_back(s.id);
    }
    for (const auto &id : ids)
        unload_pad(id);
    {
        std::lock_guard banks(banks_);
        std::erase_if(bank_summaries_, [&](const auto &b) { return b.id == bank_id; });
    }
    {
        std::lock_guard states(states_);
        std::erase_if(pad_states_, [&](const auto &s) { return s.bank_id == bank_id; });
    }
    return *deleted;
}

} // namespace zorvi::audio
