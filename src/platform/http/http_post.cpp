/*
 * Sends one blocking POST and returns the status of the answer, and separately removes credentials
 * from an address. post builds a curl handle and a header list for a single request, throws the
 * response body away and releases both before it returns. An HTTP error status is a result here,
 * not a failure.
 */
#include "platform/http/http_post.hpp"

#include <curl/curl.h>
#include <mutex>

namespace zorvi::platform::http {

namespace {

// Claiming the full size keeps the transfer going; without a write callback curl would print the
// body to stdout.
size_t discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

void http_post_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string strip_userinfo(std::string_view url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    const std::string_view authority =
        url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The last @ counts, so a password containing one is removed whole. For u:p@h/x the authority
    // is u:p@h and the result is h/x; an @ after the first / ? or # is left alone.
    const size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    std::string out(url.substr(0, start));
    out.append(authority.substr(at + 1));
    if (end != std::string_view::npos)
        out.append(url.substr(end));
    return out;
}

Result<PostResult> post(std::string_view url, std::string_view content_type, std::string_view body,
                        std::chrono::milliseconds limit) {
    http_post_global_init_once();
    CURL *curl = curl_easy_init();
    if (!curl)
        return fail("could not create an HTTP client");
    const std::string address(url);
    const std::string header = "Content-Type: " + std::string(content_type);
    curl_slist *headers = curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying the data, so body must stay alive until the transfer
    // ends; the explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    const CURLcode rc = curl_easy_perform(curl);
    PostResult result;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Once a status has arrived, a later failure, such as a connection cut during the body, still
    // counts as an answer.
    if (rc != CURLE_OK && result.status == 0)
        return fail(curl_easy_strerror(rc));
    return result;
}

} // namespace zorvi::platform::http
