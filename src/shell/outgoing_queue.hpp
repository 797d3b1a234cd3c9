#pragma once
// The bounded queue of messages waiting to go out on one connection. Level meters and
// unchanged deck states coalesce; nothing else is ever dropped. When the queue is still over
// its bound after coalescing, push reports it and the connection is closed by its owner, so
// an emitter never blocks and no event is lost silently.
#include <cstddef>
#include <deque>
#include <string>

namespace zorvi::shell {

// What a queued message is, for the coalescing rules.
struct OutKind {
    enum class Type { Other, Meter, DeckState };
    Type type = Type::Other;
    char deck = 0;          // 'A' or 'B' for DeckState
    std::string state;      // DeckState only
    std::string track_path; // DeckState only (the JSON text of the value, null included)
};

struct OutMessage {
    OutKind kind;
    std::string text; // the framed bytes as they go out
};

class OutgoingQueue {
public:
    explicit OutgoingQueue(size_t bound) : bound_(bound) {}

    // False when the queue is over its bound after coalescing (the message is still queued).
    bool push(OutMessage message);

    bool empty() const { return items_.empty(); }
    size_t size() const { return items_.size(); }

    // The next message to write. Once begun, it is never replaced by coalescing.
    const OutMessage &begin_front();
    void finish_front();
    bool writing() const { return in_flight_; }

private:
    size_t bound_;
    std::deque<OutMessage> items_;
    bool in_flight_ = false;
};

} // namespace zorvi::shell
