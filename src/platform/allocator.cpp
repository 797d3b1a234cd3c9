#include "platform/allocator.hpp"

#include <malloc.h>

namespace zorvi::platform {

void use_studio_allocator() {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

} // namespace zorvi::platform
