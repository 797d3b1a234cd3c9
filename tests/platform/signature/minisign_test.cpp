// Signatures made by the minisign tool itself, with keys made for the test.
#include "platform/signature/minisign.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorvi::platform::signature {
namespace {

// A file that cannot be opened yields an empty string rather than an error, so the failure shows
// up later, in what the caller does with the text.
std::string read_file(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard padded Base64: three bytes make four digits, and a short last group is filled up with
// '='. For example "a" is 0x61, so v is 0x610000, the digits are 24 and 16, and the result is
// "YQ==".
std::string base64(const std::string &text) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            v |= static_cast<unsigned char>(text[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < text.size() ? digits[v & 63] : '=';
    }
    return out;
}

class Minisign : public ::testing::Test {
protected:
    // Runs once for the suite, so the tests share two key pairs and one package file. -W makes
    // keys without a password, so the tool has no prompt to wait at.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("zorvi-minisign");
        for (const char *name : {"a", "b"}) {
            auto r = test::run_process(
                {"minisign", "-G", "-W", "-p", key(name, "pub"), "-s", key(name, "key")});
            ASSERT_TRUE(r.ok()) << r.err;
        }
        file_ = dir_->write_file("package", "#!/bin/sh\necho new build\n").string();
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string key(const std::string &name, const std::string &ext) {
        return (dir_->path() / (name + "." + ext)).string();
    }
    // The signature file of `file` by key `name` (legacy: the unhashed form).
    static std::string sign(const std::string &name, const std::string &file, bool legacy,
                            const std::string &comment = "zorvi-update 0.21.2 linux-x86_64") {
        // The signature goes to a fixed path beside the file, so signing the same file again
        // replaces the earlier one; callers work from the returned text instead.
        std::vector<std::string> argv = {"minisign", "-S",   "-s", key(name, "key"),
                                         "-m",       file,   "-x", file + ".sig",
                                         "-t",       comment};
        if (legacy)
            argv.push_back("-l");
        auto r = test::run_process(argv);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns one.
        EXPECT_TRUE(r.ok()) << r.err;
        return read_file(file + ".sig");
    }
    // Gives the parser the whole key file as one Base64 text, comment line included. A failed
    // parse marks the test failed and returns an empty key, so the caller never reads a missing
    // value.
    static PublicKey public_key(const std::string &name) {
        auto k = parse_public_key(base64(read_file(key(name, "pub"))));
        EXPECT_TRUE(k.has_value()) << k.error();
        return k.value_or(PublicKey{});
    }

    static inline test::TempDir *dir_ = nullptr;
    static inline std::string file_;
};

TEST_F(Minisign, PublicKeyForms) {
    const std::string file = read_file(key("a", "pub"));
    // The key id in the comment line is printed without leading zeros, so the
    // file's length varies from key to key.
    const std::string build_form = base64(file);
    auto from_file = parse_public_key(build_form);
    auto line = file.substr(file.find('\n') + 1);
    line.pop_back();
    auto from_line = parse_public_key(line);
    ASSERT_TRUE(from_file && from_line);
    EXPECT_EQ(from_file->key, from_line->key);
    EXPECT_EQ(from_file->key_id, from_line->key_id);

    // The key file cut inside its key line. (Cutting the Base64 text instead can drop
    // only the final newline, for one key length in three.)
    const std::string cut_file = base64(file.substr(0, file.size() - 5));
    // The last entry is cut at 52 characters, 13 whole Base64 groups, so it still decodes, to 39
    // bytes, and has to be refused for its length.
    for (const std::string &bad : {std::string(), std::string("not base64!"),
                                   base64("just one line\n"), cut_file, line.substr(0, 52)})
        EXPECT_FALSE(parse_public_key(bad)) << bad;
}

TEST_F(Minisign, VerifiesBothFormsAndReturnsTheTrustedComment) {
    for (bool legacy : {false, true}) {
        auto sig = parse_signature(sign("a", file_, legacy));
        ASSERT_TRUE(sig) << legacy;
        EXPECT_EQ(sig->prehashed, !legacy);
        auto comment = verify_file(public_key("a"), *sig, file_);
        ASSERT_TRUE(comment) << legacy;
        EXPECT_EQ(*comment, "zorvi-update 0.21.2 linux-x86_64");
        auto bytes = read_file(file_);
        EXPECT_TRUE(
            verify_bytes(public_key("a"), *sig,
                         {reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()}));
    }
}

TEST_F(Minisign, RefusesChangedFilesCommentsAndOtherKeys) {
    for (bool legacy : {false, true}) {
        const std::string text = sign("a", file_, legacy);
        auto sig = parse_signature(text);
        ASSERT_TRUE(sig);

        // One bit of the package flipped.
        std::string bytes = read_file(file_);
        // The fourth byte is the 'b' of "/bin": 0x62 becomes 0x63, 'c', with the length unchanged.
        // The result goes to a separate file, so file_ stays good for the checks below and for
        // other tests.
        bytes[3] ^= 0x01;
        auto flipped = dir_->write_file("flipped", bytes);
        EXPECT_EQ(verify_file(public_key("a"), *sig, flipped).error(), Failure::DoesNotVerify);

        // The trusted comment changed without the key: the global signature catches it.
        auto renamed = *sig;
        renamed.trusted_comment = "zorvi-update 9.0.0 linux-x86_64";
        EXPECT_EQ(verify_file(public_key("a"), renamed, file_).error(), Failure::DoesNotVerify);

        // The file's signature changed, key id kept.
        auto forged = *sig;
        // With the key id left alone the key still matches, so the refusal has to come from the
        // signature check and not as OtherKey.
        forged.signature[0] ^= 0x80;
        EXPECT_EQ(verify_file(public_key("a"), forged, file_).error(), Failure::DoesNotVerify);

        // Key b has another key id than the signature names, which is reported apart from a failed
        // check; a missing file counts as a failed check.
        EXPECT_EQ(verify_file(public_key("b"), *sig, file_).error(), Failure::OtherKey);
        EXPECT_EQ(verify_file(public_key("a"), *sig, dir_->path() / "missing").error(),
                  Failure::DoesNotVerify);
    }
}

TEST_F(Minisign, MalformedSignatureFiles) {
    const std::string good = sign("a", file_, false);
    auto lines = [&] {
        std::vector<std::string> out;
        std::stringstream s(good);
        for (std::string l; std::getline(s, l);)
            out.push_back(l);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](std::vector<std::string> ls) {
        std::string t;
        for (auto &l : ls)
            t += l + "\n";
        return t;
    };
    auto with = [&](size_t i, std::string line) {
        auto ls = lines;
        ls[i] = std::move(line);
        return join(ls);
    };
    // 'R' to 'A' turns the first decoded byte from 0x45, 'E', into 0x01. The text stays valid
    // Base64 of the same length, so the refusal has to come from the algorithm bytes.
    std::string unknown_alg = lines[1];
    unknown_alg[0] = 'A'; // "RU..." : the algorithm bytes are no longer "Ed"/"ED"
    // The shortened lines are cut at multiples of four characters, so they still decode: 96
    // characters give 72 bytes instead of 74, and 84 give 63 instead of 64.
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"three lines", join({lines[0], lines[1], lines[2]})},
        {"no untrusted comment", with(0, "comment: x")},
        {"no trusted comment", with(2, "comment: x")},
        {"signature not base64", with(1, "!!!!")},
        {"signature too short", with(1, lines[1].substr(0, 96))},
        {"global signature too short", with(3, lines[3].substr(0, 84))},
        {"unknown algorithm", with(1, unknown_alg)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_signature(c.text).error(), Failure::Malformed) << c.name;
    EXPECT_TRUE(parse_signature(good));
}

} // namespace
} // namespace zorvi::platform::signature
