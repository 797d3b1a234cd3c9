#pragma once
// Room for a whole decoded or resampled track. A five-minute track is over 100 MB of floats;
// backed by 4 KiB pages its first touch costs tens of thousands of page faults and its reads as
// many TLB misses, which outweigh the decoding itself on a loaded or virtual machine.
#include <cstddef>
#include <vector>

namespace zorvi::platform::media {

// Reserves at least `n` samples (keeping those held) and, when the new storage is large, asks
// the kernel to back it with huge pages before any of it is touched. Only a hint: where the
// kernel declines, the buffer is the same as after a plain reserve.
void reserve_samples(std::vector<float> &samples, size_t n);

} // namespace zorvi::platform::media
