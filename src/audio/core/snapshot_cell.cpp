#include "audio/core/snapshot_cell.hpp"

#include <algorithm>

namespace zorvi::audio {

// Why this is safe: a period stores its odd mark, then loads the cell (both sequentially
// consistent); a writer stores the new pointer, then loads every mark (also sequentially
// consistent). So either the writer sees the period's odd mark, or that period loads the new
// pointer. A snapshot replaced while a reader's mark was odd is freed only once that mark has
// moved on; the period's closing store is a release, and reclaim loads it with acquire, so
// every read of the period happens before the free.

RenderReader::RenderReader() : mark_(std::make_shared<Mark>()) {
    RetireDomain::global().add(mark_);
}

RenderReader::~RenderReader() {
    RetireDomain::global().remove(mark_.get());
}

RenderReader::Period::Period(RenderReader &reader) noexcept : reader_(reader) {
    Mark &m = *reader_.mark_;
    m.seq.store(m.seq.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
}

RenderReader::Period::~Period() {
    Mark &m = *reader_.mark_;
    m.seq.store(m.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

RetireDomain &RetireDomain::global() {
    // Never destroyed: cells may retire from static destructors and detached threads.
    static RetireDomain *domain = new RetireDomain;
    return *domain;
}

void RetireDomain::add(std::shared_ptr<RenderReader::Mark> mark) {
    std::lock_guard lock(mutex_);
    readers_.push_back(std::move(mark));
}

void RetireDomain::remove(const RenderReader::Mark *mark) {
    std::lock_guard lock(mutex_);
    std::erase_if(readers_, [&](const auto &m) { return m.get() == mark; });
}

void RetireDomain::retire(std::shared_ptr<const void> object) {
    if (!object)
        return;
    Retired r;
    r.object = std::move(object);
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        for (const auto &m : readers_) {
            const uint64_t seq = m->seq.load(std::memory_order_seq_cst);
            if (seq % 2 == 1)
                r.busy.emplace_back(m, seq);
        }
        retired_.push_back(std::move(r));
        for (const auto &w : wakers_)
            wake.push_back(w.second);
    }
    for (const auto &w : wake)
        w();
}

size_t RetireDomain::add_waker(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    const size_t id = next_waker_++;
    wakers_.emplace_back(id, std::move(wake));
    return id;
}

void RetireDomain::remove_waker(size_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(wakers_, [&](const auto &w) { return w.first == id; });
}

size_t RetireDomain::reclaim() {
    std::vector<std::shared_ptr<const void>> freed;
    {
        std::lock_guard lock(mutex_);
        auto safe = [](const Retired &r) {
            return std::all_of(r.busy.begin(), r.busy.end(), [](const auto &b) {
                return b.first->seq.load(std::memory_order_acquire) != b.second;
            });
        };
        auto keep = std::stable_partition(retired_.begin(), retired_.end(),
                                          [&](const Retired &r) { return !safe(r); });
        for (auto it = keep; it != retired_.end(); ++it)
            freed.push_back(std::move(it->object));
        retired_.erase(keep, retired_.end());
    }
    // Destructors run here, outside the lock: a snapshot may own cells of its own.
    return freed.size();
}

size_t RetireDomain::pending() const {
    std::lock_guard lock(mutex_);
    return retired_.size();
}

} // namespace zorvi::audio
