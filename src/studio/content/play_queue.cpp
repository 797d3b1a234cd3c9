/*
 * Holds the upcoming tracks in a deque and keeps listeners and the database in step with it. The
 * basic changes lock the queue, alter it and let go; the commands wrap them and then call announce
 * and persist, in that order. Both of those take a fresh snapshot under the same lock, which is
 * not recursive, so the lock must be free before they are called. A command that changed nothing
 * skips both.
 */
#include "studio/content/play_queue.hpp"

#include "db/station_store.hpp"
#include "platform/ids.hpp"
#include "platform/log.hpp"
#include "records/json/writer.hpp"
#include "records/queue_rows.hpp"

#include <fmt/format.h>
#include <utility>

namespace zorvi::studio {
namespace {

using records::QueuePriority;
using records::QueueSlot;

// The id service's message is wrapped in the queue's own wording, so callers can pass the error on
// as it is.
Result<std::string> fresh_slot_id() {
    auto id = platform::new_uuid_v4();
    if (!id)
        return fail(fmt::format(fmt::runtime(kSlotIdFailed), id.error().message));
    return id;
}

} // namespace

PlayQueue::PlayQueue(std::shared_ptr<Emitter> emitter, std::shared_ptr<db::StationStore> store)
    : emitter_(std::move(emitter)), store_(std::move(store)) {}

// An id already in the queue is not an error: the new slot gets another id, which keeps remove_id
// and reorder_id from meeting two slots with one name.
Result<std::string> PlayQueue::id_for(std::string_view slot_id) const {
    if (!slot_id.empty()) {
        bool taken = false;
        for (const QueueSlot &slot : slots_)
            taken = taken || slot.slot_id == slot_id;
        if (!taken)
            return std::string(slot_id);
    }
    return fresh_slot_id();
}

Result<void> PlayQueue::append(records::PlaylistEntry entry, std::string_view slot_id) {
    std::lock_guard lock(mutex_);
    // The id is chosen under the same lock as the insertion; otherwise two calls with the same id
    // could both find it free. It also comes before the change, so a failure leaves the queue as
    // it was.
    auto id = id_for(slot_id);
    if (!id)
        return std::unexpected(id.error());
    slots_.push_back(QueueSlot{std::move(*id), std::move(entry), QueuePriority::Normal});
    return {};
}

Result<void> PlayQueue::insert_urgent(records::PlaylistEntry entry, std::string_view slot_id) {
    std::lock_guard lock(mutex_);
    auto id = id_for(slot_id);
    if (!id)
        return std::unexpected(id.error());
    // Urgent slots keep their order of arrival among themselves: with two urgent slots and then
    // normal ones, the new slot goes in at index 2.
    auto at = slots_.begin();
    while (at != slots_.end() && at->priority == QueuePriority::Urgent)
        ++at;
    slots_.insert(at, QueueSlot{std::move(*id), std::move(entry), QueuePriority::Urgent});
    return {};
}

// The new queue is built before the lock is taken, so making ids and logging do not block other
// callers, who see either the old queue or the complete new one. Ids that are not empty are kept
// as given.
void PlayQueue::replace_all(std::vector<QueueSlot> slots) {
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
    std::lock_guard lock(mutex_);
    slots_ = std::move(fresh);
}

bool PlayQueue::remove_slot(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (index >= slots_.size())
        return false;
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool PlayQueue::move_slot(std::size_t from, std::size_t to) {
    std::lock_guard lock(mutex_);
    if (from >= slots_.size() || to >= slots_.size())
        return false;
    // Both indexes were checked against the full size, so after the erase `to` is at most the new
    // size and the insertion point is valid. Moving 0 to 2 in [A, B, C] leaves [B, C] and then
    // gives [B, C, A].
    QueueSlot moved = std::move(slots_[from]);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(from));
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    return true;
}

std::optional<QueueSlot> PlayQueue::take_head() {
    std::lock_guard lock(mutex_);
    if (slots_.empty())
        return std::nullopt;
    QueueSlot head = std::move(slots_.front());
    slots_.pop_front();
    return head;
}

std::vector<QueueSlot> PlayQueue::snapshot() const {
    std::lock_guard lock(mutex_);
    return {slots_.begin(), slots_.end()};
}

std::optional<records::PlaylistEntry> PlayQueue::peek_next() const {
    std::lock_guard lock(mutex_);
    if (slots_.empty())
        return std::nullopt;
    return slots_.front().entry;
}

void PlayQueue::announce() const {
    // The snapshot is taken inside the emitter's ordered call rather than before it, so two
    // changes close together cannot send an older queue after a newer one. The caller must not
    // hold mutex_.
    emitter_->emit_ordered("queue-changed",
                           [&] { return records::json::to_json_string(snapshot()); });
}

void PlayQueue::persist() const {
    if (!store_->is_open())
        return;
    // The rows come from a callback, so the store decides when the snapshot is taken, and they
    // describe the queue at that moment rather than at the change that led here.
    auto saved = store_->save_queue_from([&] { return records::collect_queue_rows(snapshot(), 0); },
                                         /*logged=*/false);
    if (saved) {
        // exchange returns the previous value, so the recovery line appears just once, after a run
        // of failures, and ordinary saves stay silent.
        if (save_failed_.exchange(false))
            log::info(db::kLogTarget, "[db] queue_save: the whole queue is stored again");
        return;
    }
    if (!save_failed_.exchange(true))
        log::error(db::kLogTarget,
                   "[db] queue_save failed: {} (the queue keeps its changes and is saved whole at "
                   "the next save that succeeds)",
                   saved.error().text());
}

Result<void> PlayQueue::push(records::PlaylistEntry entry, std::string_view slot_id) {
    auto done = append(std::move(entry), slot_id);
    if (!done)
        return done;
    announce();
    persist();
    return {};
}

Result<void> PlayQueue::push_urgent(records::PlaylistEntry entry, std::string_view slot_id) {
    auto done = insert_urgent(std::move(entry), slot_id);
    if (!done)
        return done;
    announce();
    persist();
    return {};
}

void PlayQueue::clear() {
    {
        // The inner block ends the lock before announce, whose snapshot takes it again and would
        // otherwise deadlock.
        std::lock_guard lock(mutex_);
        slots_.clear();
    }
    announce();
    persist();
}

bool PlayQueue::remove(std::size_t index) {
    if (!remove_slot(index))
        return false;
    announce();
    persist();
    return true;
}

bool PlayQueue::reorder(std::size_t from, std::size_t to) {
    if (!move_slot(from, to))
        return false;
    announce();
    persist();
    return true;
}

bool PlayQueue::remove_id(std::string_view slot_id) {
    bool removed = false;
    {
        // Finding and erasing share one lock, so the slot cannot shift in between, as it could if
        // an index were looked up first and removed in a second step.
        std::lock_guard lock(mutex_);
        for (auto it = slots_.begin(); it != slots_.end(); ++it) {
            if (it->slot_id == slot_id) {
                slots_.erase(it);
                removed = true;
                break;
            }
        }
    }
    if (!removed)
        return false;
    announce();
    persist();
    return true;
}

bool PlayQueue::reorder_id(std::string_view slot_id, std::size_t to) {
    bool moved = false;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t from = 0; from < slots_.size(); ++from) {
            if (slots_[from].slot_id != slot_id)
                continue;
            // A target past the end leaves the queue untouched and the answer is false, the same
            // as for an unknown id.
            if (to >= slots_.size())
                break;
            QueueSlot slot = std::move(slots_[from]);
            slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(from));
            slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(to), std::move(slot));
            moved = true;
            // The loop must stop here: the slot now sits at another index and could be met again.
            break;
        }
    }
    if (!moved)
        return false;
    announce();
    persist();
    return true;
}

std::optional<QueueSlot> PlayQueue::take_next() {
    auto head = take_head();
    // An empty queue has not changed, so nothing is announced.
    if (head)
        announce();
    return head;
}

} // namespace zorvi::studio
