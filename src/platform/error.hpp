#pragma once
// Failures are values: every fallible function returns Result<T>, whose error is one plain text.
#include <expected>
#include <string>
#include <utility>

namespace zorvi {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    const std::string &text() const { return message; }
    bool operator==(const Error &) const = default;
};

template <typename T = void> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error(std::move(text)));
}

} // namespace zorvi

// Takes the value of a Result into `lhs` (a place, or a declaration such as `auto n`), or
// returns its error from the enclosing function. Its statements are not one, so a bare `if`
// in front fails to compile rather than guarding only the first.
#define ZORVI_TRY(lhs, expr)                                                                       \
    auto ZORVI_TRY_NAME(zorvi_try_, __LINE__) = (expr);                                            \
    if (!ZORVI_TRY_NAME(zorvi_try_, __LINE__))                                                     \
        return std::unexpected(std::move(ZORVI_TRY_NAME(zorvi_try_, __LINE__).error()));           \
    lhs = std::move(*ZORVI_TRY_NAME(zorvi_try_, __LINE__))
#define ZORVI_TRY_NAME(prefix, line) ZORVI_TRY_JOIN(prefix, line)
#define ZORVI_TRY_JOIN(prefix, line) prefix##line
