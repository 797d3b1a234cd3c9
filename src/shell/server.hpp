#pragma once
// The loopback HTTP/WebSocket/SSE transport. It owns the sockets and the I/O thread, checks
// Host, Origin and the Bearer token, serves the embedded page files, and hands everything
// else to its ServerEvents. Connections are bounded in number, and those without the token in
// time and size, so a local process cannot flood the studio. The HTTP library stays inside
// server.cpp.
#include "platform/error.hpp"
#include "shell/outgoing_queue.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zorvi::shell {

using ConnId = std::uint64_t;

// Called on the I/O thread only.
class ServerEvents {
public:
    virtual ~ServerEvents() = default;
    // POST /ipc/<name> that passed every check; answer with Server::http_reply.
    virtual void http_invoke(ConnId conn, std::string name, std::string body, bool bytes) = 0;
    virtual void sse_opened(ConnId conn) = 0;
    virtual void ws_opened(ConnId conn) = 0;
    virtual void ws_text(ConnId conn, std::string text) = 0;
    virtual void ws_binary(ConnId conn, std::string bytes) = 0;
    virtual void closed(ConnId conn) = 0;
};

struct ServerOptions {
    std::uint16_t port = 47810;
    std::string token;
    std::string csp;
    std::size_t queue_bound = 1024;
    std::chrono::milliseconds ping_interval{15000};
    bool test_hooks = false; // serves the page's test-hook script
};

class Server {
public:
    // Binds and listens on 127.0.0.1:port; a busy port fails with the system's text.
    // Starts the I/O thread; nothing is accepted before start_accepting.
    static Result<std::unique_ptr<Server>> bind(ServerOptions options, ServerEvents &events);
    virtual ~Server() = default;

    virtual std::uint16_t port() const = 0;
    virtual void start_accepting() = 0;
    // Runs `work` on the I/O thread (from any thread).
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the I/O thread after `delay`.
    virtual void post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;

    // I/O thread only. Unknown (already closed) connections are ignored.
    virtual void http_reply(ConnId conn, int status, std::string json_body) = 0;
    // Queues a message on a WebSocket or SSE connection; closes it when over its bound.
    virtual void send(ConnId conn, OutMessage message) = 0;
    virtual void close_ws(ConnId conn, std::uint16_t code) = 0;
    // The page socket showed the token: it keeps its slot and its messages may be large.
    virtual void authenticated(ConnId conn) = 0;
};

} // namespace zorvi::shell
