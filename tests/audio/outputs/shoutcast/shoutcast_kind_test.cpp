// The Shoutcast kind's settings: defaults, the station's default password, and the secrets its
// worker redacts.
#include "audio/outputs/shoutcast/shoutcast_kind.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

// Sets only what a row needs to be a valid entry. Password, mount, genre and the rest stay at the
// record's own defaults, so each test fills in just the fields it checks.
records::BroadcastOutputCfg shoutcast_out() {
    records::BroadcastOutputCfg o;
    o.id = "s";
    o.output_type = "shoutcast";
    o.label = "S";
    o.enabled = true;
    return o;
}

// What one row yields: the settings the reader produced, and the strings that output_secrets
// gathers for redaction.
struct Built {
    ShoutcastConfig config;
    std::vector<std::optional<std::string>> secrets;
};

// The way the factory builds it: the kind row's make for the secrets, the reader for the
// settings.
Built build(const records::BroadcastOutputCfg &out, const db::StationStore *store) {
    // The same row is turned into JSON twice: once for the reader, whose result becomes the
    // config, and once for the make function found in the registry, whose secrets are passed on to
    // output_secrets. A null store is allowed and means that no station default can be looked up.
    const records::BroadcastCfg cfg = default_broadcast_cfg();
    const OutputContext ctx{cfg.encoder, std::nullopt, 48000, store};
    auto fields = records::json::read_json_value<ShoutcastFields>(out.to_json_value());
    EXPECT_TRUE(fields);
    Built b{ShoutcastKind::read(*fields, ctx), {}};
    const OutputKind *kind = output_registry().find("shoutcast");
    EXPECT_TRUE(kind && kind->make);
    auto made = kind->make(out.to_json_value(), ctx);
    EXPECT_TRUE(made);
    b.secrets = output_secrets(*kind, out.to_json_value(), made->secrets);
    return b;
}

TEST(ShoutcastKind, DefaultsFilledIn) {
    records::BroadcastOutputCfg out = shoutcast_out();
    // A value of nothing but spaces counts as not set, so the genre becomes "misc", while the name
    // only loses its outer spaces.
    out.stream_genre = "  ";
    out.stream_name = "  Studio ";
    out.content_type = "audio/ogg"; // never read
    const ShoutcastConfig c = build(out, nullptr).config;
    EXPECT_EQ(c.host, "localhost");
    EXPECT_EQ(c.port, 8000);
    EXPECT_EQ(c.stream_id, "1");
    EXPECT_EQ(c.username, std::nullopt);
    EXPECT_EQ(c.stream_name, "Studio");
    EXPECT_EQ(c.genre, "misc");
    EXPECT_EQ(c.url, "http://localhost");
    EXPECT_EQ(c.bitrate_kbps, 128u);
    EXPECT_FALSE(c.is_public);

    // The mount becomes the stream id as it stands, slash included; without a mount the id is "1".
    out.mount = "/2";
    out.stream_genre = " Jazz ";
    out.stream_bitrate_kbps = 96;
    const ShoutcastConfig set = build(out, nullptr).config;
    EXPECT_EQ(set.stream_id, "/2");
    EXPECT_EQ(set.genre, "Jazz");
    EXPECT_EQ(set.bitrate_kbps, 96u);
}

TEST(ShoutcastKind, PasswordAndItsSecrets) {
    test::TempDir dir;
    // One store is opened but has no default password yet, the other is never opened. Both must
    // fall back in the same way as a null store.
    db::StationStore with_setting;
    ASSERT_TRUE(with_setting.open(dir.path()));
    db::StationStore closed;
    struct Case {
        const char *name;
        std::optional<std::string> password;
        const db::StationStore *store;
        std::string want;
        // The exact list in order: the password as used, then its trimmed form if that differs, so
        // " pw " gives two entries and "own" gives one.
        std::vector<std::optional<std::string>> secrets;
    };
    const auto check = [&](const Case &c) {
        records::BroadcastOutputCfg out = shoutcast_out();
        out.password = c.password;
        const Built b = build(out, c.store);
        EXPECT_EQ(b.config.password, c.want) << c.name;
        EXPECT_EQ(b.secrets, c.secrets) << c.name;
    };
    // These cases must run before the setting is written below, because the last one uses the same
    // store and expects the key to be absent.
    const Case before[] = {
        {"given", "hunter2", nullptr, "hunter2", {"hunter2"}},
        {"given with spaces", " pw ", nullptr, " pw ", {" pw ", "pw"}},
        {"no store", std::nullopt, nullptr, "mustsetp", {"mustsetp"}},
        {"closed store", std::nullopt, &closed, "mustsetp", {"mustsetp"}},
        {"store without the key", std::nullopt, &with_setting, "mustsetp", {"mustsetp"}},
    };
    for (const auto &c : before)
        check(c);
    ASSERT_TRUE(with_setting.write_setting(db::keys::kShoutcastDefaultPassword, " st4tion "));
    // An empty password still counts as given: it wins over the station's default, and having no
    // text it adds nothing to the secrets.
    const Case after[] = {
        {"the station's default",
         std::nullopt,
         &with_setting,
         " st4tion ",
         {" st4tion ", "st4tion"}},
        {"given wins", "own", &with_setting, "own", {"own"}},
        {"empty given is no secret", "", &with_setting, "", {}},
    };
    for (const auto &c : after)
        check(c);
}

} // namespace
} // namespace zorvi::audio
