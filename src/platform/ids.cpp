/*
 * Draws random bytes from the kernel and formats sixteen of them as a hyphenated UUID string.
 * new_uuid_v4 takes its bytes through fill_random and hands on its error, so no text is built from
 * unfilled bytes.
 */
#include "platform/ids.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/random.h>

namespace zorvi::platform {

Result<void> fill_random(void *out, size_t size) {
    auto *p = static_cast<unsigned char *>(out);
    size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(p + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(fmt::format("getrandom failed: {}", std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

Result<std::string> new_uuid_v4() {
    std::array<uint8_t, 16> b{};
    if (auto r = fill_random(b.data(), b.size()); !r)
        return std::unexpected(r.error());
    // Keeps the low nibble random and sets the high one to 4: 0xff becomes 0x4f, so the third
    // group starts with '4'.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40); // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            s.push_back('-');
        s.push_back(kHex[b[i] >> 4]);
        s.push_back(kHex[b[i] & 0x0f]);
    }
    return s;
}

} // namespace zorvi::platform
