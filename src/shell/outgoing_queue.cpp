/*
 * Holds outgoing messages in order, but lets a new level meter or an unchanged deck state
 * overwrite a queued one instead of lengthening the queue. begin_front must come before
 * finish_front, and the entry between the two is out of reach of overwriting.
 */
#include "shell/outgoing_queue.hpp"

namespace zorvi::shell {

bool OutgoingQueue::push(OutMessage message) {
    size_t first = in_flight_ ? 1 : 0;
    if (message.kind.type == OutKind::Type::Meter) {
        for (size_t i = first; i < items_.size(); ++i) {
            if (items_[i].kind.type == OutKind::Type::Meter) {
                items_[i] = std::move(message);
                return true;
            }
        }
    } else if (message.kind.type == OutKind::Type::DeckState) {
        // Only the latest queued state of the same deck may absorb the new one.
        for (size_t i = items_.size(); i > first; --i) {
            OutMessage &queued = items_[i - 1];
            if (queued.kind.type != OutKind::Type::DeckState ||
                queued.kind.deck != message.kind.deck)
                continue;
            // With deck A queued as playing, then paused, a new playing state meets the paused one
            // first, differs and is appended, so the order of changes survives.
            if (queued.kind.state == message.kind.state &&
                queued.kind.track_path == message.kind.track_path) {
                queued = std::move(message);
                return true;
            }
            break;
        }
    }
    items_.push_back(std::move(message));
    return items_.size() <= bound_;
}

const OutMessage &OutgoingQueue::begin_front() {
    in_flight_ = true;
    return items_.front();
}

void OutgoingQueue::finish_front() {
    in_flight_ = false;
    items_.pop_front();
}

} // namespace zorvi::shell
