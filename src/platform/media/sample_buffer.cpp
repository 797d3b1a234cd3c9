#include "platform/media/sample_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace zorvi::platform::media {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// The huge-page-aligned part of [data, data + bytes) that is not yet in use.
void advise_huge(float *data, size_t used, size_t capacity) {
    const auto begin = reinterpret_cast<uintptr_t>(data + used);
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
    samples.reserve(n);
    if (samples.capacity() * sizeof(float) >= 2 * kHugePage)
        advise_huge(samples.data(), samples.size(), samples.capacity());
}

} // namespace zorvi::platform::media
