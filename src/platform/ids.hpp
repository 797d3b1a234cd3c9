#pragma once
// Random identifiers from the kernel's generator. There is no weaker fallback: when the
// generator fails, the caller gets the error and the operation fails.
#include "platform/error.hpp"

#include <cstddef>
#include <string>

namespace zorvi::platform {

// Fills `size` bytes at `out` from getrandom (retried on EINTR and short reads).
Result<void> fill_random(void *out, size_t size);

// A random version-4 UUID as 36 lower-case characters, e.g.
// "3f2b8c1e-9a4d-4e7f-b2c3-5d6e7f8091a2".
Result<std::string> new_uuid_v4();

} // namespace zorvi::platform
