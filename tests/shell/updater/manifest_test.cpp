/*
 * Checks the reading of an update manifest and the rules for version numbers. parse_manifest turns
 * JSON text into a release with an optional Linux package, or into an error whose text names the
 * field at fault. The version tests then fix which texts count as versions and how two of them are
 * ordered.
 */
#include "shell/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace zorvi::shell::updater {
namespace {

TEST(UpdateManifest, ReadsTheReleaseAndItsLinuxPackage) {
    // The entry for the other platform is accepted and passed over. In this raw string \n is a
    // JSON escape, so the parsed notes hold a real line break.
    auto m = parse_manifest(R"({"version":"0.21.2","notes":"Notes\nmore","pub_date":"2025-01-01",
        "platforms":{"darwin-aarch64":{"url":"https://x/m","signature":"s"},
                     "linux-x86_64":{"url":"https://x/l","signature":"c2ln"}}})");
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->version, "0.21.2");
    EXPECT_EQ(m->notes, "Notes\nmore");
    EXPECT_EQ(m->pub_date, "2025-01-01");
    ASSERT_TRUE(m->linux_x86_64);
    EXPECT_EQ(m->linux_x86_64->url, "https://x/l");
    EXPECT_EQ(m->linux_x86_64->signature, "c2ln");

    // notes and pub_date may be left out and are then empty. An empty platforms object is a valid
    // release without a Linux package, whereas a missing platforms key is an error in the next
    // test.
    auto bare = parse_manifest(R"({"version":"1.0.0","platforms":{}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->notes, "");
    EXPECT_EQ(bare->pub_date, "");
    EXPECT_FALSE(bare->linux_x86_64);
}

TEST(UpdateManifest, RefusesWhatItCannotUse) {
    // Each row has a single fault, so its error text cannot depend on which check runs first.
    const struct {
        const char *json;
        const char *error;
    } cases[] = {
        {R"([])", "the manifest is not an object"},
        {R"({"platforms":{}})", "version is missing"},
        {R"({"version":21,"platforms":{}})", "version is not a text"},
        {R"({"version":"0.21","platforms":{}})", "version is not a version number"},
        {R"({"version":"0.21.2"})", "platforms is missing"},
        {R"({"version":"0.21.2","notes":5,"platforms":{}})", "notes is not a text"},
        {R"({"version":"0.21.2","platforms":{"linux-x86_64":"x"}})",
         "platforms.linux-x86_64 is not an object"},
        {R"({"version":"0.21.2","platforms":{"linux-x86_64":{"signature":"s"}}})",
         "platforms.linux-x86_64.url is missing"},
        {R"({"version":"0.21.2","platforms":{"linux-x86_64":{"url":"https://x"}}})",
         "platforms.linux-x86_64.signature is missing"},
    };
    for (const auto &c : cases) {
        auto m = parse_manifest(c.json);
        ASSERT_FALSE(m) << c.json;
        EXPECT_EQ(m.error().text(), c.error) << c.json;
    }
    EXPECT_FALSE(parse_manifest("{\"version\":")); // the reader's own error text
}

TEST(UpdateVersions, OrderAndForm) {
    // Number parts compare as numbers: 0.100.0 is above 0.21.9, though as text it would sort
    // below. A pre-release comes before its release, -2 before -10, a numeric part before a word,
    // and alpha before the longer alpha.1.
    const struct {
        const char *a, *b;
        int order;
    } cases[] = {
        {"0.21.2", "0.21.1", 1},      {"0.21.1", "0.21.1", 0},
        {"0.21.0", "0.21.1", -1},     {"0.100.0", "0.21.9", 1},
        {"1.0.0", "0.99.99", 1},      {"0.21.2-rc.1", "0.21.2", -1},
        {"0.21.2-rc.1", "0.21.1", 1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-2", "1.0.0-10", -1},  {"1.0.0-alpha", "1.0.0-2", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // A version needs exactly three numbers without leading zeros, and a pre-release part must not
    // be empty. Slashes and a trailing space are refused as well.
    for (const char *bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b",
                            "1.2.3-a/b", "../1.2.3", "1.2.3 "})
        EXPECT_FALSE(is_version(bad)) << bad;
}

} // namespace
} // namespace zorvi::shell::updater
