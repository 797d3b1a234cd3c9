// The only file that includes the HTTP/WebSocket library: it is heavy to compile.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#include "shell/server.hpp"

#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "shell/assets.hpp"
#include "shell/checks.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <thread>

namespace zorvi::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr const char *kTarget = "app_lib::shell::server";
constexpr std::size_t kBodyLimit = 64u * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::minutes(5);

class ServerImpl;

class Session {
public:
    virtual ~Session() = default;
    virtual void send(OutMessage message) = 0;
    virtual void close_ws(std::uint16_t) {}
    virtual void http_reply(int, std::string) {}
};

class ServerImpl final : public Server {
public:
    ServerImpl(ServerOptions options, ServerEvents &events)
        : options_(std::move(options)), events_(events), guard_(net::make_work_guard(ioc_)),
          acceptor_(ioc_) {}

    ~ServerImpl() override {
        guard_.reset();
        ioc_.stop();
        if (thread_.joinable())
            thread_.join();
        sessions_.clear();
    }

    Result<void> open() {
        beast::error_code ec;
        tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), options_.port);
        acceptor_.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor_.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(net::socket_base::max_listen_connections, ec);
        if (ec)
            return fail(
                fmt::format("cannot listen on 127.0.0.1:{}: {}", options_.port, ec.message()));
        port_ = acceptor_.local_endpoint().port();
        thread_ = platform::spawn_named(
            "zorvi-io", [this] { ioc_.run(); }, "failed to spawn the I/O thread");
        return {};
    }

    std::uint16_t port() const override { return port_; }

    void start_accepting() override {
        net::post(ioc_, [this] { accept(); });
    }

    void post(std::function<void()> work) override { net::post(ioc_, std::move(work)); }

    void post_after(std::chrono::milliseconds delay, std::function<void()> work) override {
        net::post(ioc_, [this, delay, work = std::move(work)]() mutable {
            auto timer = std::make_shared<net::steady_timer>(ioc_, delay);
            timer->async_wait([timer, work = std::move(work)](beast::error_code ec) {
                if (!ec)
                    work();
            });
        });
    }

    void http_reply(ConnId conn, int status, std::string json_body) override {
        if (auto s = find(conn))
            s->http_reply(status, std::move(json_body));
    }
    void send(ConnId conn, OutMessage message) override {
        if (auto s = find(conn))
            s->send(std::move(message));
    }
    void close_ws(ConnId conn, std::uint16_t code) override {
        if (auto s = find(conn))
            s->close_ws(code);
    }

    // Session bookkeeping, I/O thread only.
    ConnId add(std::shared_ptr<Session> s) {
        ConnId id = ++next_id_;
        sessions_.emplace(id, std::move(s));
        return id;
    }
    void remove(ConnId id, bool notify) {
        if (sessions_.erase(id) && notify)
            events_.closed(id);
    }
    std::shared_ptr<Session> find(ConnId id) {
        auto it = sessions_.find(id);
        return it == sessions_.end() ? nullptr : it->second;
    }

    const ServerOptions &options() const { return options_; }
    ServerEvents &events() { return events_; }
    net::io_context &ioc() { return ioc_; }

private:
    void accept();

    ServerOptions options_;
    ServerEvents &events_;
    net::io_context ioc_{1};
    net::executor_work_guard<net::io_context::executor_type> guard_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    ConnId next_id_ = 0;
    std::map<ConnId, std::shared_ptr<Session>> sessions_;
};

void add_common_headers(http::response<http::string_body> &res, const ServerOptions &o) {
    res.set("Content-Security-Policy", o.csp);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
}

// ---------------------------------------------------------------------------------------------
// WebSocket page channel.

class WsSession final : public Session, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(ServerImpl &server, beast::tcp_stream stream)
        : server_(server), ws_(std::move(stream)), queue_(server.options().queue_bound) {}

    void start(http::request<http::string_body> req) {
        id_ = server_.add(shared_from_this());
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kBodyLimit);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->server_.remove(self->id_, false);
            self->server_.events().ws_opened(self->id_);
            self->read();
        });
    }

    void send(OutMessage message) override {
        if (closing_)
            return;
        if (!queue_.push(std::move(message))) {
            log::warn(kTarget, "[shell] page connection too slow; closing it");
            closing_ = true;
            beast::error_code ec;
            beast::get_lowest_layer(ws_).socket().close(ec);
            return;
        }
        if (!queue_.writing())
            write();
    }

    void close_ws(std::uint16_t code) override {
        if (closing_)
            return;
        closing_ = true;
        close_code_ = code;
        if (!queue_.writing())
            do_close();
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->server_.remove(self->id_, true);
            std::string data = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            if (self->ws_.got_text())
                self->server_.events().ws_text(self->id_, std::move(data));
            else
                self->server_.events().ws_binary(self->id_, std::move(data));
            self->read();
        });
    }

    void write() {
        const OutMessage &m = queue_.begin_front();
        ws_.text(true);
        ws_.async_write(net::buffer(m.text),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->queue_.finish_front();
                            if (ec)
                                return;
                            if (self->close_code_)
                                return self->do_close();
                            if (!self->queue_.empty() && !self->closing_)
                                self->write();
                        });
    }

    void do_close() {
        ws_.async_close(websocket::close_reason(close_code_),
                        [self = shared_from_this()](beast::error_code) {});
    }

    ServerImpl &server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    OutgoingQueue queue_;
    ConnId id_ = 0;
    bool closing_ = false;
    std::uint16_t close_code_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Server-sent events for tools.

class SseSession final : public Session, public std::enable_shared_from_this<SseSession> {
public:
    SseSession(ServerImpl &server, beast::tcp_stream stream)
        : server_(server), stream_(std::move(stream)), queue_(server.options().queue_bound),
          timer_(server.ioc()) {}

    void start() {
        id_ = server_.add(shared_from_this());
        stream_.expires_never();
        OutMessage head;
        head.text = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                    "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n: ping\n\n";
        send(std::move(head));
        server_.events().sse_opened(id_);
        watch_peer();
        schedule_ping();
    }

    void send(OutMessage message) override {
        if (closed_)
            return;
        if (!queue_.push(std::move(message))) {
            log::warn(kTarget, "[shell] event stream client too slow; closing it");
            shut();
            return;
        }
        if (!queue_.writing())
            write();
    }

private:
    void write() {
        const OutMessage &m = queue_.begin_front();
        net::async_write(stream_, net::buffer(m.text),
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->queue_.finish_front();
                             if (ec)
                                 return self->shut();
                             if (!self->queue_.empty() && !self->closed_)
                                 self->write();
                         });
    }

    // Tools send nothing after the request: a read that ends means the client left.
    void watch_peer() {
        stream_.async_read_some(net::buffer(sink_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec)
                                        return self->shut();
                                    self->watch_peer();
                                });
    }

    void schedule_ping() {
        timer_.expires_after(server_.options().ping_interval);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_)
                return;
            OutMessage ping;
            ping.text = ": ping\n\n";
            self->send(std::move(ping));
            self->schedule_ping();
        });
    }

    void shut() {
        if (closed_)
            return;
        closed_ = true;
        timer_.cancel();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        server_.remove(id_, true);
    }

    ServerImpl &server_;
    beast::tcp_stream stream_;
    OutgoingQueue queue_;
    net::steady_timer timer_;
    std::array<char, 256> sink_{};
    ConnId id_ = 0;
    bool closed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Plain HTTP: page files and the tool channel.

class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(ServerImpl &server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {}

    void start() {
        id_ = server_.add(shared_from_this());
        read();
    }

    void send(OutMessage) override {}

    void http_reply(int status, std::string json_body) override {
        if (!waiting_)
            return;
        waiting_ = false;
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(status), version_);
        add_common_headers(*res, server_.options());
        res->set(http::field::content_type, "application/json");
        res->set(http::field::cache_control, "no-store");
        res->body() = std::move(json_body);
        res->keep_alive(keep_alive_);
        res->prepare_payload();
        write(std::move(res));
    }

private:
    void read() {
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        stream_.expires_after(kIdleTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            version_ = 11;
            return plain(http::status::payload_too_large);
        }
        if (ec)
            return finish();
        handle(parser_->release());
    }

    void handle(http::request<http::string_body> req) {
        const ServerOptions &o = server_.options();
        version_ = req.version();
        keep_alive_ = req.keep_alive();
        auto host = req.find(http::field::host);
        if (host == req.end() || !host_allowed(host->value(), server_.port()))
            return refuse();
        auto origin = req.find(http::field::origin);
        if (origin != req.end() && !origin_allowed(origin->value(), server_.port()))
            return refuse();

        std::string_view target = req.target();
        std::string_view path = target.substr(0, target.find('?'));

        if (websocket::is_upgrade(req)) {
            if (path != "/ipc/ws")
                return plain(http::status::not_found);
            if (origin == req.end())
                return refuse();
            server_.remove(id_, false);
            std::make_shared<WsSession>(server_, std::move(stream_))->start(std::move(req));
            return;
        }

        if (path.starts_with("/ipc/")) {
            auto auth = req.find(http::field::authorization);
            std::optional<std::string_view> token;
            if (auth != req.end())
                token = bearer_token(auth->value());
            if (!token || !token_equal(*token, o.token))
                return refuse();
            if (path == "/ipc/events" && req.method() == http::verb::get) {
                server_.remove(id_, false);
                std::make_shared<SseSession>(server_, std::move(stream_))->start();
                return;
            }
            if (req.method() != http::verb::post || path == "/ipc/ws" || path == "/ipc/events")
                return plain(http::status::not_found);
            std::string_view raw_name = path.substr(5);
            std::string name = percent_decode(raw_name).value_or(std::string(raw_name));
            auto type = req.find(http::field::content_type);
            bool bytes = type != req.end() && type->value().starts_with("application/octet-stream");
            waiting_ = true;
            stream_.expires_never();
            server_.events().http_invoke(id_, std::move(name), std::move(req.body()), bytes);
            return;
        }

        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return plain(http::status::not_found);
        const EmbeddedFile *file = find_embedded_file(path);
        if (!file)
            return plain(http::status::not_found);
        // "no-cache" revalidates every load; an unchanged file then costs a 304 only.
        bool fresh = etag_matches(req[http::field::if_none_match], file->etag);
        auto res = std::make_shared<http::response<http::string_body>>(
            fresh ? http::status::not_modified : http::status::ok, version_);
        add_common_headers(*res, o);
        res->set(http::field::content_type, file->mime);
        res->set(http::field::cache_control, "no-cache");
        if (!file->etag.empty())
            res->set(http::field::etag, file->etag);
        if (req.method() == http::verb::get && !fresh)
            res->body().assign(file->data);
        res->keep_alive(keep_alive_);
        if (!fresh)
            res->prepare_payload();
        if (req.method() == http::verb::head && !fresh)
            res->content_length(file->data.size());
        write(std::move(res));
    }

    // Refused: 403 and nothing else, then the connection ends.
    void refuse() {
        keep_alive_ = false;
        plain(http::status::forbidden);
    }

    void plain(http::status status) {
        auto res = std::make_shared<http::response<http::string_body>>(status, version_);
        add_common_headers(*res, server_.options());
        res->keep_alive(keep_alive_);
        res->prepare_payload();
        write(std::move(res));
    }

    void write(std::shared_ptr<http::response<http::string_body>> res) {
        stream_.expires_after(kIdleTimeout);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res](beast::error_code ec, std::size_t) {
                              if (ec || !res->keep_alive())
                                  return self->finish();
                              self->read();
                          });
    }

    void finish() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
        server_.remove(id_, false);
    }

    ServerImpl &server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    ConnId id_ = 0;
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool waiting_ = false;
};

void ServerImpl::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
        if (!ec) {
            beast::error_code ignored;
            s.set_option(tcp::no_delay(true), ignored);
            std::make_shared<HttpSession>(*this, std::move(s))->start();
        } else if (ec == net::error::operation_aborted) {
            return;
        }
        accept();
    });
}

} // namespace

Result<std::unique_ptr<Server>> Server::bind(ServerOptions options, ServerEvents &events) {
    auto server = std::make_unique<ServerImpl>(std::move(options), events);
    if (auto opened = server->open(); !opened)
        return std::unexpected(opened.error());
    return std::unique_ptr<Server>(std::move(server));
}

} // namespace zorvi::shell
