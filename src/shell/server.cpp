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

#include <algorithm>
#include <array>
#include <limits>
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

constexpr const char *kServerLog = "app_lib::shell::server";
constexpr std::size_t kBodyLimit = 64u * 1024 * 1024;
// Until a connection shows the token, a request body or page-socket message is held to this.
constexpr std::size_t kUnauthLimit = 64u * 1024;
// A request's line and header fields together (the parser's own default).
constexpr std::uint32_t kHeaderLimit = 8192;
constexpr std::size_t kReadSize = 16 * 1024;
// Connections that hold a slot. Over it, a connection without the token gets one answer at
// most, and one that shows the token takes the slot of the newest connection without it.
constexpr std::size_t kMaxConnections = 64;
constexpr auto kIdleTimeout = std::chrono::minutes(5);
constexpr auto kUnauthLife = std::chrono::seconds(10);
constexpr auto kOverCapWait = std::chrono::seconds(2);
constexpr auto kAcceptRetryFirst = std::chrono::milliseconds(10);
constexpr auto kAcceptRetryMax = std::chrono::milliseconds(1000);
// After answering a malformed request, what the peer still sends is read and dropped for this
// long (and this much) before the close, so the close does not reset the answer away.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;

class ServerImpl;

class Session {
public:
    virtual ~Session() = default;
    virtual void send(OutMessage) {}
    virtual void close_ws(std::uint16_t) {}
    virtual void http_reply(int, std::string) {}
    // The connection showed the token.
    virtual void authenticated() {}
    // Ends the connection now; its pending operations fail and finish on their own.
    virtual void abort() = 0;
};

class ServerImpl final : public Server {
public:
    ServerImpl(ServerOptions options, ServerEvents &events)
        : options_(std::move(options)), events_(events), guard_(net::make_work_guard(ioc_)),
          acceptor_(ioc_), accept_timer_(ioc_) {}

    ~ServerImpl() override {
        guard_.reset();
        ioc_.stop();
        if (thread_.joinable())
            thread_.join();
        conns_.clear();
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

    // Connection bookkeeping, I/O thread only.
    ConnId add(std::shared_ptr<Session> s) {
        ConnId id = ++next_id_;
        Conn c;
        c.session = std::move(s);
        c.slot = slots_ < kMaxConnections;
        if (c.slot)
            ++slots_;
        c.deadline = std::make_shared<net::steady_timer>(ioc_, c.slot ? kUnauthLife : kOverCapWait);
        c.deadline->async_wait([this, id](beast::error_code ec) {
            if (!ec)
                expire(id);
        });
        conns_.emplace(id, std::move(c));
        return id;
    }
    // The same connection goes on as a page socket or an event stream.
    void replace(ConnId id, std::shared_ptr<Session> s) {
        if (auto it = conns_.find(id); it != conns_.end())
            it->second.session = std::move(s);
    }
    // From now on the events hear when the connection closes.
    void announce(ConnId id) {
        if (auto it = conns_.find(id); it != conns_.end())
            it->second.notify = true;
    }
    void remove(ConnId id) {
        auto it = conns_.find(id);
        if (it == conns_.end())
            return;
        bool notify = it->second.notify;
        if (it->second.slot)
            --slots_;
        it->second.deadline->cancel();
        conns_.erase(it);
        if (notify)
            events_.closed(id);
    }
    std::shared_ptr<Session> find(ConnId id) {
        auto it = conns_.find(id);
        return it == conns_.end() ? nullptr : it->second.session;
    }
    // Accepted while every slot was taken and without the token so far.
    bool over_cap(ConnId id) const {
        auto it = conns_.find(id);
        return it != conns_.end() && !it->second.slot && !it->second.authed;
    }

    void authenticated(ConnId id) override {
        auto it = conns_.find(id);
        if (it == conns_.end() || it->second.authed)
            return;
        Conn &c = it->second;
        c.authed = true;
        c.deadline->cancel();
        if (!c.slot) {
            // The page's socket and the event stream always get in: the newest connection
            // without the token gives up its slot.
            auto newest = std::find_if(conns_.rbegin(), conns_.rend(), [](const auto &e) {
                return e.second.slot && !e.second.authed;
            });
            if (newest != conns_.rend())
                drop(newest->first);
            c.slot = true;
            ++slots_;
        }
        c.session->authenticated();
    }

    const ServerOptions &options() const { return options_; }
    ServerEvents &events() { return events_; }
    net::io_context &ioc() { return ioc_; }

private:
    struct Conn {
        std::shared_ptr<Session> session;
        std::shared_ptr<net::steady_timer> deadline; // ends it unless it shows the token
        bool authed = false;
        bool slot = false;   // holds one of the kMaxConnections
        bool notify = false; // the events know it
    };

    void expire(ConnId id) {
        auto it = conns_.find(id);
        if (it != conns_.end() && !it->second.authed)
            drop(id);
    }
    void drop(ConnId id) {
        auto s = find(id);
        remove(id);
        if (s)
            s->abort();
    }

    void accept();
    void retry_accept(const beast::error_code &ec);

    ServerOptions options_;
    ServerEvents &events_;
    net::io_context ioc_{1};
    net::executor_work_guard<net::io_context::executor_type> guard_;
    tcp::acceptor acceptor_;
    net::steady_timer accept_timer_;
    std::chrono::milliseconds accept_delay_{0};
    std::thread thread_;
    std::uint16_t port_ = 0;
    ConnId next_id_ = 0;
    std::size_t slots_ = 0;
    std::map<ConnId, Conn> conns_;
};

// The answer to a request the parser refused; none when the peer left or went quiet (nothing
// to answer). `line_ended`: the request line was complete when the header ran over its limit.
std::optional<http::status> malformed_status(const beast::error_code &ec, bool line_ended) {
    if (ec == http::error::header_limit)
        return line_ended ? http::status::request_header_fields_too_large
                          : http::status::uri_too_long;
    if (ec == http::error::bad_line_ending || ec == http::error::bad_method ||
        ec == http::error::bad_target || ec == http::error::bad_version ||
        ec == http::error::bad_field || ec == http::error::bad_value ||
        ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding ||
        ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension ||
        ec == http::error::bad_obs_fold)
        return http::status::bad_request;
    return std::nullopt;
}

// Only "chunked" is a transfer coding this server can undo.
bool only_chunked(const http::fields &fields) {
    bool any = false;
    const auto [first, last] = fields.equal_range(http::field::transfer_encoding);
    for (auto f = first; f != last; ++f) {
        for (const auto &coding : http::token_list(f->value())) {
            if (any || !beast::iequals(coding, "chunked"))
                return false;
            any = true;
        }
    }
    return true;
}

void add_common_headers(http::response<http::string_body> &res, const ServerOptions &o) {
    res.set("Content-Security-Policy", o.csp);
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
}

// ---------------------------------------------------------------------------------------------
// The push-and-write loop of the page socket and the event stream: one write in flight, the
// rest waiting in the bounded queue. A queue still over its bound after coalescing ends the
// connection, so an emitter never blocks and nothing is lost silently.

class PushSession : public Session {
public:
    void send(OutMessage message) final {
        if (closing_)
            return;
        if (!queue_.push(std::move(message))) {
            log::warn(kServerLog, "{}", too_slow_);
            abort();
            return;
        }
        if (!queue_.writing())
            write_next();
    }

protected:
    PushSession(std::size_t bound, const char *too_slow) : queue_(bound), too_slow_(too_slow) {}

    // Starts one asynchronous write of `text`; its handler calls written().
    virtual void write_text(const std::string &text) = 0;
    virtual void write_failed() {}
    // The last write before a close went out.
    virtual void finish_close() {}

    void write_next() { write_text(queue_.begin_front().text); }

    void written(beast::error_code ec) {
        queue_.finish_front();
        if (ec)
            return write_failed();
        if (closing_)
            return finish_close();
        if (!queue_.empty())
            write_next();
    }

    OutgoingQueue queue_;
    bool closing_ = false;

private:
    const char *too_slow_;
};

// ---------------------------------------------------------------------------------------------
// WebSocket page channel.

class WsSession final : public PushSession, public std::enable_shared_from_this<WsSession> {
public:
    WsSession(ServerImpl &server, ConnId id, beast::tcp_stream stream)
        : PushSession(server.options().queue_bound, "[shell] page connection too slow; closing it"),
          server_(server), ws_(std::move(stream)), id_(id) {}

    void start(http::request<http::string_body> req) {
        server_.replace(id_, shared_from_this());
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // The token comes in the first message: until then a message stays small.
        ws_.read_message_max(kUnauthLimit);
        ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->server_.remove(self->id_);
            self->server_.announce(self->id_);
            self->server_.events().ws_opened(self->id_);
            self->read();
        });
    }

    void authenticated() override { ws_.read_message_max(kBodyLimit); }

    void close_ws(std::uint16_t code) override {
        if (closing_)
            return;
        closing_ = true;
        close_code_ = code;
        if (!queue_.writing())
            do_close();
    }

    void abort() override {
        closing_ = true;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->server_.remove(self->id_);
            std::string data = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            if (self->ws_.got_text())
                self->server_.events().ws_text(self->id_, std::move(data));
            else
                self->server_.events().ws_binary(self->id_, std::move(data));
            self->read();
        });
    }

    void write_text(const std::string &text) override {
        ws_.text(true);
        ws_.async_write(
            net::buffer(text),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void finish_close() override {
        if (close_code_)
            do_close();
    }

    void do_close() {
        ws_.async_close(websocket::close_reason(close_code_),
                        [self = shared_from_this()](beast::error_code) {});
    }

    ServerImpl &server_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    ConnId id_;
    std::uint16_t close_code_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Server-sent events for tools.

class SseSession final : public PushSession, public std::enable_shared_from_this<SseSession> {
public:
    SseSession(ServerImpl &server, ConnId id, beast::tcp_stream stream)
        : PushSession(server.options().queue_bound,
                      "[shell] event stream client too slow; closing it"),
          server_(server), stream_(std::move(stream)), timer_(server.ioc()), id_(id) {}

    void start() {
        server_.replace(id_, shared_from_this());
        server_.announce(id_);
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

    void abort() override { shut(); }

private:
    void write_text(const std::string &text) override {
        net::async_write(
            stream_, net::buffer(text),
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void write_failed() override { shut(); }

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
            if (ec || self->closing_)
                return;
            OutMessage ping;
            ping.text = ": ping\n\n";
            self->send(std::move(ping));
            self->schedule_ping();
        });
    }

    void shut() {
        if (closing_)
            return;
        closing_ = true;
        timer_.cancel();
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.socket().close(ec);
        server_.remove(id_);
    }

    ServerImpl &server_;
    beast::tcp_stream stream_;
    net::steady_timer timer_;
    std::array<char, 256> sink_{};
    ConnId id_;
};

// ---------------------------------------------------------------------------------------------
// Plain HTTP: page files and the tool channel. The header is checked before any of the body
// is read, so a caller without the token cannot make the studio hold a large body.

class HttpSession final : public Session, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(ServerImpl &server, tcp::socket socket)
        : server_(server), stream_(std::move(socket)) {}

    void start() {
        id_ = server_.add(shared_from_this());
        read_header();
    }

    void abort() override { stream_.close(); }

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
    void read_header() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        header_taken_ = 0;
        lf_checked_ = 0;
        // The body's limit is set once the header has passed the checks. (An empty limit
        // would refuse every declared length in this Beast.)
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(kIdleTimeout);
        parse_header();
    }

    // The header is fed to the parser by hand: lines that end in a bare LF never show it the
    // blank line it waits for, so such a request would otherwise wait out the idle limit
    // unanswered.
    void parse_header() {
        while (buffer_.size() > 0) {
            beast::error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            header_taken_ += used;
            if (used > 0)
                lf_checked_ = 0;
            if (ec == http::error::need_more || (!ec && used == 0 && !parser_->is_header_done()))
                break;
            if (ec || parser_->is_header_done())
                return on_header(ec);
        }
        if (bare_line_feed())
            return reject(http::status::bad_request);
        stream_.async_read_some(
            buffer_.prepare(kReadSize),
            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                self->buffer_.commit(n);
                if (ec)
                    return self->finish(); // the peer left or went quiet: nothing to answer
                self->parse_header();
            });
    }

    // While the header is incomplete the buffer holds what the parser has not taken, which
    // starts at a line's beginning: a line feed there without its carriage return is bare.
    // Each byte is looked at once, however finely the header comes.
    bool bare_line_feed() {
        const auto data = buffer_.data();
        const std::string_view seen(static_cast<const char *>(data.data()), data.size());
        for (std::size_t at = seen.find('\n', lf_checked_); at != std::string_view::npos;
             at = seen.find('\n', at + 1))
            if (at == 0 || seen[at - 1] != '\r')
                return true;
        lf_checked_ = seen.size();
        return false;
    }

    void on_header(beast::error_code ec) {
        if (ec)
            return malformed(ec);
        const auto &req = parser_->get();
        version_ = req.version();
        keep_alive_ = req.keep_alive();
        if (version_ != 10 && version_ != 11)
            return reject(http::status::bad_request);
        // Before any other check: two Host fields could each pass for a different server.
        if (req.count(http::field::host) > 1)
            return reject(http::status::bad_request);
        if (!only_chunked(req))
            return reject(http::status::not_implemented);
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
            std::make_shared<WsSession>(server_, id_, std::move(stream_))
                ->start(parser_->release());
            return;
        }

        bool with_token = path.starts_with("/ipc/");
        if (with_token) {
            auto auth = req.find(http::field::authorization);
            std::optional<std::string_view> token;
            if (auth != req.end())
                token = bearer_token(auth->value());
            if (!token || !token_equal(*token, server_.options().token))
                return refuse();
            server_.authenticated(id_);
        } else if (server_.over_cap(id_)) {
            keep_alive_ = false;
        }
        std::uint64_t limit = with_token ? kBodyLimit : kUnauthLimit;
        if (auto length = parser_->content_length(); length && *length > limit)
            return too_large();
        parser_->body_limit(limit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec == http::error::body_limit)
                                 return self->too_large();
                             if (ec)
                                 return self->malformed(ec);
                             self->handle(self->parser_->release());
                         });
    }

    void handle(http::request<http::string_body> req) {
        const ServerOptions &o = server_.options();
        std::string_view target = req.target();
        std::string_view path = target.substr(0, target.find('?'));

        if (path.starts_with("/ipc/")) {
            if (path == "/ipc/events" && req.method() == http::verb::get) {
                std::make_shared<SseSession>(server_, id_, std::move(stream_))->start();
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
        if (!file || (is_test_hook_file(file->path) && !o.test_hooks))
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

    void too_large() {
        keep_alive_ = false;
        plain(http::status::payload_too_large);
    }

    // A request the parser refused gets its status and the close; a peer that left or went
    // quiet just the close.
    void malformed(const beast::error_code &ec) {
        // The parser takes the request line as soon as it is whole, else it is still buffered.
        const auto data = buffer_.data();
        const std::string_view seen(static_cast<const char *>(data.data()), data.size());
        const bool line_ended =
            header_taken_ > 0 || seen.substr(0, kHeaderLimit).find('\n') != std::string_view::npos;
        auto status = malformed_status(ec, line_ended);
        if (!status)
            return finish();
        reject(*status);
    }

    // A request this server cannot take: its status, in this server's version, and the close.
    void reject(http::status status) {
        version_ = 11;
        keep_alive_ = false;
        lingering_ = true;
        plain(status);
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
                              if (!ec && self->lingering_)
                                  return self->linger();
                              if (ec || !res->keep_alive())
                                  return self->finish();
                              self->read_header();
                          });
    }

    // The answer is out: the rest of the request is read and dropped until the peer closes, or
    // for a bounded while, before the close.
    void linger() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(kLingerTime);
        drain();
    }
    void drain() {
        stream_.async_read_some(net::buffer(sink_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->drained_ += n;
                                    if (ec || self->drained_ > kLingerBytes)
                                        return self->finish();
                                    self->drain();
                                });
    }

    void finish() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.close();
        server_.remove(id_);
    }

    ServerImpl &server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    ConnId id_ = 0;
    unsigned version_ = 11;
    bool keep_alive_ = true;
    bool waiting_ = false;
    bool lingering_ = false;
    std::size_t header_taken_ = 0; // of the request being read, by the parser
    std::size_t lf_checked_ = 0;   // of the buffer, for bare line feeds
    std::size_t drained_ = 0;
    std::array<char, 4096> sink_{};
};

void ServerImpl::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec)
            return retry_accept(ec);
        accept_delay_ = {};
        beast::error_code ignored;
        s.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(*this, std::move(s))->start();
        accept();
    });
}

// Out of descriptors, the listening socket stays readable: accepting again at once would spin
// the I/O thread, so the next try waits, longer each time, until one succeeds.
void ServerImpl::retry_accept(const beast::error_code &ec) {
    if (accept_delay_.count() == 0) {
        accept_delay_ = kAcceptRetryFirst;
        log::warn(kServerLog, "[shell] accepting a connection failed: {}; retrying", ec.message());
    } else {
        accept_delay_ = std::min(accept_delay_ * 2, kAcceptRetryMax);
    }
    accept_timer_.expires_after(accept_delay_);
    accept_timer_.async_wait([this](beast::error_code e) {
        if (!e)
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
