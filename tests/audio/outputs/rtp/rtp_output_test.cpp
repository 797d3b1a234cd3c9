// The RTP output against a loopback UDP socket: how packets are framed, numbered and stamped, by
// payload type, and what start resets.
#include "audio/outputs/rtp/rtp_output.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/encoders/opus/ogg_page.hpp"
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
    // No port is set, so the system picks a free one and getsockname reads it back. The socket is
    // bound before an output starts, so datagrams queue here until they are read.
    Receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        // Has to hold the buffer's size on entry, as getsockname reads it before writing the real
        // length.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Two seconds: a datagram that never comes ends in a failed check and not in a hung test.
        timeval tv{2, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Receiver() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // Returns nothing on a timeout or error. The buffer exceeds the largest packet sent here, 12 +
    // 4 + 1460 = 1476 bytes, so no payload is cut short.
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
        // MSG_DONTWAIT overrides the two-second timeout, so the loop ends as soon as the queue is
        // empty.
        while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The fixed RTP header fields in host byte order. pt is the whole second byte, marker bit
// included, and size counts the entire datagram with its header.
struct Header {
    uint8_t first, pt;
    uint16_t seq;
    uint32_t ts, ssrc;
    size_t size;
};

// Reads the first 12 bytes, so the datagram must be at least that long. Fields are big-endian:
// bytes 0x01 0x02 at offset 2 give sequence 0x0102. Each byte is widened before its shift so the
// top one can't overflow a signed int.
Header header_of(const std::vector<uint8_t> &d) {
    auto be32 = [&](size_t i) {
        return uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3];
    };
    return {d[0], d[1], uint16_t(d[2] << 8 | d[3]), be32(4), be32(8), d.size()};
}

// The SSRC is fixed so that the tests can recognise it in the packets. A kbps of 0 leaves the
// bit-rate rule without a rate, and timestamps then stand still.
RtpSettings rtp_output_settings_for(uint16_t port, uint8_t pt, uint32_t kbps = 128) {
    RtpSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.payload_type = pt;
    s.bitrate_kbps = kbps;
    s.ssrc = 0xDEADBEEF;
    return s;
}

// The pattern repeats only every 256 bytes, and 1460 is no multiple of 256, so pieces that are
// swapped, repeated or shifted don't compare equal to the original.
std::vector<uint8_t> rtp_output_counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7);
    return v;
}

// A 3000-byte block leaves as 1460 + 1460 + 80 bytes, each piece stamped with its own start. Each
// step is rounded down by itself, so two steps of 8212.5 add 16424 and not 16425.
TEST(RtpOutput, OtherPayloadTypesAreCutAndStampedByBitRate) {
    struct Case {
        const char *name;
        uint8_t pt;
        uint32_t kbps;
        uint8_t header_pt;
        size_t header;
        std::vector<uint32_t> steps; // timestamp step after each of the three pieces
    };
    // 142 keeps only its low seven bits in the header, 142 - 128 = 14, but the framing is chosen
    // by the full value, so it gets no extra MPEG header and the bit-rate rule applies.
    const Case cases[] = {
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
        // The second round shows that the counters run on between writes: at 128 kbps it starts at
        // sequence 3 and timestamp 8212 + 8212 + 450 = 16874.
        for (int round = 0; round < 2; ++round) {
            // Both are read before the write, as they are the values the next packet will carry.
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
                payload.insert(payload.end(), d->begin() + static_cast<long>(c.header), d->end());
                ts += c.steps[i];
            }
            // Joined again, the pieces must give the block, with no byte lost or repeated at a
            // cut.
            EXPECT_EQ(payload, block) << c.name;
            EXPECT_EQ(out.sequence(), uint16_t(seq0 + 3)) << c.name;
            EXPECT_EQ(out.timestamp(), ts) << c.name;
        }
        out.stop();
    }
}

// An Opus packet of `size` bytes: a 20 ms CELT frame (TOC 0xFC) unless another TOC is given.
std::vector<uint8_t> opus_packet(size_t size, uint8_t fill, uint8_t toc = 0xFC) {
    std::vector<uint8_t> packet(size, fill);
    // The TOC byte replaces the first fill byte, so the packet keeps its size, which must be at
    // least 1.
    packet[0] = toc;
    return packet;
}

// A page of the given lacing values over `body`, with its checksum.
std::vector<uint8_t> ogg_page_of(uint8_t type, uint32_t number, std::vector<uint8_t> lacing,
                                 const std::vector<uint8_t> &body, uint32_t serial = 0x5EED) {
    std::vector<uint8_t> page{'O', 'g', 'g', 'S', 0, type};
    // The fixed part of an Ogg page is 27 bytes. The granule position and the checksum stay zero
    // at this point.
    page.resize(27, 0);
    for (int i = 0; i < 4; ++i) {
        page[14 + i] = static_cast<uint8_t>(serial >> (8 * i));
        page[18 + i] = static_cast<uint8_t>(number >> (8 * i));
    }
    // One byte holds the segment count, so at most 255 lacing values fit. They must add up to the
    // size of the body, which is not checked here.
    page[26] = static_cast<uint8_t>(lacing.size());
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    // The checksum covers the whole page with its own field zero, so it is computed after
    // everything else is in place and only then stored.
    const uint32_t crc = ogg_crc(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return page;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The two header pages of an Opus stream, numbered 0 and 1; audio pages in these tests therefore
// usually start at 2.
std::vector<uint8_t> opus_header_pages(uint32_t serial = 0x5EED) {
    static const char head[] = "OpusHead\x01\x02\x38\x01\x80\xbb\x00\x00\x00\x00\x00";
    static const char tags[] = "OpusTags\x04\x00\x00\x00test\x00\x00\x00\x00";
    // The sizes are reduced by one to leave out the zero byte that ends a string literal.
    return concat({write_ogg_page(kOggBeginOfStream, 0, serial, 0,
                                  {reinterpret_cast<const uint8_t *>(head), sizeof head - 1}),
                   write_ogg_page(0, 0, serial, 1,
                                  {reinterpret_cast<const uint8_t *>(tags), sizeof tags - 1})});
}

// Each case feeds Ogg bytes to a fresh output and lists the packets that must come out, one per
// datagram. Timestamps count 48 kHz samples, so a 20 ms packet moves them by 960.
TEST(RtpOutput, OpusPayloadsAreThePacketsOutOfTheOggPages) {
    const auto a = opus_packet(160, 0xA1), b = opus_packet(161, 0xB2), c = opus_packet(162, 0xC3);
    // Sizes differ because lacing does: a value below 255 ends a packet, so a packet of exactly
    // 510 bytes needs a closing 0.
    const auto big = opus_packet(600, 0x66);          // lacing 255, 255, 90
    const auto round = opus_packet(510, 0x77);        // lacing 255, 255, 0
    const auto spans = opus_packet(810, 0x88);        // 510 bytes on one page, 300 on the next
    const auto short10 = opus_packet(80, 0x99, 0xF4); // a 10 ms CELT frame: TOC config 30
    const auto two = opus_packet(90, 0x55, 0xFD);     // two 20 ms frames in one packet
    const std::vector<uint8_t> first510(spans.begin(), spans.begin() + 510);
    const std::vector<uint8_t> last300(spans.begin() + 510, spans.end());
    // The first page ends on 255, which leaves the packet open. The next one carries the continued
    // flag and closes it with 255 + 45 = 300 bytes. ogg_page_of is used because the page must end
    // in the middle of a packet.
    const auto spanning = concat({ogg_page_of(0, 2, {255, 255}, first510),
                                  ogg_page_of(kOggContinued, 3, {255, 45}, last300)});
    struct Sent {
        std::vector<uint8_t> payload;
        uint32_t timestamp;
    };
    struct Case {
        const char *name;
        std::vector<std::vector<uint8_t>> writes;
        std::vector<Sent> sent; // the first one carries the marker bit
    };
    // The duration cases leave the granule position at 0, so the time has to come from the TOC:
    // 480 for 10 ms, then 2 * 960 for the double packet, which puts a at 2400. Lost packets do not
    // move the clock: after the damaged page, c is stamped 960 and not 1920.
    const Case cases[] = {
        {"headers skipped, one packet per page",
         {concat({opus_header_pages(), write_ogg_page(0, 960, 0x5EED, 2, a)}),
          write_ogg_page(0, 1920, 0x5EED, 3, b), write_ogg_page(0, 2880, 0x5EED, 4, c)},
         {{a, 0}, {b, 960}, {c, 1920}}},
        {"multi-segment packets, one ending on a full segment",
         {concat({opus_header_pages(), write_ogg_page(0, 960, 0x5EED, 2, big),
                  write_ogg_page(0, 1920, 0x5EED, 3, round)})},
         {{big, 0}, {round, 960}}},
        {"a packet spanning two pages",
         {concat({opus_header_pages(), spanning}), write_ogg_page(0, 2880, 0x5EED, 4, a)},
         {{spans, 0}, {a, 960}}},
        {"two packets on one page",
         {ogg_page_of(0, 2, {160, 161}, concat({a, b}))},
         {{a, 0}, {b, 960}}},
        {"pages cut anywhere between writes",
         [&] {
             // The stream is cut into 97-byte writes regardless of page limits, so headers, lacing
             // tables and bodies are split and must be held until the rest arrives.
             const auto all =
                 concat({opus_header_pages(), spanning, write_ogg_page(0, 2880, 0x5EED, 4, b)});
             std::vector<std::vector<uint8_t>> cut;
             for (size_t at = 0; at < all.size(); at += 97)
                 cut.emplace_back(all.begin() + static_cast<long>(at),
                                  all.begin() + static_cast<long>(std::min(all.size(), at + 97)));
             return cut;
         }(),
         {{spans, 0}, {b, 960}}},
        {"durations from the packets",
         {write_ogg_page(0, 0, 0x5EED, 2, short10), write_ogg_page(0, 0, 0x5EED, 3, two),
          write_ogg_page(0, 0, 0x5EED, 4, a)},
         {{short10, 0}, {two, 480}, {a, 2400}}},
        {"a damaged page is skipped",
         {write_ogg_page(0, 0, 0x5EED, 2, a),
          [&] {
              auto page = write_ogg_page(0, 0, 0x5EED, 3, b);
              // With one lacing value the body starts at byte 28, so this flips a bit inside the
              // packet. The page still parses, and only its checksum gives the damage away.
              page[40] ^= 1;
              return page;
          }(),
          write_ogg_page(0, 0, 0x5EED, 4, c)},
         {{a, 0}, {c, 960}}},
        {"a packet whose first page is missing is dropped",
         {write_ogg_page(0, 0, 0x5EED, 1, a), ogg_page_of(kOggContinued, 3, {255, 45}, last300),
          write_ogg_page(0, 0, 0x5EED, 4, b)},
         {{a, 0}, {b, 960}}},
        {"a packet whose last page is missing is dropped",
         {ogg_page_of(0, 2, {255, 255}, first510), write_ogg_page(0, 0, 0x5EED, 4, c)},
         {{c, 0}}},
    };
    for (const auto &c : cases) {
        Receiver rx;
        RtpOutput out(rtp_output_settings_for(rx.port(), kRtpOpus));
        ASSERT_TRUE(out.start()) << c.name;
        // All writes come before the first read; the datagrams wait in the receiver's socket.
        for (const auto &w : c.writes)
            ASSERT_TRUE(out.write_encoded(w)) << c.name;
        for (size_t i = 0; i < c.sent.size(); ++i) {
            auto d = rx.next();
            ASSERT_TRUE(d) << c.name << " datagram " << i;
            const Header h = header_of(*d);
            EXPECT_EQ(h.first, 0x80) << c.name;
            // Only the first packet after start carries the marker, the top bit of this byte.
            EXPECT_EQ(h.pt, (i == 0 ? 0x80 : 0x00) | kRtpOpus) << c.name << " marker at " << i;
            EXPECT_EQ(h.seq, i) << c.name;
            EXPECT_EQ(h.ts, c.sent[i].timestamp) << c.name << " " << i;
            // An Opus packet follows the 12-byte header directly, with no payload header of its
            // own.
            EXPECT_EQ(std::vector<uint8_t>(d->begin() + 12, d->end()), c.sent[i].payload)
                << c.name << " " << i;
        }
        rx.drain();
        // The sequence number counts the packets sent, so an extra one shows here without waiting
        // for a receive timeout.
        EXPECT_EQ(out.sequence(), c.sent.size()) << c.name << ": nothing more was sent";
    }
}

// Start is called a second time with no stop between. It must reset sequence, timestamp and
// marker, and a jump in page numbers after the repeated headers must not cost a packet.
TEST(RtpOutput, OpusRestartSetsTheMarkerAgainAndSkipsTheReplayedHeaders) {
    Receiver rx;
    RtpOutput out(rtp_output_settings_for(rx.port(), kRtpOpus));
    EXPECT_TRUE(out.resumes_after_restart()); // the worker sends no old audio after a reconnect
    const auto a = opus_packet(100, 1), b = opus_packet(100, 2);
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(
        out.write_encoded(concat({opus_header_pages(), write_ogg_page(0, 0, 0x5EED, 2, a)})));
    ASSERT_TRUE(out.write_encoded(write_ogg_page(0, 0, 0x5EED, 3, a)));
    // Removes the packets of the first run, so the next datagram read is the first one after the
    // restart.
    rx.drain();
    ASSERT_TRUE(out.start());
    // An output that joins a running stream gets the header pages, then the stream's next pages.
    ASSERT_TRUE(out.write_encoded(opus_header_pages()));
    ASSERT_TRUE(out.write_encoded(write_ogg_page(0, 0, 0x5EED, 40, b)));
    ASSERT_TRUE(out.write_encoded(write_ogg_page(0, 0, 0x5EED, 41, b)));
    // The two declarators are evaluated left to right, so first is the earlier datagram.
    auto first = rx.next(), second = rx.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(header_of(*first).pt, 0x80 | kRtpOpus);
    EXPECT_EQ(header_of(*first).ts, 0u);
    EXPECT_EQ(header_of(*first).seq, 0);
    EXPECT_EQ(header_of(*second).pt, kRtpOpus);
    EXPECT_EQ(header_of(*second).ts, 960u);
    // Seeing b, and not a, shows that nothing from before the restart was sent again.
    EXPECT_EQ(std::vector<uint8_t>(first->begin() + 12, first->end()), b);
}

// A Layer III frame header: MPEG 1 (`mpeg1`) or MPEG 2, bit-rate and rate indices, padding.
std::vector<uint8_t> mp3_frame(bool mpeg1, unsigned kbps_index, unsigned rate_index, bool pad,
                               size_t length, uint8_t fill) {
    // The length is the caller's to get right: it must be the one the header implies, such as 417
    // or, with padding, 418 for 128 kbps at 44100 Hz.
    std::vector<uint8_t> frame(length, fill);
    frame[0] = 0xFF;
    frame[1] = mpeg1 ? 0xFB : 0xF3;
    frame[2] = static_cast<uint8_t>(kbps_index << 4 | rate_index << 2 | (pad ? 2 : 0));
    frame[3] = 0xC4;
    return frame;
}

// The output sends the framer's payloads behind a 12-byte RTP header and a 4-byte MPEG one, so the
// frames begin at byte 16.
TEST(RtpOutput, MpegPayloadsCarryWholeFramesStampedByTheirDuration) {
    // 128 kbps at 44100 Hz: 417 bytes, 418 with padding; 320 kbps at 32000 Hz: 1441.
    const auto f1 = mp3_frame(true, 9, 0, false, 417, 1), f2 = mp3_frame(true, 9, 0, true, 418, 2);
    const auto f3 = mp3_frame(true, 9, 0, false, 417, 3);
    const auto wide = mp3_frame(true, 14, 2, true, 1441, 4);
    Receiver rx;
    RtpOutput out(rtp_output_settings_for(rx.port(), kRtpMpegAudio));
    ASSERT_TRUE(out.start());
    // Three frames fit one payload; the wide frame goes alone, and the frame after it too.
    ASSERT_TRUE(out.write_encoded(concat({f1, f2, f3})));
    // The wide frame and f1 come to 1441 + 417 = 1858 bytes, too many for one payload, so this
    // write makes two packets.
    ASSERT_TRUE(out.write_encoded(concat({wide, f1})));
    // 1152 samples at 44100 Hz are 2351.02 ticks: three frames 7053, then 2880 for the wide one.
    const struct {
        // The three frames fill 417 + 418 + 417 = 1252 bytes and last 7053 ticks. The wide frame
        // lasts 1152 * 90000 / 32000 = 3240 ticks, which puts the last packet at 10293.
        std::vector<uint8_t> payload;
        uint32_t timestamp;
    } want[] = {{concat({f1, f2, f3}), 0}, {wide, 7053}, {f1, 7053 + 3240}};
    for (size_t i = 0; i < std::size(want); ++i) {
        auto d = rx.next();
        ASSERT_TRUE(d) << i;
        const Header h = header_of(*d);
        EXPECT_EQ(h.pt, kRtpMpegAudio) << i;
        EXPECT_EQ(h.seq, i);
        EXPECT_EQ(h.ts, want[i].timestamp) << i;
        // The last two of these bytes are the fragment offset, zero here because no frame had to
        // be split.
        EXPECT_EQ(std::vector<uint8_t>(d->begin() + 12, d->begin() + 16),
                  std::vector<uint8_t>(4, 0))
            << i;
        EXPECT_EQ(std::vector<uint8_t>(d->begin() + 16, d->end()), want[i].payload) << i;
    }
    // The stamp of the next packet, one more 44100 Hz frame on: 12644.
    EXPECT_EQ(out.timestamp(), 7053u + 3240u + 2351u);
    ASSERT_TRUE(out.start());
    EXPECT_EQ(out.timestamp(), 0u);
}

// Writes outside start and stop report success but send nothing and use up no sequence number, so
// the first real packet is still number 0.
TEST(RtpOutput, NothingSentWhileStoppedOrEmpty) {
    Receiver rx;
    RtpOutput out(rtp_output_settings_for(rx.port(), 96));
    const std::vector<uint8_t> block = rtp_output_counting(10);
    EXPECT_TRUE(out.write_encoded(block)); // before start
    ASSERT_TRUE(out.start());
    // An empty write on a running output must not produce a packet with a header and no payload.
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

// Without a bit rate the timestamp stays at 0, so the sequence number is the only counter that
// moves between packets.
TEST(RtpOutput, SequenceWrapsAndStartResetsButKeepsTheSsrc) {
    Receiver rx;
    RtpOutput out(rtp_output_settings_for(rx.port(), 96, 0));
    ASSERT_TRUE(out.start());
    const uint8_t one[] = {1};
    // Sends numbers 0 to 65534, one byte each. Draining every 256 packets keeps the socket's queue
    // from filling, which would lose datagrams.
    for (int i = 0; i < 65535; ++i) {
        ASSERT_TRUE(out.write_encoded(one));
        if (i % 256 == 0)
            rx.drain();
    }
    // Empties the queue, so the next two datagrams read are exactly the ones on either side of the
    // wrap.
    rx.drain();
    ASSERT_TRUE(out.write_encoded(one));
    ASSERT_TRUE(out.write_encoded(one));
    auto last = rx.next(), wrapped = rx.next();
    ASSERT_TRUE(last && wrapped);
    EXPECT_EQ(header_of(*last).seq, 65535);
    EXPECT_EQ(header_of(*wrapped).seq, 0);
    EXPECT_EQ(header_of(*wrapped).ts, 0u);

    // A restart resets the sequence and the timestamp, while the SSRC comes from the settings and
    // stays the same.
    ASSERT_TRUE(out.start());
    EXPECT_EQ(out.sequence(), 0);
    EXPECT_EQ(out.timestamp(), 0u);
    ASSERT_TRUE(out.write_encoded(one));
    auto again = rx.next();
    ASSERT_TRUE(again);
    EXPECT_EQ(header_of(*again).seq, 0);
    EXPECT_EQ(header_of(*again).ssrc, 0xDEADBEEFu);
}

// The .invalid domain is reserved and never resolves, so the failure doesn't depend on the
// network. Only the start of the text is compared, as the reason after it comes from the system.
TEST(RtpOutput, UnresolvableHostFailsTheStart) {
    RtpSettings s = rtp_output_settings_for(5004, 14);
    s.host = "no-such-host.invalid";
    RtpOutput out(s);
    auto started = out.start();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text().starts_with("UDP connect to no-such-host.invalid:5004: "))
        << started.error().text();
    // The id is built from the settings, so it is available even though start failed.
    EXPECT_EQ(out.output_id(), "rtp://no-such-host.invalid:5004");
}

// With empty fields the kind falls back to its defaults and the encoder's bit rate. The clock is
// 48000 only for the exact type "opus", and the type running on air takes precedence over the
// configured one.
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
    // Values set on the output win: 64 replaces the encoder's bit rate and 111 the default payload
    // type.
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
        // The cast to a reference throws if make returns some other output type, so a wrong type
        // can't pass unnoticed.
        drawn.push_back(dynamic_cast<RtpOutput &>(**made).ssrc());
    }
    // Fails only if all three are equal, so a chance match between two random draws doesn't break
    // the test.
    EXPECT_FALSE(drawn[0] == drawn[1] && drawn[1] == drawn[2]);
}

} // namespace
} // namespace zorvi::audio
