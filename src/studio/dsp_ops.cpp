/*
 * Edits, reports, stores and restores the master effect chain and one chain per input slot,
 * through helpers that take a shared chain and its settings key. Every use of a chain happens
 * under its mutex, and edits that are stored release it first, because storing locks it again to
 * read the chain. Storing takes store_mutex before the chain's mutex, and that order must be kept.
 * Bypass changes, load_dsp_config and set_mic_dsp_active touch only the live chain and start no
 * store themselves. Restoring at start-up and flushing at close walk the same set of chains and
 * keys.
 */
#include "studio/dsp_ops.hpp"

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_presets.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "records/dsp_chain_config.hpp"
#include "studio/audio_engine.hpp"

#include <fmt/format.h>

#include <mutex>

namespace zorvi::studio {
using audio::DspProcessor;
using audio::mic_dsp_preset_text;

namespace {

constexpr std::string_view kDspOpsLog = "app_lib::audio::engine";
// Every chain processes the internal stereo bus.
constexpr uint8_t kChainChannels = 2;

// A slot out of range means slot 0. slot_key applies the same rule, and the two must stay in step
// or a chain would be stored under another slot's key.
SharedDspChain &slot_chain(AudioEngine &engine, size_t slot) {
    return *engine.inputs[slot < kInputSlots ? slot : 0]->dsp;
}

std::string_view slot_key(size_t slot) {
    return db::keys::kDspMic[slot < kInputSlots ? slot : 0];
}

// The chain's stored form, read under its lock.
Result<std::string> stored_form(SharedDspChain &shared) {
    records::DspChainConfig config;
    {
        // Only the copy is made under the lock; the JSON is built afterwards, so other users of
        // the chain wait less.
        std::lock_guard lock(shared.mutex);
        config = shared.chain.to_config();
    }
    return records::dsp_chain_config_json(config);
}

Result<void> set_bypass_on(SharedDspChain &shared, uint64_t index, bool bypassed) {
    std::lock_guard lock(shared.mutex);
    return shared.chain.set_bypassed(index, bypassed);
}

// Both values are read under one lock, so they describe the same state of the chain.
ChainBypass bypass_of(SharedDspChain &shared) {
    std::lock_guard lock(shared.mutex);
    return ChainBypass{shared.chain.enabled(), shared.chain.bypass_flags()};
}

void persist_chain(AudioEngine &engine, SharedDspChain &shared, std::string_view key) {
    const db::StationStore &store = *engine.station_store;
    if (!store.is_open())
        return;
    // Held from reading the chain to submitting its text. Otherwise, of two edits at once, the one
    // that read the older state could submit last and leave it stored.
    std::lock_guard order(shared.store_mutex);
    // A chain that cannot be turned into text submits nothing, so the value stored before stays.
    auto text = stored_form(shared);
    if (!text)
        return;
    (void)store.submit_setting(key, std::move(*text));
}

Result<void> set_param_on(SharedDspChain &shared, uint64_t index, const std::string &key,
                          float value) {
    std::lock_guard lock(shared.mutex);
    return shared.chain.set_param(index, key, value);
}

void restore_chain(AudioEngine &engine, const db::StationStore &store, SharedDspChain &shared,
                   std::string_view key, bool master) {
    auto text = store.read_setting(key);
    // Covers both a failed read and a key with nothing stored; the chain is then left as it is, as
    // it is for text that does not parse.
    if (!text || !*text)
        return;
    auto config = records::parse_json_dsp_chain_config(**text);
    if (!config)
        return;
    const uint32_t rate = engine.sample_rate->load();
    Result<void> applied;
    {
        std::lock_guard lock(shared.mutex);
        // The result is kept rather than returned on, because a partly applied chain must still be
        // prepared for the current rate. Both steps share one lock, so nobody can use the chain
        // between them.
        applied = shared.chain.apply_config(*config, *engine.dsp_registry);
        shared.chain.prepare(rate, kChainChannels);
    }
    // The branches differ only in their log text; "loaded" follows even after a partial warning.
    if (master) {
        if (!applied)
            log::warn(kDspOpsLog, "[restore] Master DSP chain (partial): {}",
                      applied.error().message);
        log::info(kDspOpsLog, "[restore] Master DSP chain loaded");
    } else {
        if (!applied)
            log::warn(kDspOpsLog, "[restore] Mic DSP {} (partial): {}", key,
                      applied.error().message);
        log::info(kDspOpsLog, "[restore] Mic DSP {} loaded", key);
    }
}

// Unlike persist_chain, this reports whether the write succeeded.
bool flush_chain(const db::StationStore &store, SharedDspChain &shared, std::string_view key) {
    // The same lock as in persist_chain, so a store running at the same time falls wholly before
    // or wholly after this read and write.
    std::lock_guard order(shared.store_mutex);
    auto text = stored_form(shared);
    if (!text)
        return true; // skipped; the flush goes on
    return store.write_setting(key, *text).has_value();
}

} // namespace

// ---- master chain ----

Result<void> dsp_set_param(AudioEngine &engine, uint64_t index, const std::string &key,
                           float value) {
    auto set = set_param_on(*engine.master_chain, index, key, value);
    // A refused parameter changes nothing worth storing, so only a success is persisted; the
    // chain's answer is returned either way.
    if (set)
        persist_master_dsp(engine);
    return set;
}

Result<void> add_dsp_processor(AudioEngine &engine, std::string_view id) {
    // Created and checked before the lock, so an unknown id leaves the chain untouched.
    std::unique_ptr<DspProcessor> processor = engine.dsp_registry->create(id);
    if (!processor)
        return fail(fmt::format("DSP effect '{}' not found in registry", id));
    {
        std::lock_guard lock(engine.master_chain->mutex);
        engine.master_chain->chain.add_processor(std::move(processor));
    }
    persist_master_dsp(engine);
    return {};
}

void dsp_move_processor(AudioEngine &engine, uint64_t from, uint64_t to) {
    bool moved;
    {
        std::lock_guard lock(engine.master_chain->mutex);
        moved = engine.master_chain->chain.move_processor(from, to);
    }
    // The lock's scope has ended here, as persist_master_dsp needs it; a move the chain did not
    // make is not stored.
    if (moved)
        persist_master_dsp(engine);
}

void dsp_remove_processor(AudioEngine &engine, uint64_t index) {
    {
        std::lock_guard lock(engine.master_chain->mutex);
        engine.master_chain->chain.remove_processor(index);
    }
    // The removal gives no answer that is looked at here, so every call is followed by a store.
    persist_master_dsp(engine);
}

Result<std::string> load_dsp_config(AudioEngine &engine, std::string_view json) {
    auto config = records::parse_json_dsp_chain_config(json);
    if (!config)
        return fail(fmt::format("DSP config parse error: {}", config.error().message));
    Result<void> applied;
    {
        std::lock_guard lock(engine.master_chain->mutex);
        applied = engine.master_chain->chain.apply_config(*config, *engine.dsp_registry);
    }
    // Text that does not parse is an error, but a configuration that applies incompletely is a
    // success carrying the message. An empty string therefore means that everything was applied,
    // and callers must look at the text as well as the result.
    return applied ? std::string() : applied.error().message;
}

Result<std::string> save_dsp_config(AudioEngine &engine) {
    records::DspChainConfig config;
    {
        std::lock_guard lock(engine.master_chain->mutex);
        // As in stored_form, the lock covers only the copy and the text is built after it.
        config = engine.master_chain->chain.to_config();
    }
    return records::dsp_chain_config_pretty_json(config);
}

void set_dsp_enabled(AudioEngine &engine, bool enabled) {
    {
        std::lock_guard lock(engine.master_chain->mutex);
        engine.master_chain->chain.set_enabled(enabled);
    }
    persist_master_dsp(engine);
}

bool get_dsp_enabled(AudioEngine &engine) {
    std::lock_guard lock(engine.master_chain->mutex);
    return engine.master_chain->chain.enabled();
}

DspChainSnapshot get_dsp_snapshot(AudioEngine &engine) {
    std::lock_guard lock(engine.master_chain->mutex);
    return engine.master_chain->chain.snapshot();
}

// An index the chain refuses comes back as its error.
Result<void> set_dsp_bypass(AudioEngine &engine, uint64_t index, bool bypassed) {
    return set_bypass_on(*engine.master_chain, index, bypassed);
}

ChainBypass get_dsp_bypass(AudioEngine &engine) {
    return bypass_of(*engine.master_chain);
}

// ---- input-slot chains ----

Result<void> mic_dsp_set_param(AudioEngine &engine, size_t slot, uint64_t index,
                               const std::string &key, float value) {
    auto set = set_param_on(slot_chain(engine, slot), index, key, value);
    if (set)
        persist_mic_dsp(engine, slot);
    return set;
}

Result<void> add_mic_dsp_processor(AudioEngine &engine, size_t slot, std::string_view id) {
    const uint32_t rate = engine.sample_rate->load();
    std::unique_ptr<DspProcessor> processor = engine.dsp_registry->create(id);
    if (!processor)
        return fail(fmt::format("Unknown DSP processor: {}", id));
    // Prepared before it joins the chain, so whoever takes the lock next finds it ready, and the
    // preparation does not hold the lock.
    processor->prepare(rate, kChainChannels);
    SharedDspChain &shared = slot_chain(engine, slot);
    {
        std::lock_guard lock(shared.mutex);
        shared.chain.add_processor(std::move(processor));
    }
    persist_mic_dsp(engine, slot);
    return {};
}

void mic_dsp_move_processor(AudioEngine &engine, size_t slot, uint64_t from, uint64_t to) {
    SharedDspChain &shared = slot_chain(engine, slot);
    bool exchanged;
    {
        std::lock_guard lock(shared.mutex);
        // Reorders through exchange_processors, not the move_processor used for the master chain;
        // here too only a true answer leads to a store.
        exchanged = shared.chain.exchange_processors(from, to);
    }
    if (exchanged)
        persist_mic_dsp(engine, slot);
}

void mic_dsp_remove_processor(AudioEngine &engine, size_t slot, uint64_t index) {
    SharedDspChain &shared = slot_chain(engine, slot);
    {
        std::lock_guard lock(shared.mutex);
        shared.chain.remove_processor(index);
    }
    persist_mic_dsp(engine, slot);
}

// The preset is looked up and parsed before the lock is taken, so an unknown name or bad text
// leaves the slot's chain as it was.
Result<void> load_mic_dsp_preset(AudioEngine &engine, size_t slot, std::string_view name) {
    auto text = mic_dsp_preset_text(name);
    if (!text)
        return fail(fmt::format("Unknown preset: {}", name));
    auto config = records::parse_json_dsp_chain_config(*text);
    if (!config)
        return fail(fmt::format("Preset JSON error: {}", config.error().message));
    const uint32_t rate = engine.sample_rate->load();
    SharedDspChain &shared = slot_chain(engine, slot);
    {
        std::lock_guard lock(shared.mutex);
        auto applied = shared.chain.apply_config(*config, *engine.dsp_registry);
        if (!applied)
            return applied;
        // Done under the same lock as the apply, so the new processors cannot be used before they
        // are prepared.
        shared.chain.prepare(rate, kChainChannels);
    }
    persist_mic_dsp(engine, slot);
    return {};
}

DspChainSnapshot get_mic_dsp_snapshot(AudioEngine &engine, size_t slot) {
    SharedDspChain &shared = slot_chain(engine, slot);
    std::lock_guard lock(shared.mutex);
    return shared.chain.snapshot();
}

bool get_mic_dsp_enabled(AudioEngine &engine, size_t slot) {
    SharedDspChain &shared = slot_chain(engine, slot);
    std::lock_guard lock(shared.mutex);
    // An enabled chain without processors counts as off, unlike get_dsp_enabled, which reports the
    // master's flag alone.
    return shared.chain.enabled() && !shared.chain.empty();
}

Result<void> set_mic_dsp_bypass(AudioEngine &engine, size_t slot, uint64_t index, bool bypassed) {
    return set_bypass_on(slot_chain(engine, slot), index, bypassed);
}

// Switches the chain's flag and keeps its processors, whereas set_mic_dsp_enabled(false) throws
// them away.
void set_mic_dsp_active(AudioEngine &engine, size_t slot, bool active) {
    SharedDspChain &shared = slot_chain(engine, slot);
    std::lock_guard lock(shared.mutex);
    shared.chain.set_enabled(active);
}

ChainBypass get_mic_dsp_bypass(AudioEngine &engine, size_t slot) {
    return bypass_of(slot_chain(engine, slot));
}

void set_mic_dsp_enabled(AudioEngine &engine, size_t slot, bool enabled) {
    // Only switching off does anything: it empties the chain and stores the empty form. Processors
    // come back through a preset or add_mic_dsp_processor, not through passing true.
    if (enabled)
        return;
    SharedDspChain &shared = slot_chain(engine, slot);
    {
        std::lock_guard lock(shared.mutex);
        shared.chain.clear();
    }
    persist_mic_dsp(engine, slot);
}

// ---- storing ----

void persist_master_dsp(AudioEngine &engine) {
    persist_chain(engine, *engine.master_chain, db::keys::kDspMaster);
}

// An out-of-range slot stores slot 0's chain under slot 0's key, since both lookups fall back
// alike.
void persist_mic_dsp(AudioEngine &engine, size_t slot) {
    persist_chain(engine, slot_chain(engine, slot), slot_key(slot));
}

// ---- start-up and close ----

void restore_dsp_chains(AudioEngine &engine, const db::StationStore &store) {
    // The engine's sample rate, effect registry and inputs must exist by now, as each restore
    // reads them. A chain that cannot be restored does not stop the others.
    restore_chain(engine, store, *engine.master_chain, db::keys::kDspMaster, true);
    for (size_t slot = 0; slot < kInputSlots; ++slot)
        restore_chain(engine, store, slot_chain(engine, slot), slot_key(slot), false);
}

bool flush_dsp_chains(AudioEngine &engine, const db::StationStore &store) {
    bool stored = flush_chain(store, *engine.master_chain, db::keys::kDspMaster);
    // The flush stands to the left of && so that it runs for every slot; the other way round, one
    // failed write would skip all the slots after it.
    for (size_t slot = 0; slot < kInputSlots; ++slot)
        stored = flush_chain(store, slot_chain(engine, slot), slot_key(slot)) && stored;
    return stored;
}

} // namespace zorvi::studio
