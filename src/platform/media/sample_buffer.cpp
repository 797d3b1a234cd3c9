#include "platform/media/sample_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zorvi::platform::media {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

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

} // namespace zorvi::platform::media
