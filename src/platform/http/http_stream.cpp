/*
 * Reads an HTTP response as a stream: open returns once the final response head is in, and read
 * then hands out body bytes as they come. Both drive curl's multi interface through pump, which
 * runs the transfer on the caller's thread until a condition holds, the transfer ends, the stop
 * flag is set or time runs out. The curl callbacks run inside pump and fill the buffer and flags
 * in Impl, so bytes move only during open or read. Impl has no lock, so one stream must not be
 * read from two threads at once.
 */
#include "platform/http/http_stream.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace zorvi::platform::http {

namespace {

// A close must end a waiting read soon: waits are sliced and the stop flag read between.
constexpr std::chrono::milliseconds kWaitSlice{50};

void http_stream_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The views point at string literals and stay valid for the whole run. A code without an entry,
// such as 306 or 599, gives an empty view.
std::string_view reason_phrase(long status) {
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 102:
        return "Processing";
    case 103:
        return "Early Hints";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 203:
        return "Non Authoritative Information";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 206:
        return "Partial Content";
    case 207:
        return "Multi-Status";
    case 208:
        return "Already Reported";
    case 226:
        return "IM Used";
    case 300:
        return "Multiple Choices";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 407:
        return "Proxy Authentication Required";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 417:
        return "Expectation Failed";
    case 418:
        return "I'm a teapot";
    case 421:
        return "Misdirected Request";
    case 422:
        return "Unprocessable Entity";
    case 423:
        return "Locked";
    case 424:
        return "Failed Dependency";
    case 426:
        return "Upgrade Required";
    case 428:
        return "Precondition Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 506:
        return "Variant Also Negotiates";
    case 507:
        return "Insufficient Storage";
    case 508:
        return "Loop Detected";
    case 510:
        return "Not Extended";
    case 511:
        return "Network Authentication Required";
    default:
        return "";
    }
}

struct HttpStream::Impl {
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    curl_slist *headers = nullptr;
    // True exactly while easy is registered with multi, so that remove_transfer can be called
    // again without harm.
    bool attached = false;
    bool head_done = false;
    bool location = false; // the response being read names another address
    bool done = false;
    CURLcode result = CURLE_OK;
    // curl writes here for as long as easy may run, so the buffer has to live beside the handle.
    char error[CURL_ERROR_SIZE] = {};
    std::vector<uint8_t> body; // received, not yet read
    // Bytes before this index were already handed out; equal to body.size() means nothing is
    // waiting.
    size_t body_at = 0;

    // The transfer is detached before either handle is freed, as curl requires, and the header
    // list goes last because easy refers to it. Destroying a stream in the middle of a body simply
    // abandons the transfer.
    ~Impl() {
        remove_transfer();
        if (multi)
            curl_multi_cleanup(multi);
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    void remove_transfer() {
        if (attached) {
            curl_multi_remove_handle(multi, easy);
            attached = false;
        }
    }

    static size_t on_body(char *data, size_t size, size_t count, void *self) {
        auto *impl = static_cast<Impl *>(self);
        const size_t n = size * count;
        // A fully read buffer is reset so that its storage is used again. Otherwise new bytes go
        // behind the unread ones: with 10 stored and 4 read, a piece of 6 gives 16 stored and 12
        // unread.
        if (impl->body_at == impl->body.size()) {
            impl->body.clear();
            impl->body_at = 0;
        }
        impl->body.insert(impl->body.end(), data, data + n);
        impl->head_done = true;
        return n;
    }

    // The end of a response head: the final one unless curl follows it elsewhere.
    static size_t on_header(char *data, size_t size, size_t count, void *self) {
        auto *impl = static_cast<Impl *>(self);
        const size_t n = size * count;
        const std::string_view line(data, n);
        // Header names are case-insensitive, and the line has no terminating zero, so the length
        // is compared first.
        auto starts = [&](std::string_view word) {
            return line.size() >= word.size() &&
                   strncasecmp(line.data(), word.data(), word.size()) == 0;
        };
        // curl passes the head lines of each response in a redirect chain through here. A new
        // status line forgets the Location of the response before it.
        if (starts("HTTP/")) {
            impl->location = false;
        } else if (starts("Location:")) {
            impl->location = true;
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(impl->easy, CURLINFO_RESPONSE_CODE, &code);
            // curl follows a 3xx that names an address; only the last response counts.
            const bool interim = code >= 100 && code < 200;
            // A 301 with a Location is passed over and the wait goes on to the next response,
            // while a 304 without one ends it. Interim answers such as 103 are passed over as
            // well.
            const bool followed = code >= 300 && code < 400 && impl->location;
            if (!interim && !followed)
                impl->head_done = true;
        }
        return n;
    }

    // Drains curl's message queue. The result is copied out at once because a message does not
    // outlive later calls on the handle; result has meaning only once done is set.
    void collect() {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                done = true;
                result = msg->data.result;
            }
        }
    }
};

HttpStream::HttpStream() : impl_(std::make_unique<Impl>()) {}
HttpStream::~HttpStream() = default;

// The order of the checks matters. Ready is tested before Done, so bytes that arrive together with
// the end of the transfer are still delivered. The transfer is also driven once before stop and
// time are looked at, so even an expired deadline can yield Ready.
template <class Ready> HttpStream::Wait HttpStream::pump(Clock::time_point until, Ready &&ready) {
    Impl &m = *impl_;
    for (;;) {
        int running = 0;
        curl_multi_perform(m.multi, &running);
        m.collect();
        if (ready())
            return Wait::Ready;
        if (m.done)
            return Wait::Done;
        if (stop_ && stop_->load())
            return Wait::Stopped;
        const auto now = Clock::now();
        if (now >= until)
            return Wait::TimedOut;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        // With 220 ms left this waits 50, with 20 left it waits 20. Less than a millisecond is cut
        // to 0 by the cast and raised to 1, which avoids spinning through zero-length waits.
        const int slice = int(std::clamp(left, std::chrono::milliseconds(1), kWaitSlice).count());
        // Returns early on socket activity, and unlike curl_multi_wait it also sleeps when there
        // is no descriptor to watch yet.
        curl_multi_poll(m.multi, nullptr, 0, slice, nullptr);
    }
}

std::string HttpStream::failure_text() const {
    const Impl &m = *impl_;
    // curl's buffer holds the more detailed text but can be empty, hence the general text for the
    // code.
    if (m.error[0] != '\0')
        return m.error;
    return curl_easy_strerror(m.result);
}

// Any final status, a 404 included, gives a stream; judging it is left to the caller. Body bytes
// that came in with the head stay buffered for the first read. On each failure path the unique_ptr
// frees the handles through Impl's destructor.
Result<std::unique_ptr<HttpStream>>
HttpStream::open(const std::string &url, const std::vector<std::string> &header_lines,
                 Clock::time_point deadline, std::shared_ptr<const std::atomic<bool>> stop) {
    http_stream_global_init_once();
    std::unique_ptr<HttpStream> s(new HttpStream());
    s->stop_ = std::move(stop);
    s->deadline_ = deadline;
    // Impl sits on the heap, so the addresses given to curl below stay valid when the stream's
    // pointer is returned.
    Impl &m = *s->impl_;
    m.easy = curl_easy_init();
    m.multi = curl_multi_init();
    if (!m.easy || !m.multi)
        return fail("could not create an HTTP client");
    for (const auto &line : header_lines)
        m.headers = curl_slist_append(m.headers, line.c_str());
    // The connect limit is the time left until the deadline. A deadline already passed would give
    // 0 or less, and 0 selects curl's own default timeout, so the minimum is 1 ms.
    const auto connect_ms = std::max<long>(
        1, long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count()));
    curl_easy_setopt(m.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m.easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(m.easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m.easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(m.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m.easy, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
    curl_easy_setopt(m.easy, CURLOPT_HTTPHEADER, m.headers);
    curl_easy_setopt(m.easy, CURLOPT_ERRORBUFFER, m.error);
    curl_easy_setopt(m.easy, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(m.easy, CURLOPT_WRITEDATA, &m);
    curl_easy_setopt(m.easy, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(m.easy, CURLOPT_HEADERDATA, &m);
    if (curl_multi_add_handle(m.multi, m.easy) != CURLM_OK)
        return fail("could not create an HTTP client");
    // Set only after the add succeeded, so the destructor never removes a handle that was not
    // added.
    m.attached = true;

    switch (s->pump(deadline, [&] { return m.head_done; })) {
    case Wait::Ready:
        break;
    case Wait::Done:
        if (m.result != CURLE_OK)
            return fail(s->failure_text());
        break; // a finished transfer with a head (an empty body)
    case Wait::Stopped:
        return fail("request cancelled");
    case Wait::TimedOut:
        return fail("timed out waiting for the response");
    }
    curl_easy_getinfo(m.easy, CURLINFO_RESPONSE_CODE, &s->status_);
    // The string belongs to easy, and the pointer stays null when the response names no type.
    char *type = nullptr;
    curl_easy_getinfo(m.easy, CURLINFO_CONTENT_TYPE, &type);
    if (type)
        s->content_type_ = type;
    return s;
}

// Zero bytes with success means the end of the body, a stop request or a size of 0. Otherwise it
// waits until at least one byte is there and may return fewer than size.
Result<size_t> HttpStream::read(uint8_t *buf, size_t size) {
    Impl &m = *impl_;
    if (size == 0)
        return size_t{0};
    // With 100 bytes stored and 30 read, a size of 50 copies 50 and moves body_at to 80; the next
    // call gets the remaining 20.
    auto take = [&]() -> size_t {
        const size_t n = std::min(size, m.body.size() - m.body_at);
        std::memcpy(buf, m.body.data() + m.body_at, n);
        m.body_at += n;
        return n;
    };
    // Buffered bytes go out before failure or stop is considered, so nothing already received is
    // lost.
    if (m.body_at < m.body.size())
        return take();
    // A failure is remembered: later reads repeat the same text without touching the network.
    if (failed_)
        return fail(*failed_);
    if (stop_ && stop_->load())
        return size_t{0};
    // Each call gets a fresh read_limit_, cut short by the deadline while one is set. With a limit
    // of 5 s and 2 s to the deadline, the wait ends after 2 s.
    auto until = Clock::now() + read_limit_;
    if (deadline_)
        until = std::min(until, *deadline_);
    switch (pump(until, [&] { return m.body_at < m.body.size(); })) {
    case Wait::Ready:
        return take();
    case Wait::Stopped:
        return size_t{0};
    case Wait::Done:
        // done stays set after a clean end, so further reads come back here and return 0 without
        // waiting.
        if (m.result == CURLE_OK)
            return size_t{0};
        failed_ = failure_text();
        break;
    case Wait::TimedOut:
        failed_ = "timed out waiting for stream data";
        break;
    }
    // Only failures get this far. After a timeout the transfer would otherwise still be attached;
    // the handles themselves are freed with the stream.
    m.remove_transfer(); // the transfer is over either way
    return fail(*failed_);
}

} // namespace zorvi::platform::http
