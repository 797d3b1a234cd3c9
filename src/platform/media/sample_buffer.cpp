#include "platform/media/sample_buffer.hpp"

#include "platform/thread.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace zorvi::platform::media {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr uintptr_t kSmallPage = 4096;
// Below this a decode faults its few pages in sooner than a thread starts.
constexpr size_t kWarmAtLeast = size_t{16} << 20;
// The span mapped per request, so a stop is seen soon.
constexpr uintptr_t kWarmStep = uintptr_t{8} << 20;

// The huge-page-aligned part of [data, data + capacity).
void advise_huge(float *data, size_t capacity) {
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const auto end = reinterpret_cast<uintptr_t>(data + capacity);
    const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t last = end & ~(kHugePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

} // namespace

void reserve_samples(std::vector<float> &samples, size_t n) {
    if (n <= samples.capacity())
        return;
    if (n * sizeof(float) < 2 * kHugePage) {
        samples.reserve(n);
        return;
    }
    // The hint must come before the held samples are copied over, or they land on small pages.
    std::vector<float> grown;
    grown.reserve(n);
    advise_huge(grown.data(), grown.capacity());
    grown.insert(grown.end(), samples.begin(), samples.end());
    samples.swap(grown);
}

void PageWarmer::start(const float *data, size_t n) {
    stop();
    if (!data || n * sizeof(float) < kWarmAtLeast)
        return;
    // Whole pages inside the range only: the partial ones at its ends may be shared with other
    // allocations and are left to the first write.
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kSmallPage - 1) & ~(kSmallPage - 1);
    const uintptr_t last = (begin + n * sizeof(float)) & ~(kSmallPage - 1);
    if (last <= first)
        return;
    auto stopping = std::make_shared<std::atomic<bool>>(false);
    auto thread = try_spawn_named("sample-warmer", [stopping, first, last] {
        for (uintptr_t at = first; at < last && !stopping->load(std::memory_order_relaxed);
             at += kWarmStep) {
            const uintptr_t len = std::min(kWarmStep, last - at);
            if (::madvise(reinterpret_cast<void *>(at), len, MADV_POPULATE_WRITE) != 0)
                return; // a kernel without the request: the writes fault the pages in
        }
    });
    if (!thread)
        return;
    stopping_ = std::move(stopping);
    thread_ = std::move(*thread);
}

void PageWarmer::stop() {
    if (stopping_)
        stopping_->store(true, std::memory_order_relaxed);
    if (thread_.joinable())
        thread_.join();
    stopping_.reset();
}

} // namespace zorvi::platform::media
