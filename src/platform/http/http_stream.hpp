#pragma once
// One HTTP(S) GET whose body is pulled as a byte stream (network inputs): http and https only
// (redirects too), TLS checked, and no limit on the life of the transfer, only on each wait.
#include "platform/error.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::platform::http {

// The standard reason phrase of a status code, "" when it has none.
std::string_view reason_phrase(long status);

class HttpStream {
public:
    using Clock = std::chrono::steady_clock;

    // Sends the GET with `header_lines` ("Name: value", in order) and waits for the final
    // response head, until `deadline`. While `stop` is set, waits end at once. The error is
    // the client's text (the address's user:password@ part is never in it).
    static Result<std::unique_ptr<HttpStream>> open(const std::string &url,
                                                    const std::vector<std::string> &header_lines,
                                                    Clock::time_point deadline,
                                                    std::shared_ptr<const std::atomic<bool>> stop);
    ~HttpStream();
    HttpStream(const HttpStream &) = delete;
    HttpStream &operator=(const HttpStream &) = delete;

    long status() const { return status_; }
    // The Content-Type header as the server sent it, "" when absent.
    const std::string &content_type() const { return content_type_; }

    // Every wait of `read` also ends at this moment (the open's shared deadline); none: only
    // the per-read limit applies.
    void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

    // Up to `size` bytes of the body: the count; 0 at its end or once `stop` is set; an error
    // when the transfer failed or a wait ran out (the transfer is then over: every later read
    // fails at once).
    Result<size_t> read(uint8_t *buf, size_t size);
    // The text of the failure that ended the transfer; none while it has not failed.
    const std::optional<std::string> &failure() const { return failed_; }

    struct Impl;

private:
    HttpStream();
    enum class Wait { Ready, Done, Stopped, TimedOut };
    template <class Ready> Wait pump(Clock::time_point until, Ready &&ready);
    std::string failure_text() const;

    std::unique_ptr<Impl> impl_;
    long status_ = 0;
    std::string content_type_;
    std::optional<Clock::time_point> deadline_;
    std::chrono::milliseconds read_limit_{10000};
    std::shared_ptr<const std::atomic<bool>> stop_;
    std::optional<std::string> failed_;
};

} // namespace zorvi::platform::http
