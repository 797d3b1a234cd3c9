#pragma once
// Room for a whole decoded or resampled track. A five-minute track is over 100 MB of floats;
// backed by 4 KiB pages its first touch costs tens of thousands of page faults and its reads as
// many TLB misses, which outweigh the decoding itself on a loaded or virtual machine.
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace zorvi::platform::media {

// Reserves at least `n` samples (keeping those held) and, when the new storage is large, asks
// the kernel to back it with huge pages before any of it is touched. Only a hint: where the
// kernel declines, the buffer is the same as after a plain reserve.
void reserve_samples(std::vector<float> &samples, size_t n);

// Faults in the pages of a reserved buffer on a thread of its own, ahead of the code that
// fills it: the kernel clears a fresh page on its first touch, and an hour of audio is over a
// gigabyte of such pages, so that clearing runs beside the decode instead of inside its writes.
// The pages are only mapped, never written, so the filling code may run over them at any time.
// Only a hint: a small range, a kernel without the request or a thread that cannot start warm
// nothing. `stop()` (or the end of its life) waits for the thread; it must come before the
// storage is freed or moved to a new buffer.
class PageWarmer {
public:
    PageWarmer() = default;
    PageWarmer(PageWarmer &&) noexcept = default;
    PageWarmer &operator=(PageWarmer &&) = delete;
    PageWarmer(const PageWarmer &) = delete;
    PageWarmer &operator=(const PageWarmer &) = delete;
    ~PageWarmer() { stop(); }

    // Warms the samples [data, data + n), which must stay allocated until `stop()`.
    void start(const float *data, size_t n);
    // Ends the warming at its next step and waits for it.
    void stop();

private:
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::thread thread_;
};

} // namespace zorvi::platform::media
