/*
 * Runs the SRT output as a set of worker threads fed by one ring. start makes a Run, which holds
 * the ring, the sockets and the threads of that start; write_encoded copies the bytes once, keeps
 * the first packet as the header and sends each into the ring. In caller mode one thread drains
 * the ring into one connection; in listener mode an accept thread gives each admitted peer its own
 * subscription and thread. Stopping closes the ring first, so the threads can send what is queued,
 * and closes the sockets under them if that takes too long.
 */
#include "audio/outputs/srt/srt_output.hpp"

#include "audio/outputs/srt/srt_transport.hpp"
#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"
#include "platform/thread.hpp"

#include <fmt/format.h>
#include <srt/srt.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace zorvi::audio {

using srt::Connection;
using srt::FanoutRing;
using srt::SharedBytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSrtOutputLog = "app_lib::audio::outputs::srt::output";
constexpr std::string_view kThreadName = "srt-output-worker";
constexpr int kBacklog = 16;
// Within stop's 500 ms: threads get this long to end on their own once the ring is closed,
// then their sockets are closed under them.
constexpr std::chrono::milliseconds kDrainWait{200};
// Both waits count from the moment the shutdown began, so closing the sockets at 200 ms leaves the
// threads 250 ms more.
constexpr std::chrono::milliseconds kStopWait{450};
// The longest one epoll wait lasts, and so about how late the accept thread notices a stop. It has
// to stay well below kDrainWait, or an idle listener would run into the forced close.
constexpr std::chrono::milliseconds kAcceptSlice{50};

std::string redacted(std::string_view text) {
    return srt::redact_log_secrets(text);
}

// The threads of one start. stop waits for them until a deadline, joins the ones that ended
// and lets the others go: each holds shares of everything it touches.
class WorkerThreads : public std::enable_shared_from_this<WorkerThreads> {
public:
    // The mutex is held across the thread's creation. A very short thread then blocks at its own
    // bookkeeping until running_ and entries_ include it; without that, running_ could be
    // decremented from 0 and wrap.
    Result<void> spawn(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (released_)
            return fail("cannot start SRT worker thread: output stopping");
        auto done = std::make_shared<bool>(false);
        // The thread holds a share of this object, so one that was let go can still lock the mutex
        // and report its end after the output is gone.
        auto started = platform::try_spawn_named_errno(
            std::string(kThreadName), [self = shared_from_this(), done, fn = std::move(fn)] {
                platform::run_guarded(kThreadName, fn);
                std::lock_guard lock(self->mutex_);
                *done = true;
                --self->running_;
                self->ended_.notify_all();
            });
        if (!started)
            return fail("cannot start SRT worker thread: " +
                        platform::net::os_error_text(started.error()));
        ++running_;
        entries_.push_back({std::move(*started), std::move(done)});
        return {};
    }

    // True when every thread has ended.
    bool wait_until(Clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
    }

    void release() {
        std::vector<std::thread> ended, late;
        {
            std::lock_guard lock(mutex_);
            // From here spawn fails. An accept thread that outlives the stop could otherwise add a
            // thread that no later release would join or let go.
            released_ = true;
            for (auto &e : entries_)
                (*e.done ? ended : late).push_back(std::move(e.thread));
            entries_.clear();
        }
        // These have finished their function and their bookkeeping, so the joins are short. The
        // mutex is free by now, which the late threads need in order to end.
        for (auto &t : ended)
            t.join();
        for (auto &t : late)
            platform::let_go(t, platform::Unjoined::BoundedStop);
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<bool> done; // under mutex_
    };
    std::mutex mutex_;
    std::condition_variable ended_;
    std::vector<Entry> entries_;
    size_t running_ = 0;
    bool released_ = false;
};

// The open sockets of one start: the listener and every connection, so stop can close them.
class Sockets {
public:
    enum class Admit { Yes, Full, Closing };

    void set_listener(std::shared_ptr<Connection> listener) {
        std::lock_guard lock(mutex_);
        listener_ = std::move(listener);
    }

    // The closing test, the limit and the insertion happen under one lock. Once stop_accepting has
    // returned no connection can join, so a later close_all sees every live one. With 64
    // connections live, the next gets Full.
    Admit admit(const std::shared_ptr<Connection> &conn) {
        std::lock_guard lock(mutex_);
        if (closing_)
            return Admit::Closing;
        if (live_.size() >= kSrtMaxCallers)
            return Admit::Full;
        live_.push_back(conn);
        return Admit::Yes;
    }

    // Frees a place under the limit. Removing a connection that is not listed does nothing.
    void remove(const std::shared_ptr<Connection> &conn) {
        std::lock_guard lock(mutex_);
        std::erase(live_, conn);
    }

    // No new connection from now on: the accept thread sees it within one wait.
    void stop_accepting() {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    bool accepting() {
        std::lock_guard lock(mutex_);
        return !closing_;
    }

    void close_all() {
        // The shares are copied so that the closes run without the mutex: a session thread whose
        // send fails because of them takes the same mutex in remove. The copies also keep each
        // connection alive until its close returns.
        std::vector<std::shared_ptr<Connection>> all;
        {
            std::lock_guard lock(mutex_);
            all = live_;
            if (listener_)
                all.push_back(listener_);
        }
        for (auto &c : all)
            c->close();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<Connection> listener_;
    std::vector<std::shared_ptr<Connection>> live_;
    bool closing_ = false;
};

// Work of the one sending thread in caller mode. It ends when the ring is closed and drained, when
// the receiver lags or when a send fails, and it does not reconnect: that takes another start.
struct CallerTask {
    std::string name;
    std::shared_ptr<Connection> conn;
    FanoutRing::Receiver receiver;
    std::shared_ptr<std::atomic<bool>> connected;

    void run() {
        for (;;) {
            auto got = receiver.recv();
            // A lag ends the connection just as a close does, because the overwritten packets can
            // no longer be sent.
            if (got.status != FanoutRing::Status::Packet)
                break;
            if (auto sent = conn->send(*got.packet); !sent) {
                log::error(kSrtOutputLog, "[srt] Send error on {}: {}", name,
                           redacted(sent.error().text()));
                break;
            }
        }
        // Makes the next write_encoded fail, which is how the loss reaches the output's worker.
        connected->store(false);
        conn->close();
        log::info(kSrtOutputLog, "[srt] Caller worker shutdown for {}", name);
    }
};

// Work of one connected peer in listener mode: the header first, then the ring until it closes,
// the receiver lags or a send fails. A failure here ends this peer's session and leaves the others
// running.
struct SessionTask {
    std::string address;
    SharedBytes header;
    std::shared_ptr<Connection> conn;
    FanoutRing::Receiver receiver;
    std::shared_ptr<Sockets> sockets;

    void run() {
        // A peer that joins late still gets the first packet of the stream. The header is absent
        // when nothing had been written at the time the peer was accepted.
        if (header && !header->empty()) {
            if (auto sent = conn->send(*header); !sent) {
                log::warn(kSrtOutputLog, "[srt] Failed to send initial header to {}: {}", address,
                          redacted(sent.error().text()));
                sockets->remove(conn);
                return; // the connection closes when its last share goes
            }
        }
        for (;;) {
            auto got = receiver.recv();
            if (got.status != FanoutRing::Status::Packet)
                break;
            if (auto sent = conn->send(*got.packet); !sent) {
                log::debug(kSrtOutputLog, "[srt] Client {} disconnected: {}", address,
                           redacted(sent.error().text()));
                break;
            }
        }
        conn->close();
        // Gives the place back, so another peer can be admitted.
        sockets->remove(conn);
        log::info(kSrtOutputLog, "[srt] Client {} finished session", address);
    }
};

// Work of the listener's accept thread. It takes over the epoll id and releases it when the loop
// ends, whatever ended it.
struct AcceptTask {
    std::string name;
    std::shared_ptr<Connection> listener;
    // Made before the socket listens: libsrt marks a listener ready only as a caller arrives,
    // so a caller that came before the socket joined the epoll would never be accepted.
    int eid = -1;
    std::shared_ptr<FanoutRing> ring;
    std::shared_ptr<SrtOutput::HeaderSlot> header;
    std::shared_ptr<Sockets> sockets;
    std::shared_ptr<WorkerThreads> threads;

    void run() {
        // Waits in slices rather than in accept, so a stop needs no close under a waiting
        // accept (which libsrt reports as an error).
        accept_loop(eid);
        srt_epoll_release(eid);
        listener->close();
    }

    void accept_loop(int eid) {
        while (sockets->accepting()) {
            SRT_EPOLL_EVENT ready[1];
            const int n = srt_epoll_uwait(eid, ready, 1, kAcceptSlice.count());
            if (n < 0)
                return;
            // An empty slice returns to the loop test. The second look at accepting catches a stop
            // that came during the wait, before another peer is taken.
            if (n == 0 || !sockets->accepting())
                continue;
            sockaddr_storage peer{};
            int len = sizeof peer;
            const srt::SocketId sock =
                srt_accept(listener->id(), reinterpret_cast<sockaddr *>(&peer), &len);
            if (sock == SRT_INVALID_SOCK)
                return;
            // The socket gets its owner at once, so the returns below need no close of their own:
            // it closes with its last share.
            auto conn = std::make_shared<Connection>(sock);
            const std::string address =
                peer.ss_family == AF_INET
                    ? srt::address_text(*reinterpret_cast<const sockaddr_in *>(&peer))
                    : std::string("?");
            const auto admitted = sockets->admit(conn);
            if (admitted == Sockets::Admit::Closing)
                return;
            if (admitted == Sockets::Admit::Full) {
                // Over the limit the peer is accepted and closed straight away, and the loop goes
                // on. Left in the queue, it would wait for an answer until a place became free.
                conn->close();
                log::warn(kSrtOutputLog, "[srt] Refusing caller {} on {}: {} callers connected",
                          address, name, kSrtMaxCallers);
                continue;
            }
            auto task = std::make_shared<SessionTask>();
            task->address = address;
            task->receiver = FanoutRing::subscribe(ring);
            // After the subscription: from this line on the caller gets every packet written.
            log::info(kSrtOutputLog, "[srt] Client connected from {} to {}", address, name);
            {
                // Read after the subscription, and that order matters. write_encoded stores the
                // header before it sends to the ring, so if the slot is still empty here, the
                // first packet is yet to be sent and arrives through the subscription. Read the
                // other way round, a first write between the two steps would be lost to this peer.
                std::lock_guard lock(header->mutex);
                task->header = header->bytes;
            }
            task->conn = conn;
            task->sockets = sockets;
            if (auto spawned = threads->spawn([task] { task->run(); }); !spawned) {
                log::error(kSrtOutputLog, "[srt] {}", spawned.error().text());
                // No thread will run the session, so its place and its socket are given back here.
                // The subscription ends with the task.
                sockets->remove(conn);
                conn->close();
            }
        }
    }
};

} // namespace

// Everything that belongs to one start. Each start makes a new one, so a thread left over from an
// earlier start keeps its own closed ring and old sockets and cannot disturb the new ones.
struct SrtOutput::Run {
    std::shared_ptr<FanoutRing> ring = std::make_shared<FanoutRing>();
    std::shared_ptr<Connection> caller; // a caller's one connection
    std::shared_ptr<std::atomic<bool>> connected = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Sockets> sockets = std::make_shared<Sockets>();
    std::shared_ptr<WorkerThreads> threads = std::make_shared<WorkerThreads>();

    // Closes the ring and the sockets and waits at most kStopWait for the threads.
    void shut_down() {
        // One starting time serves both deadlines, so time used by the first wait is not granted
        // again to the second.
        const auto began = Clock::now();
        connected->store(false);
        // Closed before the wait, because idle threads sit in recv and would not wake otherwise.
        // Queued packets still go out during the drain.
        ring->close();
        sockets->stop_accepting();
        if (!threads->wait_until(began + kDrainWait)) {
            // A thread still busy now may be blocked in a send to a slow peer; closing its socket
            // makes that send fail.
            sockets->close_all();
            threads->wait_until(began + kStopWait);
        }
        threads->release();
    }
};

SrtOutput::SrtOutput(SrtSettings settings)
    : s_(std::move(settings)),
      name_(fmt::format("{}://{}:{}", s_.mode == SrtMode::Caller ? "srt-call" : "srt-listen",
                        s_.host, s_.port)),
      header_(std::make_shared<HeaderSlot>()) {
    // Registered before any socket exists, so the passphrase is already masked when the first
    // library message or error text appears.
    srt::add_log_secret(s_.passphrase);
}

SrtOutput::~SrtOutput() {
    // Dropping a Run without shutting it down would leave its threads waiting on a ring that
    // nobody closes.
    stop();
}

SharedBytes SrtOutput::initial_header() const {
    std::lock_guard lock(header_->mutex);
    return header_->bytes;
}

// Connects on the calling thread and builds a complete Run before returning it. It does not touch
// run_, so after a failure the previous connection is still there.
Result<std::unique_ptr<SrtOutput::Run>> SrtOutput::start_caller(const std::string &address) {
    auto failed = [&](std::string_view why) {
        return fail(fmt::format("SRT connect to {} failed: {}", address, why));
    };
    auto target = srt::resolve_ipv4(s_.host, s_.port);
    if (!target)
        return failed(target.error().text());
    const srt::SocketId sock = srt_create_socket();
    if (sock == SRT_INVALID_SOCK)
        return failed(srt::last_error_text());
    // Owns the socket from here, so each failure below closes it by returning.
    auto conn = std::make_shared<Connection>(sock);
    if (auto set = srt::apply_settings(sock, s_.latency_ms, s_.passphrase); !set)
        return failed(set.error().text());
    if (srt_connect(sock, reinterpret_cast<const sockaddr *>(&*target), sizeof *target) ==
        SRT_ERROR)
        return failed(srt::last_error_text(sock));
    log::info(kSrtOutputLog, "[srt] Connected to {}", name_);

    // A new Run has no connections and is not closing, so the admission cannot be refused. It
    // lists the connection where close_all will find it.
    auto run = std::make_unique<Run>();
    (void)run->sockets->admit(conn);
    run->caller = conn;
    auto task = std::make_shared<CallerTask>();
    task->name = name_;
    task->conn = conn;
    // Subscribed before the thread starts and before the Run is handed over, so the first write
    // already has a receiver.
    task->receiver = FanoutRing::subscribe(run->ring);
    task->connected = run->connected;
    run->connected->store(true); // before the thread can clear it
    if (auto spawned = run->threads->spawn([task] { task->run(); }); !spawned) {
        run->threads->release();
        return std::unexpected(spawned.error());
    }
    return run;
}

// Binds and listens on the calling thread, then leaves accepting to a thread. The epoll is ready
// before the socket listens, and the settings are applied before the bind.
Result<std::unique_ptr<SrtOutput::Run>> SrtOutput::start_listener(const std::string &address) {
    auto failed = [&](std::string_view why) {
        return fail(fmt::format("SRT listener bind to {} failed: {}", address, why));
    };
    auto local = srt::resolve_ipv4(s_.host, s_.port);
    if (!local)
        return failed(local.error().text());
    const srt::SocketId sock = srt_create_socket();
    if (sock == SRT_INVALID_SOCK)
        return failed(srt::last_error_text());
    auto listener = std::make_shared<Connection>(sock);
    if (auto set = srt::apply_settings(sock, s_.latency_ms, s_.passphrase); !set)
        return failed(set.error().text());
    if (srt_bind(sock, reinterpret_cast<const sockaddr *>(&*local), sizeof *local) == SRT_ERROR)
        return failed(srt::last_error_text());
    const int eid = srt_epoll_create();
    if (eid < 0)
        return failed(srt::last_error_text());
    const int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
    if (srt_epoll_add_usock(eid, sock, &events) == SRT_ERROR ||
        srt_listen(sock, kBacklog) == SRT_ERROR) {
        // Taken before the release, since a further library call may replace the last error.
        auto why = srt::last_error_text();
        srt_epoll_release(eid);
        return failed(why);
    }
    log::info(kSrtOutputLog, "[srt] Listener active on {}", name_);
    // A warning only: the listener still starts.
    if (s_.passphrase.empty() && !srt::is_loopback(local->sin_addr))
        log::warn(kSrtOutputLog, "[srt] Listener {} is unencrypted on a non-loopback address",
                  name_);

    auto run = std::make_unique<Run>();
    run->sockets->set_listener(listener);
    auto task = std::make_shared<AcceptTask>();
    task->name = name_;
    task->listener = listener;
    task->eid = eid;
    task->ring = run->ring;
    // The slot belongs to the output, not to this run, so the first packet survives a restart and
    // later peers still receive it.
    task->header = header_;
    task->sockets = run->sockets;
    task->threads = run->threads;
    run->connected->store(true);
    if (auto spawned = run->threads->spawn([task] { task->run(); }); !spawned) {
        // The accept thread would have released the epoll, but it never ran.
        srt_epoll_release(eid);
        run->threads->release();
        return std::unexpected(spawned.error());
    }
    return run;
}

// Replaces the current run with a new one. Problems with the passphrase or the library are
// reported before the current run is touched.
Result<void> SrtOutput::start() {
    const std::string address = fmt::format("{}:{}", s_.host, s_.port);
    const bool caller = s_.mode == SrtMode::Caller;
    auto prefixed = [&](std::string_view why) {
        return fail(
            redacted(caller ? fmt::format("SRT connect to {} failed: {}", address, why)
                            : fmt::format("SRT listener bind to {} failed: {}", address, why)));
    };
    // Checked here first, so the text is ours whatever the library would say.
    if (!s_.passphrase.empty() && (s_.passphrase.size() < 10 || s_.passphrase.size() > 80))
        return prefixed(srt::kPassphraseBounds);
    if (auto started = srt::ensure_started(); !started)
        return prefixed(started.error().text());
    // A listener started again must let go of its port before it binds it anew; a caller keeps
    // its previous connection until the new one is made.
    if (run_ && !caller) {
        run_->shut_down();
        run_.reset();
    }
    auto run = caller ? start_caller(address) : start_listener(address);
    // A failed caller start keeps the old connection in use. A failed listener start leaves the
    // output stopped, since its old run was shut down above.
    if (!run)
        return fail(redacted(run.error().text()));
    // Reached with an old run in caller mode only, now that its replacement is connected.
    if (run_)
        run_->shut_down();
    run_ = std::move(*run);
    // Progress seen on the old connection must not be compared with that of the new one.
    watch_.reset();
    return {};
}

Result<void> SrtOutput::write_encoded(std::span<const uint8_t> bytes) {
    if (!run_)
        return fail(fmt::format("[srt] Output {} not running", name_));
    // A listener is not tested: it has no single connection to lose, and writing with no peer
    // connected succeeds.
    if (s_.mode == SrtMode::Caller && !run_->connected->load())
        return fail(fmt::format("[srt] Caller connection lost on {}", name_));
    if (bytes.empty())
        return {};
    // The one copy: the ring's receivers and the header slot share it.
    auto packet = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    {
        std::lock_guard lock(header_->mutex);
        if (!header_->bytes)
            header_->bytes = packet;
    }
    // The result is ignored on purpose: false means no receiver or a closed ring, and the packet
    // is simply dropped.
    run_->ring->send(std::move(packet));
    return {};
}

bool SrtOutput::peer_not_reading() {
    // Only start_caller sets the connection, so a listener answers false here.
    if (!run_ || !run_->caller)
        return false;
    return watch_.check(Clock::now(), [&] { return run_->caller->send_progress(); });
}

void SrtOutput::stop() {
    if (!run_)
        return;
    // Taken out of the member first, so a second stop, such as the destructor's, finds nothing to
    // do.
    std::unique_ptr<Run> run = std::move(run_);
    run->shut_down();
    log::info(kSrtOutputLog, "[srt] Stopped {}", name_);
}

} // namespace zorvi::audio
