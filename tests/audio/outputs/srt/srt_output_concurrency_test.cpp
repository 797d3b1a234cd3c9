// The SRT output against in-process libsrt peers on loopback: caller and listener, encryption,
// the initial header, splitting of large packets, the fan-out ring, the caller limit and stop.
#include "audio/outputs/srt/fanout_ring.hpp"
#include "audio/outputs/srt/srt_output.hpp"
#include "platform/log.hpp"

#include "srt_peers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

namespace zorvi::audio {
namespace {

using namespace std::chrono_literals;
using srt::FanoutRing;
using srt::test::connect_caller;
using srt::test::free_udp_port;
using srt::test::PeerListener;
using srt::test::PeerSocket;
using Clock = std::chrono::steady_clock;

const std::string kPass = "0123456789ab";

std::vector<uint8_t> bytes_of(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

srt::SharedBytes shared(size_t n, uint8_t seed) {
    return std::make_shared<const std::vector<uint8_t>>(bytes_of(n, seed));
}

// A hang guard only.
// hang bound: a local peer's next step on a slow, busy machine.
bool eventually(const std::function<bool()> &done, std::chrono::milliseconds limit = 60s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The output's promise: stop waits at most 450 ms on its own clock for its threads, then leaves
// late ones behind. The checks allow 2 s: that wait plus 1.5 s for closing the sockets, which
// took at most 120 ms (64 callers) on a busy machine, so the margin holds ten times slower.
std::chrono::milliseconds time_stop(SrtOutput &out) {
    const auto began = Clock::now();
    out.stop();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
}

SrtSettings caller_to(uint16_t port, std::string passphrase = "") {
    return SrtSettings{"127.0.0.1", std::move(passphrase), 120, port, SrtMode::Caller};
}
SrtSettings listener_on(uint16_t port, std::string passphrase = "") {
    return SrtSettings{"127.0.0.1", std::move(passphrase), 120, port, SrtMode::Listener};
}

// ---- the ring on its own ----

TEST(FanoutRing, LaggingReceiverIsToldWhileOthersGetEveryPacket) {
    auto ring = std::make_shared<FanoutRing>();
    EXPECT_FALSE(ring->send(shared(4, 0))); // nobody listens: dropped
    auto reader = FanoutRing::subscribe(ring);
    auto idle = FanoutRing::subscribe(ring);
    std::vector<srt::SharedBytes> sent;
    for (int i = 0; i < 129; ++i) {
        sent.push_back(shared(8, static_cast<uint8_t>(i)));
        EXPECT_TRUE(ring->send(sent.back()));
        auto got = reader.recv();
        ASSERT_EQ(got.status, FanoutRing::Status::Packet);
        EXPECT_EQ(got.packet.get(), sent.back().get()); // one buffer, shared
    }
    EXPECT_EQ(idle.recv().status, FanoutRing::Status::Lagged);
    ring->send(shared(8, 200));
    ring->close();
    EXPECT_FALSE(ring->send(shared(8, 201)));
    auto last = reader.recv();
    ASSERT_EQ(last.status, FanoutRing::Status::Packet); // queued before the close
    EXPECT_EQ((*last.packet)[0], 200);
    EXPECT_EQ(reader.recv().status, FanoutRing::Status::Closed);
}

// Each send wakes one waiting receiver and each woken one the next: every receiver must still
// get every packet, with receivers parking and waking in every order.
TEST(FanoutRing, EveryWaitingReceiverIsWokenForEachPacket) {
    constexpr int kReceivers = 8;
    constexpr int kPackets = 3000;
    auto ring = std::make_shared<FanoutRing>();
    std::array<std::atomic<int>, kReceivers> taken{};
    std::atomic<bool> in_order{true};
    std::vector<std::thread> threads;
    std::vector<FanoutRing::Receiver> receivers;
    for (int r = 0; r < kReceivers; ++r)
        receivers.push_back(FanoutRing::subscribe(ring));
    for (int r = 0; r < kReceivers; ++r)
        threads.emplace_back([&, r, rx = std::move(receivers[r])]() mutable {
            for (int want = 0;; ++want) {
                auto got = rx.recv();
                if (got.status != FanoutRing::Status::Packet)
                    return;
                if ((*got.packet)[0] != static_cast<uint8_t>(want))
                    in_order = false;
                taken[r].fetch_add(1);
            }
        });
    bool all_taken = true;
    for (int i = 0; i < kPackets && all_taken; ++i) {
        ring->send(std::make_shared<const std::vector<uint8_t>>(1, static_cast<uint8_t>(i)));
        // hang bound: every reader takes the packet within microseconds.
        const auto until = Clock::now() + 60s;
        auto taken_by_all = [&] {
            for (auto &t : taken)
                if (t.load() <= i)
                    return false;
            return true;
        };
        while (!taken_by_all() && (all_taken = Clock::now() < until))
            std::this_thread::yield();
    }
    ring->close();
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(all_taken) << "a receiver was never woken";
    EXPECT_TRUE(in_order);
}

// ---- caller ----

TEST(SrtCaller, LargePacketsGoOutInPiecesOfAtMost1456Bytes) {
    log::CaptureSink sink;
    PeerListener peer;
    ASSERT_TRUE(peer.bound());
    SrtOutput out(caller_to(peer.port()));
    ASSERT_TRUE(out.start());
    PeerSocket conn = peer.accept();
    ASSERT_TRUE(conn.valid());
    EXPECT_TRUE(sink.contains(
        log::Level::Info, fmt::format("[srt] Connected to srt-call://127.0.0.1:{}", peer.port())));

    struct Case {
        size_t size;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {100, {100}}, {1456, {1456}}, {1457, {1456, 1}}, {4000, {1456, 1456, 1088}}};
    uint8_t seed = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        auto packet = bytes_of(c.size, seed++);
        ASSERT_TRUE(out.write_encoded(packet));
        std::vector<uint8_t> joined;
        for (size_t piece : c.pieces) {
            auto got = conn.recv();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->size(), piece);
            joined.insert(joined.end(), got->begin(), got->end());
        }
        EXPECT_EQ(joined, packet);
    }
    ASSERT_TRUE(out.initial_header());
    EXPECT_EQ(out.initial_header()->size(), 100u);
    // hang bound: the stop's promise, see time_stop.
    EXPECT_LT(time_stop(out), 2s);
    EXPECT_TRUE(sink.contains(log::Level::Info,
                              fmt::format("[srt] Stopped srt-call://127.0.0.1:{}", peer.port())));
}

TEST(SrtCaller, LostPeerIsReportedByTheNextWrite) {
    log::CaptureSink sink;
    auto peer = std::make_unique<PeerListener>();
    const uint16_t port = peer->port();
    SrtOutput out(caller_to(port));
    ASSERT_TRUE(out.start());
    {
        PeerSocket conn = peer->accept();
        ASSERT_TRUE(conn.valid());
    } // closed: the output's next sends fail
    peer.reset();
    const std::string lost =
        fmt::format("[srt] Caller connection lost on srt-call://127.0.0.1:{}", port);
    EXPECT_TRUE(eventually([&] {
        auto w = out.write_encoded(bytes_of(200, 3));
        return !w && w.error().text() == lost;
    }));
    EXPECT_TRUE(eventually([&] {
        return sink.count(fmt::format("[srt] Caller worker shutdown for srt-call://127.0.0.1:{}",
                                      port)) == 1;
    }));
    out.stop();
}

TEST(SrtCaller, EncryptionOutcomes) {
    struct Case {
        std::string ours;
        std::string peers;
        std::string error; // empty: connects
    };
    const std::string missing =
        "encryption mismatch: passphrase missing on one side or key exchange failed";
    const Case cases[] = {
        {kPass, kPass, ""},
        {std::string(10, 'x'), std::string(10, 'x'), ""},
        {std::string(80, 'y'), std::string(80, 'y'), ""},
        {kPass, "another-passphrase", "encryption mismatch: wrong passphrase"},
        {kPass, "", missing},
        {"", kPass, missing},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ours + " / " + c.peers);
        log::CaptureSink sink;
        PeerListener peer(c.peers);
        ASSERT_TRUE(peer.bound());
        SrtOutput out(caller_to(peer.port(), c.ours));
        auto started = out.start();
        if (c.error.empty()) {
            ASSERT_TRUE(started) << started.error().text();
            PeerSocket conn = peer.accept();
            ASSERT_TRUE(out.write_encoded(bytes_of(300, 9)));
            auto got = conn.recv();
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, bytes_of(300, 9));
        } else {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().text(),
                      fmt::format("SRT connect to 127.0.0.1:{} failed: {}", peer.port(), c.error));
        }
        out.stop();
        for (const auto &r : sink.records()) {
            if (!c.ours.empty()) {
                EXPECT_EQ(r.message.find(c.ours), std::string::npos) << r.message;
            }
        }
    }
}

TEST(SrtOutputStart, RefusedBeforeTouchingTheNetwork) {
    const uint16_t port = free_udp_port();
    // A UDP socket holds the listener's port.
    int held = ::socket(AF_INET, SOCK_DGRAM, 0);
    auto a = srt::test::loopback(port);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    struct Case {
        SrtSettings settings;
        std::string error;
    };
    const Case cases[] = {
        {caller_to(port, "012345678"),
         fmt::format("SRT connect to 127.0.0.1:{} failed: passphrase must be 10..=80 bytes", port)},
        {listener_on(port, std::string(81, 'p')),
         fmt::format("SRT listener bind to 127.0.0.1:{} failed: passphrase must be 10..=80 bytes",
                     port)},
        {listener_on(port),
         fmt::format("SRT listener bind to 127.0.0.1:{} failed: io error: Address already in use "
                     "(os error 98)",
                     port)},
    };
    for (const auto &c : cases) {
        SrtOutput out(c.settings);
        auto started = out.start();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().text(), c.error);
        EXPECT_TRUE(out.write_encoded(bytes_of(10, 1)).error().text().ends_with(" not running"));
    }
    ::close(held);
}

// ---- listener ----

// The stream keeps flowing while callers come, as on air: libsrt recovers the first messages of
// a new connection only once later ones show the gap.
TEST(SrtListener, LateCallersGetTheFirstPacketFirstEvenAfterARestart) {
    log::CaptureSink sink;
    const uint16_t port = free_udp_port();
    SrtOutput out(listener_on(port));
    ASSERT_TRUE(out.start());
    const auto header = bytes_of(3000, 1);  // goes out in pieces as well
    ASSERT_TRUE(out.write_encoded(header)); // nobody connected: accepted, dropped, kept
    ASSERT_TRUE(out.write_encoded(bytes_of(50, 2)));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto stream_packet = bytes_of(60, static_cast<uint8_t>(100 + round));
        std::atomic<bool> feeding{true};
        std::thread feeder([&] { // the only writer while it runs
            while (feeding) {
                (void)out.write_encoded(stream_packet);
                std::this_thread::sleep_for(10ms);
            }
        });
        PeerSocket caller = connect_caller(port);
        std::vector<uint8_t> first;
        std::optional<std::vector<uint8_t>> next;
        if (caller.valid()) {
            for (int piece = 0; piece < 3; ++piece)
                if (auto got = caller.recv())
                    first.insert(first.end(), got->begin(), got->end());
            next = caller.recv();
        }
        feeding = false;
        feeder.join();
        // What the listener said of this caller, for a failure: whether it accepted it and
        // what its session sent.
        auto said = [&] {
            std::string lines;
            for (const auto &r : sink.records())
                lines += r.message + "\n";
            return lines;
        };
        EXPECT_EQ(first, header) << said();
        // Then the stream, never the packet dropped before the caller came.
        EXPECT_EQ(next, stream_packet) << said();
        // hang bound: the stop's promise, see time_stop.
        EXPECT_LT(time_stop(out), 2s);
        ASSERT_TRUE(out.start());
    }
    // Started again without a stop: the new listener takes over the port.
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(connect_caller(port).valid());
    EXPECT_EQ(sink.count(fmt::format("[srt] Listener active on srt-listen://127.0.0.1:{}", port)),
              4u);
    EXPECT_EQ(
        sink.count(fmt::format(
            "[srt] Listener srt-listen://127.0.0.1:{} is unencrypted on a non-loopback address",
            port)),
        0u);
    out.stop();
}

size_t sessions_started(const log::CaptureSink &sink) {
    size_t n = 0;
    for (const auto &r : sink.records())
        if (r.message.starts_with("[srt] Client connected from "))
            ++n;
    return n;
}

TEST(SrtListener, SlowCallerDoesNotHoldTheOthers) {
    log::CaptureSink sink;
    const uint16_t port = free_udp_port();
    SrtOutput out(listener_on(port));
    ASSERT_TRUE(out.start());
    PeerSocket slow = connect_caller(port);
    PeerSocket reader = connect_caller(port);
    ASSERT_TRUE(slow.valid() && reader.valid());
    ASSERT_TRUE(eventually([&] { return sessions_started(sink) == 2; }));
    constexpr int kPackets = 600;
    std::atomic<int> received{0};
    std::atomic<bool> in_order{true};
    std::thread read([&] {
        for (int i = 0; i < kPackets; ++i) {
            auto got = reader.recv();
            if (!got)
                return;
            if (*got != bytes_of(1200, static_cast<uint8_t>(i)))
                in_order = false;
            received.fetch_add(1);
        }
    });
    int written = 0;
    for (int i = 0; i < kPackets; ++i) {
        if (out.write_encoded(bytes_of(1200, static_cast<uint8_t>(i))))
            ++written;
        if (i % 20 == 0)
            std::this_thread::sleep_for(5ms);
    }
    read.join();
    EXPECT_EQ(written, kPackets);
    EXPECT_EQ(received.load(), kPackets);
    EXPECT_TRUE(in_order);
    // hang bound: the stop's promise, see time_stop.
    EXPECT_LT(time_stop(out), 2s); // with a caller that never read
}

TEST(SrtListener, SixtyFifthCallerIsRefused) {
    log::CaptureSink sink;
    const uint16_t port = free_udp_port();
    SrtOutput out(listener_on(port));
    ASSERT_TRUE(out.start());
    std::vector<PeerSocket> callers;
    for (int i = 0; i < 65; ++i) {
        callers.push_back(connect_caller(port, "", 3000));
        ASSERT_TRUE(callers.back().valid()) << i;
    }
    const std::string refused_tail =
        fmt::format(" on srt-listen://127.0.0.1:{}: 64 callers connected", port);
    auto count_refused = [&] {
        size_t n = 0;
        for (const auto &r : sink.records())
            if (r.level == log::Level::Warn &&
                r.message.starts_with("[srt] Refusing caller 127.0.0.1:") &&
                r.message.ends_with(refused_tail))
                ++n;
        return n;
    };
    // The accept thread subscribes each session before it takes the next caller.
    ASSERT_TRUE(eventually([&] { return count_refused() == 1; }));
    ASSERT_TRUE(out.write_encoded(bytes_of(100, 5)));
    // libsrt 1.5.1's reader can lose a message it reported ready ("nothing to read"): a caller
    // still connected without it is sent the next packet.
    int served = 0;
    for (auto &c : callers) {
        for (int tries = 0; tries < 3; ++tries) {
            if (auto got = c.recv(); got && *got == bytes_of(100, 5)) {
                ++served;
                break;
            }
            if (srt_getsockstate(c.id()) != SRTS_CONNECTED)
                break;
            ASSERT_TRUE(out.write_encoded(bytes_of(100, 5)));
        }
    }
    EXPECT_EQ(served, 64);
    EXPECT_EQ(count_refused(), 1u);
    // hang bound: the stop's promise, see time_stop.
    EXPECT_LT(time_stop(out), 2s);
}

} // namespace
} // namespace zorvi::audio
