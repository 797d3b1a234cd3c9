// The RTP output against a loopback UDP socket: how packets are cut, numbered and stamped, by
// payload type, and what start resets.
#include "audio/outputs/rtp/rtp_output.hpp"

#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/engine/broadcast.hpp"
#include "audio/outputs/rtp/rtp_kind.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace zorvi::audio {
namespace {

// A bound loopback UDP socket that reads datagrams with a hang guard.
class Receiver {
public:
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        timeval tv{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Receiver() { ::close(fd_); }
    uint16_t port() const { return port_; }
    std::optional<std::vector<uint8_t>> next() {
        std::vector<uint8_t> buf(2048);
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0)
            return std::nullopt;
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    // Drops what is queued.
    void drain() {
        char buf[2048];
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct Header {
    uint8_t first, pt;
    uint16_t seq;
    uint32_t ts, ssrc;
    size_t size;
};

Header header_of(const std::vector<uint8_t> &d) {
    auto be32 = [&](size_t i) {
        return uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3];
    };
    return {d[0], d[1], uint16_t(d[2] << 8 | d[3]), be32(4), be32(8), d.size()};
}

RtpSettings rtp_output_settings_for(uint16_t port, uint8_t pt, uint32_t kbps = 128) {
    RtpSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.payload_type = pt;
    s.bitrate_kbps = kbps;
    s.ssrc = 0xDEADBEEF;
    return s;
}

std::vector<uint8_t> rtp_output_counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7);
    return v;
}

TEST(RtpOutput, CutsNumbersAndStampsByPayloadType) {
    struct Case {
        const char *name;
        uint8_t pt;
        uint32_t kbps;
        uint8_t header_pt;
        size_t header;
        std::vector<uint32_t> steps; // timestamp step after each of the three pieces
    };
    const Case cases[] = {
        {"MPEG audio", 14, 128, 14, 16, {2160, 2160, 2160}},
        {"Opus in Ogg", 111, 128, 111, 12, {960, 960, 960}},
        // 1460 * 90000 * 8 / 128000 = 8212.5, rounded down; the last piece is 80 bytes.
        {"dynamic by bit rate", 96, 128, 96, 12, {8212, 8212, 450}},
        {"dynamic without bit rate", 96, 0, 96, 12, {0, 0, 0}},
        {"full byte 142: header 14, bit-rate rule", 142, 128, 14, 12, {8212, 8212, 450}},
    };
    const std::vector<uint8_t> block = rtp_output_counting(3000);
    for (const auto &c : cases) {
        Receiver rx;
        RtpOutput out(rtp_output_settings_for(rx.port(), c.pt, c.kbps));
        ASSERT_TRUE(out.start()) << c.name;
        for (int round = 0; round < 2; ++round) {
            const uint16_t seq0 = out.sequence();
            const uint32_t ts0 = out.timestamp();
            ASSERT_TRUE(out.write_encoded(block)) << c.name;
            std::vector<uint8_t> payload;
            uint32_t ts = ts0;
            for (size_t i = 0; i < 3; ++i) {
                auto d = rx.next();
                ASSERT_TRUE(d) << c.name << " datagram " << i;
                const Header h = header_of(*d);
                const size_t want_piece = i < 2 ? 1460 : 80;
                EXPECT_EQ(h.size, c.header + want_piece) << c.name << " " << i;
                EXPECT_EQ(h.first, 0x80) << c.name;
                EXPECT_EQ(h.pt, c.header_pt) << c.name;
                EXPECT_EQ(h.seq, uint16_t(seq0 + i)) << c.name;
                EXPECT_EQ(h.ts, ts) << c.name << " " << i;
                EXPECT_EQ(h.ssrc, 0xDEADBEEFu) << c.name;
                if (c.header == 16) {
                    EXPECT_EQ(std::vector<uint8_t>(d->begin() + 12, d->begin() + 16),
                              std::vector<uint8_t>(4, 0))
                        << c.name;
                }
                payload.insert(payload.end(), d->begin() + static_cast<long>(c.header), d->end());
                ts += c.steps[i];
            }
            EXPECT_EQ(payload, block) << c.name;
            EXPECT_EQ(out.sequence(), uint16_t(seq0 + 3)) << c.name;
            EXPECT_EQ(out.timestamp(), ts) << c.name;
        }
        out.stop();
    }
}

TEST(RtpOutput, NothingSentWhileStoppedOrEmpty) {
    Receiver rx;
    RtpOutput out(rtp_output_settings_for(rx.port(), 14));
    const std::vector<uint8_t> block = rtp_output_counting(10);
    EXPECT_TRUE(out.write_encoded(block)); // before start
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(out.write_encoded({}));
    EXPECT_EQ(out.sequence(), 0);
    out.stop();
    EXPECT_TRUE(out.write_encoded(block)); // after stop
    EXPECT_EQ(out.sequence(), 0);
    EXPECT_EQ(out.timestamp(), 0u);
    rx.drain();
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(out.write_encoded(block));
    auto d = rx.next();
    ASSERT_TRUE(d);
    EXPECT_EQ(header_of(*d).seq, 0); // nothing earlier was counted
}

TEST(RtpOutput, SequenceWrapsAndStartResetsButKeepsTheSsrc) {
    Receiver rx;
    RtpOutput out(rtp_output_settings_for(rx.port(), 14));
    ASSERT_TRUE(out.start());
    const uint8_t one[] = {1};
    for (int i = 0; i < 65535; ++i) {
        ASSERT_TRUE(out.write_encoded(one));
        if (i % 256 == 0)
            rx.drain();
    }
    rx.drain();
    ASSERT_TRUE(out.write_encoded(one));
    ASSERT_TRUE(out.write_encoded(one));
    auto last = rx.next(), wrapped = rx.next();
    ASSERT_TRUE(last && wrapped);
    EXPECT_EQ(header_of(*last).seq, 65535);
    EXPECT_EQ(header_of(*wrapped).seq, 0);
    EXPECT_EQ(header_of(*wrapped).ts, uint32_t(65536u * 2160u));

    ASSERT_TRUE(out.start());
    EXPECT_EQ(out.sequence(), 0);
    EXPECT_EQ(out.timestamp(), 0u);
    ASSERT_TRUE(out.write_encoded(one));
    auto again = rx.next();
    ASSERT_TRUE(again);
    EXPECT_EQ(header_of(*again).seq, 0);
    EXPECT_EQ(header_of(*again).ssrc, 0xDEADBEEFu);
}

TEST(RtpOutput, UnresolvableHostFailsTheStart) {
    RtpSettings s = rtp_output_settings_for(5004, 14);
    s.host = "no-such-host.invalid";
    RtpOutput out(s);
    auto started = out.start();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text().starts_with("UDP connect to no-such-host.invalid:5004: "))
        << started.error().text();
    EXPECT_EQ(out.output_id(), "rtp://no-such-host.invalid:5004");
}

TEST(RtpKind, DefaultsClockAndSsrc) {
    struct Case {
        const char *name;
        std::string encoder;
        std::optional<std::string_view> running;
        uint32_t clock;
    };
    const Case cases[] = {
        {"mp3", "mp3", std::nullopt, 90000},
        {"opus", "opus", std::nullopt, 48000},
        {"Opus is not opus", "Opus", std::nullopt, 90000},
        {"running opus wins on air", "mp3", "opus", 48000},
        {"running mp3 wins on air", "opus", "mp3", 90000},
    };
    for (const auto &c : cases) {
        records::BroadcastCfg cfg = default_broadcast_cfg();
        cfg.encoder.encoder_type = c.encoder;
        cfg.encoder.bitrate_kbps = 192;
        const RtpSettings s =
            RtpKind::read(RtpFields{}, OutputContext{cfg.encoder, c.running, 48000});
        EXPECT_EQ(s.clock_rate, c.clock) << c.name;
        EXPECT_EQ(s.host, "127.0.0.1") << c.name;
        EXPECT_EQ(s.port, 5004) << c.name;
        EXPECT_EQ(s.payload_type, 14) << c.name;
        EXPECT_EQ(s.bitrate_kbps, 192u) << c.name;
    }
    RtpFields set;
    set.stream_bitrate_kbps = 64;
    set.rtp_payload_type = 111;
    const records::BroadcastCfg cfg = default_broadcast_cfg();
    const RtpSettings s = RtpKind::read(set, OutputContext{cfg.encoder, std::nullopt, 48000});
    EXPECT_EQ(s.bitrate_kbps, 64u);
    EXPECT_EQ(s.payload_type, 111);

    // Each output draws its own SSRC.
    std::vector<uint32_t> drawn;
    for (int i = 0; i < 3; ++i) {
        auto made = RtpKind::make(RtpSettings{});
        ASSERT_TRUE(made);
        drawn.push_back(dynamic_cast<RtpOutput &>(**made).ssrc());
    }
    EXPECT_FALSE(drawn[0] == drawn[1] && drawn[1] == drawn[2]);
}

} // namespace
} // namespace zorvi::audio
