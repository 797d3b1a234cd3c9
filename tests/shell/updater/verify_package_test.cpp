// The operator's texts of a package check, over signatures made by the minisign tool with keys
// made for the test.
#include "shell/updater/updater.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorvi::shell::updater {
namespace {

// Binary mode and a copy of the whole buffer keep each byte, line ends included. A file that
// cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(VerifyPackage, TextsOfEachRefusal) {
    test::TempDir dir("zorvi-verify");
    auto at = [&](const std::string &n) { return (dir.path() / n).string(); };
    // Two key pairs are made, so that one row can be signed with a key other than the one being
    // checked. -W leaves the secret key without a password, so minisign does not stop to ask for
    // one.
    for (const char *k : {"a", "b"})
        ASSERT_TRUE(test::run_process({"minisign", "-G", "-W", "-p", at(std::string(k) + ".pub"),
                                       "-s", at(std::string(k) + ".key")})
                        .ok());
    const auto package = dir.write_file("zorvi-0.21.2", "#!/bin/sh\nexit 0\n");
    // Every call writes its signature to the same path, so the text is read back at once, before
    // the next call replaces it.
    auto sign = [&](const char *key, const std::string &comment) {
        auto r = test::run_process({"minisign", "-S", "-s", at(std::string(key) + ".key"), "-m",
                                    package.string(), "-x", at("sig"), "-t", comment});
        EXPECT_TRUE(r.ok()) << r.err;
        return read_file(at("sig"));
    };
    // verify_package takes the whole public key file as base64. -w0 keeps that on one line,
    // without breaks in the middle of the key.
    auto b64 = test::run_process({"base64", "-w0", at("a.pub")});
    ASSERT_TRUE(b64.ok());
    const std::string key = b64.out;

    // The trusted comment given with -t is covered by the signature and names program, version and
    // platform, which is what most refusals below are about.
    const std::string ok = sign("a", "zorvi-update 0.21.2 linux-x86_64");
    EXPECT_TRUE(verify_package(key, ok, package, "0.21.2"));

    // The first five signatures are genuine minisign output for this very package, so those rows
    // are refused for their comment or key and not for the content.
    const struct {
        const char *name;
        std::string signature;
        std::string version;
        std::string error;
    } cases[] = {
        {"another version in the manifest", ok, "0.21.3",
         "Update refused: the signature is for version 0.21.2, not 0.21.3"},
        {"signed for an older version", sign("a", "zorvi-update 0.21.0 linux-x86_64"), "0.21.2",
         "Update refused: the signature is for version 0.21.0, not 0.21.2"},
        {"another platform", sign("a", "zorvi-update 0.21.2 linux-aarch64"), "0.21.2",
         "Update refused: the signature is not for a zorvi update"},
        {"another program", sign("a", "timestamp:1 file:zorvi-0.21.2"), "0.21.2",
         "Update refused: the signature is not for a zorvi update"},
        {"another key", sign("b", "zorvi-update 0.21.2 linux-x86_64"), "0.21.2",
         "Update refused: the package was signed with another key"},
        {"not a signature", "untrusted comment: x\n", "0.21.2",
         "Update refused: the signature is malformed"},
    };
    for (const auto &c : cases) {
        auto r = verify_package(key, c.signature, package, c.version);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
    }

    // The package changed after signing.
    std::ofstream(package, std::ios::app) << "echo extra\n";
    // Key, comment and version are the ones accepted above, so only the changed bytes of the
    // package can cause this refusal.
    auto changed = verify_package(key, ok, package, "0.21.2");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().text(), "Update refused: the signature does not verify");
}

} // namespace
} // namespace zorvi::shell::updater
