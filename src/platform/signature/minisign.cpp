/*
 * Reads minisign public keys and signature files and checks data against them with libsodium. A
 * caller parses both, then uses verify_bytes, verify_file or a StreamingCheck fed piece by piece.
 * These compare key ids, choose between the message itself and its hash, and meet in verify_with,
 * which checks two signatures and returns the trusted comment. A prehashed signature covers a
 * 64-byte BLAKE2b hash, so large data need not be held in memory; a plain one covers the message
 * bytes.
 */
#include "platform/signature/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace zorvi::platform::signature {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// False when the library cannot start: then nothing verifies.
bool sodium_ready() {
    // Runs once, even with several threads calling. sodium_init returns 1 when the library was
    // already started, so 0 and 1 both count as ready.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict Base64 of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, size_t size) {
    if (text.empty() || !sodium_ready())
        return std::nullopt;
    // Base64 turns 4 characters into 3 bytes, so the text's length is always enough room.
    std::vector<std::uint8_t> out(text.size());
    size_t len = 0;
    const char *end = nullptr;
    // No characters are skipped, so a space or line break inside the text is refused. The exact
    // length matters to the callers, which copy from fixed offsets without checking again.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || len != size)
        return std::nullopt;
    out.resize(len);
    return out;
}

// Splits at "\n" (a "\r" before it is dropped); the last line may lack its line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line feed adds no empty line:
    // "a\nb\n" gives two lines, and empty text gives none.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Expects the key id to have been compared already. `message` is the data itself for a plain
// signature and its hash for a prehashed one.
std::expected<std::string, Failure> verify_with(const PublicKey &key, const Signature &sig,
                                                const std::uint8_t *message, size_t size) {
    if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
        return std::unexpected(Failure::DoesNotVerify);
    // The second signature covers the first signature's 64 bytes followed by the trusted comment
    // without its prefix; a 20-character comment makes 84 bytes. This ties the comment to this
    // signature, so it is returned only after both checks pass.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return std::unexpected(Failure::DoesNotVerify);
    return sig.trusted_comment;
}

} // namespace

// Unlike the fixed-size form above, this one skips line breaks and accepts any decoded length, as
// wrapped text of a whole file needs.
std::optional<std::string> decode_base64(std::string_view text) {
    if (text.empty() || !sodium_ready())
        return std::nullopt;
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char *end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), text.data(),
                          text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    // Declared out here because `line` may point into it until the key is decoded below.
    std::string decoded_file;
    std::string_view line = text;
    // The two-line file as Base64: decode it and take its key line.
    if (text.size() > 56) {
        auto decoded = decode_base64(text);
        if (!decoded)
            return std::unexpected("the public key is not Base64");
        decoded_file = std::move(*decoded);
        auto lines = lines_of(decoded_file);
        if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
            return std::unexpected("the public key is not a minisign key file");
        line = lines[1];
    }
    // A key line is 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. That is
    // exactly 56 Base64 characters, which is why longer text is taken as a whole encoded file.
    auto raw = decode_base64(line, 42);
    if (!raw || std::memcmp(raw->data(), "Ed", 2) != 0)
        return std::unexpected("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<Signature, Failure> parse_signature(std::string_view file_text) {
    auto lines = lines_of(file_text);
    // The order is untrusted comment, signature, trusted comment, global signature. A fifth line,
    // even an empty one, makes the file malformed.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return std::unexpected(Failure::Malformed);
    // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
    auto raw = decode_base64(lines[1], 74);
    auto global = decode_base64(lines[3], 64);
    if (!raw || !global)
        return std::unexpected(Failure::Malformed);
    Signature sig;
    // The case of the second letter decides: "ED" signs the hash of the data, "Ed" the data
    // itself.
    if (std::memcmp(raw->data(), "ED", 2) == 0)
        sig.prehashed = true;
    else if (std::memcmp(raw->data(), "Ed", 2) != 0)
        return std::unexpected(Failure::Malformed);
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    return sig;
}

std::expected<std::string, Failure> verify_bytes(const PublicKey &key, const Signature &sig,
                                                 std::span<const std::uint8_t> bytes) {
    if (!sodium_ready())
        return std::unexpected(Failure::DoesNotVerify);
    // The id tells a signature made with another key from one that fails to verify; it proves
    // nothing by itself.
    if (sig.key_id != key.key_id)
        return std::unexpected(Failure::OtherKey);
    if (!sig.prehashed)
        return verify_with(key, sig, bytes.data(), bytes.size());
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    return verify_with(key, sig, hash.data(), hash.size());
}

// The casts below keep libsodium's hash state in the raw storage of `state_`, so a library version
// with a larger state must stop the build here.
static_assert(sizeof(crypto_generichash_state) <= 384);

// The output length given here goes into the hash, so it must equal the length asked for in
// `finish`. If the library did not start, the state is left unset and `finish` refuses.
StreamingCheck::StreamingCheck() {
    if (sodium_ready())
        crypto_generichash_init(reinterpret_cast<crypto_generichash_state *>(state_.data()),
                                nullptr, 0, crypto_generichash_BYTES_MAX);
}

// How the data is cut into pieces does not matter, but their order does.
void StreamingCheck::update(std::string_view bytes) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state *>(state_.data()),
                              reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

std::expected<std::string, Failure> StreamingCheck::finish(const PublicKey &key,
                                                           const Signature &sig) {
    // A plain signature needs the whole message, and only its running hash was kept.
    if (!sodium_ready() || !sig.prehashed)
        return std::unexpected(Failure::DoesNotVerify);
    if (sig.key_id != key.key_id)
        return std::unexpected(Failure::OtherKey);
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // This ends the hash state, so an object serves one stream and gets no update or second
    // `finish` afterwards.
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state *>(state_.data()),
                             hash.data(), hash.size());
    return verify_with(key, sig, hash.data(), hash.size());
}

std::expected<std::string, Failure> verify_file(const PublicKey &key, const Signature &sig,
                                                const std::filesystem::path &file) {
    if (!sodium_ready())
        return std::unexpected(Failure::DoesNotVerify);
    if (sig.key_id != key.key_id)
        return std::unexpected(Failure::OtherKey);
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(Failure::DoesNotVerify);
    // Reads go in pieces of 1 MiB.
    std::vector<std::uint8_t> chunk(1 << 20);
    if (!sig.prehashed) {
        // The plain form signs the whole message: it has to be in memory.
        std::vector<std::uint8_t> all;
        // A short last read sets the fail state yet still delivers bytes, which gcount reports. A
        // file of 2.5 MiB gives 1, 1 and 0.5 MiB, then a count of 0 ends the loop.
        while (in.read(reinterpret_cast<char *>(chunk.data()), chunk.size()) || in.gcount() > 0)
            all.insert(all.end(), chunk.begin(), chunk.begin() + in.gcount());
        // Reaching the end sets the eof and fail bits but not bad, so this catches real read
        // errors, which would otherwise pass for a shorter file.
        if (in.bad())
            return std::unexpected(Failure::DoesNotVerify);
        return verify_with(key, sig, all.data(), all.size());
    }
    // The same hash as in verify_bytes, built piece by piece, so memory use does not grow with the
    // file.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    while (in.read(reinterpret_cast<char *>(chunk.data()), chunk.size()) || in.gcount() > 0)
        crypto_generichash_update(&state, chunk.data(), static_cast<size_t>(in.gcount()));
    if (in.bad())
        return std::unexpected(Failure::DoesNotVerify);
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return verify_with(key, sig, hash.data(), hash.size());
}

} // namespace zorvi::platform::signature
