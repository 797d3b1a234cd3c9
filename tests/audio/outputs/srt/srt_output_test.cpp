// The SRT output's settings, texts and address rules, without connections of its own.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/outputs/srt/srt_kind.hpp"
#include "audio/outputs/srt/srt_transport.hpp"
#include "platform/net/tcp_stream.hpp"
#include "records/json/reader.hpp"
#include "records/json/record.hpp"

#include <srt/srt.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace zorvi::audio {
namespace {

// Takes SRT settings from JSON entry to built output, then checks the transport helpers against
// real libsrt sockets that are created, configured and closed but never connected. Most tests loop
// over a table of cases and print the failing one. Those that open a socket call ensure_started()
// before srt_create_socket() and close it themselves. The encoder built here fills the
// OutputContext that SrtKind::read needs.
records::BroadcastEncoderCfg mp3_encoder() {
    records::BroadcastEncoderCfg e;
    e.encoder_type = "mp3";
    e.bitrate_kbps = 128;
    return e;
}

TEST(SrtKind, DefaultsAndModeAreFilledFromTheEntry) {
    struct Case {
        const char *flat;
        const char *name;
        uint32_t latency;
        const char *passphrase;
    };
    const Case cases[] = {
        {R"({})", "srt-listen://127.0.0.1:9000", 120, ""},
        {R"({"srt_mode":"caller","srt_host":"10.1.2.3","srt_port":7001})",
         "srt-call://10.1.2.3:7001", 120, ""},
        {R"({"srt_mode":"Caller"})", "srt-listen://127.0.0.1:9000", 120, ""},
        {R"({"srt_mode":"listener","srt_latency_ms":400,"srt_passphrase":"0123456789ab"})",
         "srt-listen://127.0.0.1:9000", 400, "0123456789ab"},
    };
    const auto encoder = mp3_encoder();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flat);
        auto flat = records::json::parse_json_value(c.flat);
        ASSERT_TRUE(flat);
        // Absent keys do not fail the read, so even {} has to give fields.
        auto fields = records::json::read_json_value<SrtFields>(*flat);
        ASSERT_TRUE(fields);
        auto s = SrtKind::read(*fields, OutputContext{encoder, std::nullopt, 48000});
        EXPECT_EQ(s.latency_ms, c.latency);
        EXPECT_EQ(s.passphrase, c.passphrase);
        // The settings are moved away here, so latency and passphrase are compared before this
        // step; afterwards the output's id shows which mode, host and port it took.
        auto out = SrtKind::make(std::move(s));
        EXPECT_EQ(out->output_id(), c.name);
    }
}

TEST(SrtKind, RegistryRowNamesThePassphraseAsItsSecret) {
    const OutputKind *kind = output_registry().find("srt");
    ASSERT_NE(kind, nullptr);
    ASSERT_TRUE(kind->make);
    EXPECT_TRUE(kind->encoded);
    auto with = records::json::parse_json_value(R"({"srt_passphrase":"0123456789ab"})");
    auto without = records::json::parse_json_value(R"({"srt_passphrase":""})");
    ASSERT_TRUE(with && without);
    // One entry per secret that is set: an empty passphrase gives an empty list, not a list
    // holding an empty string.
    EXPECT_EQ(secrets_of(*kind, *with),
              (std::vector<std::optional<std::string>>{std::string("0123456789ab")}));
    EXPECT_TRUE(secrets_of(*kind, *without).empty());
}

TEST(SrtOutput, WritesAndPcmAreRefusedWhileStopped) {
    // The settings are positional: host, passphrase, latency, port, mode. 120 is the latency and
    // 9000 the port, and swapping them would still compile.
    SrtOutput out(SrtSettings{"127.0.0.1", "", 120, 9000, SrtMode::Listener});
    EXPECT_EQ(out.write_encoded(std::vector<uint8_t>{1, 2}).error().text(),
              "[srt] Output srt-listen://127.0.0.1:9000 not running");
    // The PCM refusal names the mode, not the stopped state, so its text differs from that of the
    // encoded write above.
    EXPECT_EQ(out.write_pcm(TapBlock{}).error().text(),
              "srt-listen://127.0.0.1:9000: PCM mode not supported");
    EXPECT_FALSE(out.initial_header());
    out.stop(); // nothing to stop: no effect
}

// Read back through libsrt: buffer sizes go in as bytes and mean packets of 1472 bytes.
TEST(SrtTransport, SocketGetsTheOutputsSettings) {
    ASSERT_TRUE(srt::ensure_started());
    SRTSOCKET s = srt_create_socket();
    ASSERT_NE(s, SRT_INVALID_SOCK);
    // The 250 ms is asked of the receiving side: it must come back as the peer latency, while the
    // output's own receive latency stays 0.
    ASSERT_TRUE(srt::apply_settings(s, 250, ""));
    // Options come back as 4 or 8 bytes, and len tells which. A 4-byte value fills only the low
    // half of v on a little-endian machine, so it is narrowed and sign-extended: an int of -1
    // would otherwise read as 4294967295. SRTO_MAXBW is 64-bit and is taken whole.
    auto get = [&](SRT_SOCKOPT opt) {
        int64_t v = 0;
        int len = sizeof v;
        EXPECT_EQ(srt_getsockflag(s, opt, &v, &len), 0) << opt;
        return len == sizeof(int) ? static_cast<int64_t>(static_cast<int32_t>(v)) : v;
    };
    struct Want {
        SRT_SOCKOPT opt;
        int64_t value;
    };
    // The sizes depend on each other: a 1500-byte segment less 28 bytes of IP and UDP headers is
    // 1472, and less the 16-byte SRT header is 1456 of payload. Both buffers hold 8192 such
    // packets, 12058624 bytes, to match the flow window. Changing the segment size moves the other
    // values too.
    const Want wants[] = {
        {SRTO_PEERLATENCY, 250},
        {SRTO_RCVLATENCY, 0},
        {SRTO_CONNTIMEO, 5000},
        {SRTO_PEERIDLETIMEO, 5000},
        {SRTO_MSS, 1500},
        {SRTO_PAYLOADSIZE, 1456},
        {SRTO_FC, 8192},
        {SRTO_SNDBUF, 8192 * 1472},
        {SRTO_RCVBUF, 8192 * 1472},
        {SRTO_MAXBW, -1},
        {SRTO_PBKEYLEN, 0},
    };
    for (const auto &w : wants)
        EXPECT_EQ(get(w.opt), w.value) << "option " << w.opt;
    // 1456 is the ceiling for this segment size.
    int over = 1457;
    EXPECT_NE(srt_setsockflag(s, SRTO_PAYLOADSIZE, &over, sizeof over), 0);
    srt_close(s);
}

TEST(SrtTransport, PassphraseMustBeTenToEightyBytes) {
    ASSERT_TRUE(srt::ensure_started());
    struct Case {
        size_t length;
        bool ok;
    };
    // Zero length means no encryption and is accepted; the other lengths sit on both sides of the
    // limits 10 and 80.
    for (auto [length, ok] :
         {Case{0, true}, Case{9, false}, Case{10, true}, Case{80, true}, Case{81, false}}) {
        // A new socket for each length, so that no passphrase set earlier carries over into the
        // next case.
        SRTSOCKET s = srt_create_socket();
        auto r = srt::apply_settings(s, 120, std::string(length, 'k'));
        EXPECT_EQ(r.has_value(), ok) << length;
        if (!ok) {
            EXPECT_EQ(r.error().text(), "passphrase must be 10..=80 bytes");
        }
        srt_close(s);
    }
}

TEST(SrtTransport, ErrorTextsFromRejectReasonsAndErrors) {
    struct Case {
        int reason;
        int error;
        int sys;
        // An owned string, because one expected text is put together at run time from
        // os_error_text().
        std::string want;
    };
    // The reject reason alone does not decide the text: SRT_REJ_UNKNOWN gives a timeout, an io
    // error or a closed connection, depending on the error beside it. Peer rejections without a
    // text of their own keep their number, such as code 5 for the backlog. The system errno shows
    // up only in the io error rows.
    const Case cases[] = {
        {SRT_REJ_BADSECRET, SRT_ECONNREJ, 0, "encryption mismatch: wrong passphrase"},
        {SRT_REJ_UNSECURE, SRT_ECONNREJ, 0,
         "encryption mismatch: passphrase missing on one side or key exchange failed"},
        {SRT_REJ_TIMEOUT, SRT_ENOSERVER, 0, "connect timeout"},
        {SRT_REJ_UNKNOWN, SRT_ENOSERVER, 0, "connect timeout"},
        {SRT_REJ_PEER, SRT_ECONNREJ, 0, "connection rejected by peer (code 2)"},
        {SRT_REJ_BACKLOG, SRT_ECONNREJ, 0, "connection rejected by peer (code 5)"},
        {SRT_REJ_SYSTEM, SRT_ECONNSETUP, ECONNREFUSED,
         "io error: " + platform::net::os_error_text(ECONNREFUSED)},
        {SRT_REJ_UNKNOWN, SRT_ESOCKFAIL, EADDRINUSE,
         "io error: Address already in use (os error 98)"},
        {SRT_REJ_UNKNOWN, SRT_ECONNLOST, 0, "connection closed: peer shutdown"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(srt::transport_error_text(c.reason, c.error, c.sys), c.want) << c.want;
}

TEST(SrtTransport, LoopbackIsAllOf127Slash8) {
    struct Case {
        const char *address;
        bool loopback;
    };
    for (auto [address, loopback] :
         {Case{"127.0.0.1", true}, Case{"127.255.255.254", true}, Case{"127.3.0.9", true},
          Case{"0.0.0.0", false}, Case{"10.0.0.1", false}, Case{"192.168.1.20", false},
          Case{"128.0.0.1", false}, Case{"126.255.255.255", false}}) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, address, &a), 1);
        EXPECT_EQ(srt::is_loopback(a), loopback) << address;
    }
}

TEST(SrtTransport, AddressesResolveToIpv4) {
    auto local = srt::resolve_ipv4("localhost", 9000);
    ASSERT_TRUE(local) << local.error().text();
    EXPECT_EQ(srt::address_text(*local), "127.0.0.1:9000");
    // A valid IPv6 literal has its own text, apart from a lookup that fails.
    EXPECT_EQ(srt::resolve_ipv4("::1", 9000).error().text(), "no IPv4 address for target");
    // The .invalid domain is reserved and never resolves. Only the start of the text is compared,
    // since the rest comes from the system's resolver.
    auto bad = srt::resolve_ipv4("no-such-host.invalid", 9000);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text().starts_with("io error: ")) << bad.error().text();
}

TEST(SrtTransport, LibraryLogRecordsHideEveryPassphrase) {
    srt::add_log_secret("a-secret-passphrase");
    // The redaction takes no secret as an argument: it works from what add_log_secret() registered
    // before, and replaces each occurrence, not just the first.
    EXPECT_EQ(srt::redact_log_secrets("key a-secret-passphrase twice a-secret-passphrase"),
              "key [REDACTED] twice [REDACTED]");
}

} // namespace
} // namespace zorvi::audio
