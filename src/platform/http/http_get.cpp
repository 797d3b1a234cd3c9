/*
 * Runs one blocking HTTPS GET and delivers the body to a string or an open descriptor. Both entry
 * points fill a Sink and hand it to perform, which sets up a curl handle whose write callback
 * checks status and length on the first bytes, enforces the size cap and stores each piece. A
 * refusal inside the callback is recorded in the Sink and stops the transfer, and perform then
 * reports that record in place of curl's own code.
 */
#include "platform/http/http_get.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace zorvi::platform::http {
namespace {

// A transfer slower than this for this long is given up (a stalled server never holds it).
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSecs = 60;

// State of one transfer, reached by the callback through its user pointer. An entry point sets
// either text or fd, and a non-null text wins. The pointers are borrowed, which works because
// perform returns only when the transfer is over.
struct Sink {
    CURL *curl = nullptr;
    const GetOptions *options = nullptr;
    std::string *text = nullptr; // into memory
    int fd = -1;                 // or into a file
    std::uint64_t received = 0;
    bool started = false;
    std::optional<GetError> error;
};

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The first bytes of an answer: its status and its length are known now.
bool start(Sink &s) {
    // Set before the checks, so they and on_start run at most once per transfer.
    s.started = true;
    long status = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
        s.error = GetError{GetError::Kind::Failed, "HTTP " + std::to_string(status)};
        return false;
    }
    // A length that stays negative was not announced; the cap then rests on the running count in
    // on_data.
    curl_off_t length = -1;
    curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<std::uint64_t>(length) > s.options->max_bytes) {
        s.error = GetError{GetError::Kind::TooLarge, "too large"};
        return false;
    }
    if (s.options->on_start)
        s.options->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    return true;
}

size_t on_data(char *data, size_t size, size_t count, void *user) {
    auto &s = *static_cast<Sink *>(user);
    const size_t n = size * count;
    // Returning fewer bytes than were offered makes curl abort the transfer.
    if (!s.started && !start(s))
        return 0;
    // With a cap of 100 and 90 bytes received, a piece of 20 is refused whole, but the earlier 90
    // are already stored. A cap of 0 admits only an empty body.
    if (s.received + n > s.options->max_bytes) {
        s.error = GetError{GetError::Kind::TooLarge, "too large"};
        return 0;
    }
    if (s.text) {
        s.text->append(data, n);
    } else {
        size_t done = 0;
        while (done < n) {
            ssize_t w = ::write(s.fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                s.error = GetError{GetError::Kind::Failed, "could not write the download"};
                return 0;
            }
            done += static_cast<size_t>(w);
        }
    }
    s.received += n;
    if (s.options->on_chunk)
        s.options->on_chunk(std::string_view(data, n));
    return n;
}

std::expected<void, GetError> perform(std::string_view url, Sink &sink) {
    global_init_once();
    CURL *curl = curl_easy_init();
    if (!curl)
        return std::unexpected(GetError{GetError::Kind::Failed, "could not create an HTTP client"});
    sink.curl = curl;
    const GetOptions &o = *sink.options;
    const std::string address(url);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file.c_str());
        // Clears the certificate directory curl may have been built with, which would otherwise be
        // searched besides the given file.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_limit.count()));
    if (o.limit.count() > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(o.limit.count()));
    // An announced length above the cap ends the transfer before any byte of the body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_bytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSecs);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "zorvi/" ZORVI_VERSION);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode rc = curl_easy_perform(curl);
    std::expected<void, GetError> result;
    // The recorded error comes first because curl reports a refused write only as a general write
    // error. An answer without a body never reaches on_data, so its status is checked in the last
    // branch; an empty 404 fails there too.
    if (sink.error)
        result = std::unexpected(*sink.error);
    else if (rc == CURLE_FILESIZE_EXCEEDED)
        result = std::unexpected(GetError{GetError::Kind::TooLarge, "too large"});
    else if (rc != CURLE_OK)
        result = std::unexpected(GetError{GetError::Kind::Failed, curl_easy_strerror(rc)});
    else if (!sink.started && !start(sink)) // an empty body
        result = std::unexpected(*sink.error);
    curl_easy_cleanup(curl);
    return result;
}

} // namespace

std::expected<std::string, GetError> get_text(std::string_view url, const GetOptions &options) {
    std::string text;
    Sink sink;
    sink.options = &options;
    sink.text = &text;
    if (auto done = perform(url, sink); !done)
        return std::unexpected(done.error());
    return text;
}

// A failure can leave part of the body in fd, since pieces are written as they arrive.
std::expected<std::uint64_t, GetError> get_to_fd(std::string_view url, int fd,
                                                 const GetOptions &options) {
    Sink sink;
    sink.options = &options;
    sink.fd = fd;
    if (auto done = perform(url, sink); !done)
        return std::unexpected(done.error());
    return sink.received;
}

} // namespace zorvi::platform::http
