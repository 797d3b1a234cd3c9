/*
 * Keeps the play queue in a deque behind the holder's mutex, in two layers. The functions on a
 * QueueHolder change or copy the deque under the lock; those on the engine call them, then emit
 * the new content and, for pushes and clears, save it to the station store. Both follow-up steps
 * take their own snapshot, so they must run after the queue mutex is released.
 */
#include "audio/engine/play_queue.hpp"

#include "audio/engine/app_handle.hpp"
#include "platform/ids.hpp"
#include "platform/log.hpp"
#include "records/json/writer.hpp"
#include "records/queue_rows.hpp"

#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <utility>

namespace zorvi::audio {
namespace {

using records::QueuePriority;
using records::QueueSlot;

// The queue's content, created on first use; the caller holds the lock.
std::deque<QueueSlot> &slots_of(QueueHolder &queue) {
    // Changing operations create the content here; the ones on a const holder treat a missing
    // value as an empty queue.
    if (!queue.value)
        queue.value = std::make_shared<BroadcastQueueSlot>();
    return queue.value->slots;
}

Result<std::string> fresh_slot_id() {
    auto id = platform::new_uuid_v4();
    if (!id)
        return fail(fmt::format(fmt::runtime(kSlotIdFailed), id.error().message));
    return id;
}

} // namespace

Result<void> queue_append(QueueHolder &queue, records::PlaylistEntry entry) {
    // The id is made before the lock, so a failure returns with the queue untouched and readers do
    // not wait for it.
    auto id = fresh_slot_id();
    if (!id)
        return std::unexpected(id.error());
    std::lock_guard lock(queue.mutex);
    slots_of(queue).push_back(QueueSlot{std::move(*id), std::move(entry), QueuePriority::Normal});
    return {};
}

Result<void> queue_insert_urgent(QueueHolder &queue, records::PlaylistEntry entry) {
    auto id = fresh_slot_id();
    if (!id)
        return std::unexpected(id.error());
    std::lock_guard lock(queue.mutex);
    auto &slots = slots_of(queue);
    auto at = slots.begin();
    // With urgent U1, U2 and then normal N1, the walk stops at N1 and the new slot lands at index
    // 2, so urgent slots play in order of arrival. An urgent slot behind a normal one is not
    // counted.
    while (at != slots.end() && at->priority == QueuePriority::Urgent)
        ++at;
    slots.insert(at, QueueSlot{std::move(*id), std::move(entry), QueuePriority::Urgent});
    return {};
}

void queue_replace_all(QueueHolder &queue, std::vector<QueueSlot> slots) {
    // The new content is built in the given order before locking; the lock covers only the swap of
    // contents.
    std::deque<QueueSlot> fresh;
    for (QueueSlot &slot : slots) {
        if (slot.slot_id.empty()) {
            auto id = fresh_slot_id();
            if (!id) {
                log::warn("audio::queue", "{}", id.error().message);
                continue;
            }
            slot.slot_id = std::move(*id);
        }
        fresh.push_back(std::move(slot));
    }
    std::lock_guard lock(queue.mutex);
    slots_of(queue) = std::move(fresh);
}

bool queue_remove(QueueHolder &queue, std::size_t index) {
    std::lock_guard lock(queue.mutex);
    auto &slots = slots_of(queue);
    if (index >= slots.size())
        return false;
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool queue_move_slot(QueueHolder &queue, std::size_t from, std::size_t to) {
    std::lock_guard lock(queue.mutex);
    auto &slots = slots_of(queue);
    if (from >= slots.size() || to >= slots.size())
        return false;
    QueueSlot moved = std::move(slots[from]);
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(from));
    // The queue is one shorter after the erase, so the largest accepted `to`, the old size minus
    // 1, is its end. With a, b, c, d, moving 0 to 2 gives b, c, a, d. The slot keeps its priority
    // wherever it lands.
    slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    return true;
}

std::vector<QueueSlot> queue_snapshot(const QueueHolder &queue) {
    std::lock_guard lock(queue.mutex);
    if (!queue.value)
        return {};
    return {queue.value->slots.begin(), queue.value->slots.end()};
}

std::optional<records::PlaylistEntry> queue_peek_next(const QueueHolder &queue) {
    std::lock_guard lock(queue.mutex);
    if (!queue.value || queue.value->slots.empty())
        return std::nullopt;
    return queue.value->slots.front().entry;
}

std::optional<QueueSlot> queue_take_head(QueueHolder &queue) {
    std::lock_guard lock(queue.mutex);
    auto &slots = slots_of(queue);
    if (slots.empty())
        return std::nullopt;
    QueueSlot head = std::move(slots.front());
    slots.pop_front();
    return head;
}

void emit_queue_changed(AudioEngine &engine) {
    // Lock order is the handle's mutex, then the queue's inside queue_snapshot; taking them the
    // other way round could deadlock. Holding the handle across snapshot and emit also keeps a
    // later event from carrying older content.
    std::lock_guard lock(engine.app_handle->mutex);
    if (!engine.app_handle->value || !engine.app_handle->value->handle)
        return;
    auto text = records::json::to_json_string(queue_snapshot(*engine.queue));
    if (!text)
        return;
    (void)engine.app_handle->value->handle->emit("queue-changed", std::move(*text));
}

void persist_queue(AudioEngine &engine) {
    if (!engine.station_store->is_open())
        return;
    // The store logs its own failure; the queue in memory keeps the change.
    (void)engine.station_store->save_queue_from(
        [&] { return records::collect_queue_rows(queue_snapshot(*engine.queue), 0); });
}

Result<void> queue_push(AudioEngine &engine, records::PlaylistEntry entry) {
    auto done = queue_append(*engine.queue, std::move(entry));
    if (!done)
        return done;
    emit_queue_changed(engine);
    persist_queue(engine);
    return {};
}

Result<void> queue_push_urgent(AudioEngine &engine, records::PlaylistEntry entry) {
    auto done = queue_insert_urgent(*engine.queue, std::move(entry));
    if (!done)
        return done;
    emit_queue_changed(engine);
    persist_queue(engine);
    return {};
}

void queue_clear(AudioEngine &engine) {
    {
        // The inner scope frees the mutex before the two calls below, which lock it again for
        // their snapshots.
        std::lock_guard lock(engine.queue->mutex);
        slots_of(*engine.queue).clear();
    }
    emit_queue_changed(engine);
    persist_queue(engine);
}

void queue_load_next(AudioEngine &engine, std::string_view deck) {
    auto head = queue_take_head(*engine.queue);
    if (!head)
        return;
    // The event is built from the queue without the head, which now belongs to this call alone.
    emit_queue_changed(engine);
    engine.decks->load_track(deck, std::move(head->entry.path), false);
}

} // namespace zorvi::audio
