// The Icecast kind's settings: read from the flat icecast_kind_profile entry, defaults filled in.
#include "audio/outputs/icecast/icecast_kind.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

records::BroadcastOutputCfg icecast_kind_icecast_out(std::string id, std::string label) {
    records::BroadcastOutputCfg o;
    o.id = std::move(id);
    o.output_type = "icecast";
    o.label = std::move(label);
    o.enabled = true;
    return o;
}

records::BroadcastCfg icecast_kind_profile(std::string encoder = "mp3") {
    records::BroadcastCfg cfg = default_broadcast_cfg();
    cfg.encoder.encoder_type = std::move(encoder);
    return cfg;
}

// The way the factory reads it: the entry's flat form, then the kind's own record.
IcecastSettings icecast_settings_for(const records::BroadcastOutputCfg &out,
                                     const records::BroadcastCfg &cfg,
                                     std::optional<std::string_view> running_encoder) {
    auto fields = records::json::read_json_value<IcecastFields>(out.to_json_value());
    EXPECT_TRUE(fields) << fields.error().text();
    return IcecastKind::read(fields ? *fields : IcecastFields{},
                             OutputContext{cfg.encoder, running_encoder, 48000});
}

TEST(IcecastKind, DefaultsAndContentType) {
    const records::BroadcastCfg cfg = icecast_kind_profile("mp3");
    auto bare = icecast_settings_for(icecast_kind_icecast_out("a", "A"), cfg, std::nullopt);
    EXPECT_EQ(bare.host, "localhost");
    EXPECT_EQ(bare.port, 8000);
    EXPECT_EQ(bare.mount, "/stream.mp3");
    EXPECT_EQ(bare.username, std::nullopt);
    EXPECT_EQ(bare.password, "");
    EXPECT_EQ(bare.stream_name, "zorvi");
    EXPECT_EQ(bare.stream_description, "");
    EXPECT_EQ(bare.stream_genre, "misc");
    EXPECT_EQ(bare.bitrate_kbps, 128u);
    EXPECT_FALSE(bare.is_public);

    // The label follows the encoder the output carries; an explicit one is sent as given (one
    // naming another codec never gets here: the factory refuses it), a blank one is no choice.
    struct Case {
        std::string encoder;
        std::optional<std::string> content_type;
        std::optional<std::string_view> running;
        std::string want;
    };
    const Case cases[] = {
        {"mp3", std::nullopt, std::nullopt, "audio/mpeg"},
        {"opus", std::nullopt, std::nullopt, "audio/ogg"},
        {"mp3", "audio/x-custom", std::nullopt, "audio/x-custom"},
        // Added on air: the running encoder's packets decide, not the stored
        // icecast_kind_profile's.
        {"opus", std::nullopt, "mp3", "audio/mpeg"},
        {"mp3", std::nullopt, "opus", "audio/ogg"},
        {"opus", "audio/opus", "opus", "audio/opus"},
        {"mp3", " ", std::nullopt, "audio/mpeg"},
    };
    for (const auto &c : cases) {
        auto out = icecast_kind_icecast_out("a", "A");
        out.codec = c.encoder; // never the label's source
        out.content_type = c.content_type;
        EXPECT_EQ(
            icecast_settings_for(out, icecast_kind_profile(c.encoder), c.running).content_type,
            c.want)
            << c.encoder << " running=" << c.running.value_or("-");
    }

    auto out = icecast_kind_icecast_out("a", "A");
    out.stream_bitrate_kbps = 64;
    out.stream_public = true;
    out.username = "dj";
    auto set = icecast_settings_for(out, cfg, std::nullopt);
    EXPECT_EQ(set.bitrate_kbps, 64u);
    EXPECT_TRUE(set.is_public);
    EXPECT_EQ(set.username, "dj");
    out.username = "  ";
    EXPECT_EQ(icecast_settings_for(out, cfg, std::nullopt).username, std::nullopt);

    // Every key the kind reads reaches its setting.
    out.host = "radio.example";
    out.port = 8443;
    out.mount = "/live.ogg";
    out.password = "hackme";
    out.stream_name = "Night";
    out.stream_description = "Late show";
    out.stream_genre = "jazz";
    set = icecast_settings_for(out, cfg, std::nullopt);
    EXPECT_EQ(set.host, "radio.example");
    EXPECT_EQ(set.port, 8443);
    EXPECT_EQ(set.mount, "/live.ogg");
    EXPECT_EQ(set.password, "hackme");
    EXPECT_EQ(set.stream_name, "Night");
    EXPECT_EQ(set.stream_description, "Late show");
    EXPECT_EQ(set.stream_genre, "jazz");
}

} // namespace
} // namespace zorvi::audio
