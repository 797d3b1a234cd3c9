// The kind registries: every secret an output kind reads is redacted, every key a kind reads
// exists in the stored form, and the kinds keep the ids and modes profiles rely on.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zorvi::audio {
namespace {

// A case-sensitive substring match that errs towards flagging: "srt_passphrase" matches through
// "pass", and a longer word that merely contains "key" or "auth" matches too. A secret stored
// under a name with none of these words needs its word added here, or the checks below pass over
// it.
bool looks_secret(std::string_view key) {
    for (std::string_view word : {"pass", "secret", "token", "key", "credential", "auth"})
        if (key.find(word) != std::string_view::npos)
            return true;
    return false;
}

// Keys a kind reads that look like secrets but are not in its secrets list.
template <class Row> std::vector<std::string_view> unlisted_secrets(const Row &row) {
    // Only `settings` and `secrets` are used, so rows of the output and the encoder registry both
    // fit. The result keeps the order of `settings`, which lets callers compare it with a plain
    // vector.
    std::vector<std::string_view> out;
    for (std::string_view key : row.settings)
        if (looks_secret(key) &&
            std::find(row.secrets.begin(), row.secrets.end(), key) == row.secrets.end())
            out.push_back(key);
    return out;
}

// A kind that reads a password and forgets to say so.
struct LeakyFields {
    std::optional<std::string> host;
    std::optional<std::string> password;
    // These names are the only place where the kind states its keys, so the "password" the test
    // expects back has to come from this record.
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<LeakyFields>("struct LeakyFields", j::field("host", &LeakyFields::host),
                                      j::field("password", &LeakyFields::password));
    }
};
// Exists only to be turned into a registry row and inspected. The row is never used to open an
// output, so `make` can return null.
struct LeakyKind {
    using Fields = LeakyFields;
    static constexpr std::array<std::string_view, 0> secrets{};
    static LeakyFields read(const LeakyFields &f, const OutputContext &) { return f; }
    static std::unique_ptr<BroadcastOutput> make(LeakyFields) { return nullptr; }
};

TEST(KindRegistries, EverySecretAnOutputReadsIsListed) {
    // The pattern catches the secrets the stored form has, and not their neighbours.
    EXPECT_TRUE(looks_secret("password"));
    EXPECT_TRUE(looks_secret("srt_passphrase"));
    EXPECT_FALSE(looks_secret("username"));
    // Proves the check can fail: with "password" read and no secrets listed, exactly that key must
    // come back. Without this, a row whose `settings` came out empty would let the loops below
    // succeed without comparing anything.
    EXPECT_EQ(unlisted_secrets(output_kind<LeakyKind>("leaky", kEncoded)),
              std::vector<std::string_view>{"password"});

    size_t built = 0;
    for (const auto &row : output_registry().rows()) {
        EXPECT_EQ(unlisted_secrets(row), std::vector<std::string_view>{}) << row.id;
        // The opposite direction: a listed secret that is not among the keys read points to a
        // misspelt or outdated entry.
        for (std::string_view key : row.secrets)
            EXPECT_NE(std::find(row.settings.begin(), row.settings.end(), key), row.settings.end())
                << row.id << " lists " << key << " but never reads it";
        // Adds 1 for a row that has a `make` function and 0 for one without, so null is allowed
        // for some rows.
        built += row.make != nullptr;
    }
    // An empty registry would skip the loop above and pass, so at least one row that can be built
    // is required.
    EXPECT_GE(built, 1u);
    for (const auto &row : encoder_registry().rows())
        EXPECT_EQ(unlisted_secrets(row), std::vector<std::string_view>{}) << row.id;
}

// Relies on `match_field_name` giving a negative number for a name the record does not have and
// zero or more for one it has.
TEST(KindRegistries, EveryKeyAKindReadsIsAStoredKey) {
    // A misspelt key would read as absent for ever and quietly give the default.
    for (const auto &row : output_registry().rows())
        for (std::string_view key : row.settings)
            EXPECT_GE(records::BroadcastOutputCfg::match_field_name(key), 0)
                << row.id << " " << key;
    for (const auto &row : encoder_registry().rows())
        for (std::string_view key : row.settings)
            EXPECT_GE(records::BroadcastEncoderCfg::match_field_name(key), 0)
                << row.id << " " << key;
}

TEST(KindRegistries, IdsAreUniqueAndModesAreTheProfilesOnes) {
    auto ids = [](auto rows) {
        std::vector<std::string_view> out;
        for (const auto &row : rows)
            out.push_back(row.id);
        return out;
    };
    const DspRegistry dsp = make_default_dsp_registry();
    for (const auto &list :
         {ids(output_registry().rows()), ids(encoder_registry().rows()), ids(dsp.rows())}) {
        // The set drops repeats, so its size falls below the list's as soon as an id occurs twice.
        // Each registry is checked alone; the same id may occur in two of them.
        std::set<std::string_view> unique(list.begin(), list.end());
        EXPECT_EQ(unique.size(), list.size());
    }

    // The vectors are compared element by element, so registry order counts as well as membership:
    // moving a row, or flipping its `encoded` flag, fails here.
    std::vector<std::string_view> encoded, pcm;
    for (const auto &row : output_registry().rows())
        (row.encoded ? encoded : pcm).push_back(row.id);
    EXPECT_EQ(encoded,
              (std::vector<std::string_view>{"icecast", "shoutcast", "srt", "rtp", "hls", "file"}));
    EXPECT_EQ(pcm,
              (std::vector<std::string_view>{"wav_recorder", "flac_recorder", "local_device"}));
}

TEST(KindRegistries, SecretsAreTheNonEmptyTextsOfTheListedKeys) {
    const OutputKind *icecast = output_registry().find("icecast");
    ASSERT_NE(icecast, nullptr);
    struct Case {
        const char *name;
        std::optional<std::string> password;
        std::vector<std::optional<std::string>> want;
    };
    const Case cases[] = {
        {"password", "hunter2", {"hunter2"}},
        {"empty password", "", {}},
        {"no password", std::nullopt, {}},
    };
    for (const auto &c : cases) {
        records::BroadcastOutputCfg out;
        out.output_type = "icecast";
        out.password = c.password;
        // Set in every case and expected in none: icecast does not list this key, so only the
        // password may show up, and an empty or absent password gives an empty list.
        out.srt_passphrase = "not-read-by-icecast";
        EXPECT_EQ(secrets_of(*icecast, out.to_json_value()), c.want) << c.name;
    }
}

} // namespace
} // namespace zorvi::audio
