#pragma once
// The operator's play queue: slots in play order, head first. The engine's queue slot mutex is
// the queue's lock; it is held only for the change itself, never while another lock is taken.
#include "audio/engine/audio_engine.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "records/queue_slot.hpp"

#include <cstddef>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvi::audio {

struct BroadcastQueueSlot {
    std::deque<records::QueueSlot> slots;
};

using QueueHolder = SharedSlot<BroadcastQueueSlot>;

inline constexpr std::string_view kSlotIdFailed = "Failed to create slot id: {}";

// Appends a normal slot with a fresh id; without an id nothing changes.
Result<void> queue_append(QueueHolder &queue, records::PlaylistEntry entry);
// Inserts an urgent slot right after the leading run of urgent slots.
Result<void> queue_insert_urgent(QueueHolder &queue, records::PlaylistEntry entry);
// Replaces every slot; an empty slot id gets a fresh one (a slot that cannot get one is dropped).
void queue_replace_all(QueueHolder &queue, std::vector<records::QueueSlot> slots);
bool queue_remove(QueueHolder &queue, std::size_t index);
// `to` indexes the queue without the moved slot.
bool queue_move_slot(QueueHolder &queue, std::size_t from, std::size_t to);
std::vector<records::QueueSlot> queue_snapshot(const QueueHolder &queue);
std::optional<records::PlaylistEntry> queue_peek_next(const QueueHolder &queue);
std::optional<records::QueueSlot> queue_take_head(QueueHolder &queue);

// "queue-changed" with the whole queue, when a handle is attached; a failed emit is dropped.
void emit_queue_changed(AudioEngine &engine);
// The whole queue into `broadcast_queue`, when the station database is open.
void persist_queue(AudioEngine &engine);

Result<void> queue_push(AudioEngine &engine, records::PlaylistEntry entry);
Result<void> queue_push_urgent(AudioEngine &engine, records::PlaylistEntry entry);
void queue_clear(AudioEngine &engine);
// Takes the head, announces the change and loads the head's file paused; no table write.
void queue_load_next(AudioEngine &engine, std::string_view deck);

} // namespace zorvi::audio
