/*
 * Fills 32 bytes from the kernel's random source and spells each as two hex digits; a read error
 * ends the call before a token is built.
 */
#include "shell/token.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <sys/random.h>

namespace zorvi::shell {

Result<std::string> make_launch_token() {
    std::array<unsigned char, 32> bytes{};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so each round continues at the offset reached.
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(fmt::format("cannot read random bytes: {}", std::strerror(errno)));
        }
        got += static_cast<size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(64);
    for (unsigned char b : bytes) {
        // High nibble first: 0x3f becomes "3f".
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

} // namespace zorvi::shell
