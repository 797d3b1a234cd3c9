/*
 * Judges parts of a web request by their text alone: host, origin, token, event name and cache
 * tag, with a decoder for percent escapes. The functions keep no state, and bad input gives false
 * or an empty optional.
 */
#include "shell/checks.hpp"

#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

namespace zorvi::shell {

// The match is exact, port included: for port 8080, "localhost:8080" passes, but "localhost" and
// "LOCALHOST:8080" do not.
bool host_allowed(std::string_view host, uint16_t port) {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool origin_allowed(std::string_view origin, uint16_t port) {
    return origin == fmt::format("http://127.0.0.1:{}", port) ||
           origin == fmt::format("http://localhost:{}", port);
}

bool token_equal(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size())
        return false;
    // The loop visits every byte, so its length does not tell where the first difference lies;
    // volatile keeps the compiler from cutting it short.
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < given.size(); ++i)
        diff = diff | static_cast<unsigned char>(given[i] ^ expected[i]);
    return diff == 0;
}

// The result is a view into the argument and lives no longer than it. "Bearer " with nothing after
// it gives an empty token, not nullopt.
std::optional<std::string_view> bearer_token(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    if (!authorization.starts_with(prefix))
        return std::nullopt;
    return authorization.substr(prefix.size());
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Two characters must follow the percent sign: "%41" gives 4 * 16 + 1 = 65, the letter A,
        // while "a%4" fails. A plus sign stays a plus.
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = platform::text::hex_digit_value(text[i + 1]);
        int lo = platform::text::hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

bool event_name_valid(std::string_view name) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size();) {
        auto decoded = platform::text::decode_utf8(name, i);
        if (!decoded)
            return false;
        i += decoded->length;
        auto c = static_cast<UChar32>(decoded->code_point);
        if (c == '-' || c == '/' || c == ':' || c == '_')
            continue;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC))
            continue;
        // Number classes beyond plain digits count too, so "½" passes, while a space or a full
        // stop is refused.
        int8_t type = u_charType(c);
        if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER)
            continue;
        return false;
    }
    return true;
}

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    if (etag.empty())
        return false;
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
            t.remove_suffix(1);
        return t;
    };
    while (!if_none_match.empty()) {
        size_t comma = if_none_match.find(',');
        std::string_view item = trim(if_none_match.substr(0, comma));
        // Weak and strong tags compare alike: the list "a", W/"b" matches the tag "b" at its
        // second item.
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (item == "*" || item == etag)
            return true;
        if (comma == std::string_view::npos)
            break;
        if_none_match.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace zorvi::shell
