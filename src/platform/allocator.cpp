#include "platform/allocator.hpp"

#include <malloc.h>

namespace zorvi::platform {

void use_studio_allocator() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // A fixed mmap threshold also freezes the trim threshold at its 128 KiB default: every
    // command that frees a little more than that hands the pages back and the next one faults
    // them in again. Below the mmap threshold nothing large stays in the heap, so a few MiB of
    // kept top costs little and the memory stays flat.
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

} // namespace zorvi::platform
