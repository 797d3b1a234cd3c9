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
