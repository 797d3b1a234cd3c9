/*
 * Finds loopback ports for tests, opens a listener on one, and fetches a URL with libcurl. The
 * port finders probe by binding a socket and closing it again, so the number they return is not
 * reserved, while listen_loopback keeps its socket open and hands the descriptor over. Failures
 * come back as -1, a default listener or nullopt.
 */
#include "support/net.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <random>

namespace zorvi::test {
namespace {

// Binds port (0 = any) on loopback; returns the bound port or -1.
int try_bind(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    int result = -1;
    // With port 0 the kernel picks the number during bind, so getsockname has to read back which
    // one it was.
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            result = ntohs(addr.sin_port);
    }
    close(fd);
    return result;
}

// libcurl may deliver one body in several pieces, so each is appended. Returning any other count
// than size * n would make it abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

} // namespace

LoopbackListener listen_loopback(int backlog) {
    LoopbackListener out;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    // The caller now owns the descriptor and must close it; LoopbackListener has no destructor
    // that would.
    out.fd = fd;
    out.port = ntohs(addr.sin_port);
    return out;
}

int free_port() {
    for (int i = 0; i < 100; ++i) {
        int p = try_bind(0);
        if (p > 0)
            return p;
    }
    return -1;
}

int free_port_pair() {
    // Random starting points spread parallel tests apart; the kernel's choice of 0 tends to
    // hand out neighbours.
    static std::mutex m;
    static std::mt19937 rng{std::random_device{}()};
    // The generator is shared by all threads and mt19937 does not synchronise itself.
    std::lock_guard lock(m);
    // The upper bound leaves room for the neighbour: the highest pair is 59998 and 59999.
    std::uniform_int_distribution<int> dist(20000, 59998);
    for (int i = 0; i < 200; ++i) {
        int p = dist(rng);
        if (try_bind(p) == p && try_bind(p + 1) == p + 1)
            return p;
    }
    return -1;
}

std::optional<HttpResponse> http_get(const std::string &url, std::chrono::milliseconds timeout,
                                     const std::string &userpwd) {
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *curl = curl_easy_init();
    if (!curl)
        return std::nullopt;
    HttpResponse response;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    if (!userpwd.empty())
        curl_easy_setopt(curl, CURLOPT_USERPWD, userpwd.c_str());
    CURLcode rc = curl_easy_perform(curl);
    // An HTTP error is still CURLE_OK here, since CURLOPT_FAILONERROR is not set: a 404 returns a
    // response with status 404, not nullopt.
    if (rc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        return std::nullopt;
    return response;
}

} // namespace zorvi::test
