/*
 * Puts a feed's consumer to sleep on its bell's futex word and passes one wake-up along a chain of
 * bells. sleep_on marks the bell and waits; ring_from wakes the first sleeper it finds and leaves
 * the rest of the chain to it.
 */
#include "platform/feed.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace zorvi::platform::detail {
namespace {

// The kernel sleeps only if the word still holds `expected`, so a wake just before the call is not
// lost. It can also return early, hence the loop in sleep_on.
void futex_wait(std::atomic<uint32_t> &word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake_one(std::atomic<uint32_t> &word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

} // namespace

void ring_from(Bell *bell) {
    while (bell) {
        uint32_t asleep = Bell::kAsleep;
        if (bell->word.compare_exchange_strong(asleep, Bell::kAwake, std::memory_order_acq_rel)) {
            futex_wake_one(bell->word); // it hands its link on itself once awake
            return;
        }
        // The exchange takes the link away, so only one thread follows it.
        bell = bell->next.exchange(nullptr, std::memory_order_acq_rel);
    }
}

void sleep_on(Bell &bell, bool (*still_idle)(const void *), const void *arg) {
    // Set before the last look at the feed, so a producer that sends after that look sees it.
    bell.word.store(Bell::kAsleep, std::memory_order_seq_cst);
    if (still_idle(arg)) {
        while (bell.word.load(std::memory_order_acquire) == Bell::kAsleep)
            futex_wait(bell.word, Bell::kAsleep);
    } else {
        bell.word.store(Bell::kAwake, std::memory_order_seq_cst);
    }
    if (auto *next = bell.next.exchange(nullptr, std::memory_order_acq_rel))
        ring_from(next);
}

bool pause_until(std::chrono::steady_clock::time_point deadline) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
        return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        deadline - now, std::chrono::milliseconds(1)));
    return true;
}

} // namespace zorvi::platform::detail
