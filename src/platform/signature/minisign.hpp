#pragma once
// Checks of minisign signatures (Ed25519, plain or over the file's BLAKE2b-512 hash) against
// one public key. Nothing here trusts the signature's untrusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::platform::signature {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Strict Base64 (line feeds allowed between groups) as bytes in a text.
std::optional<std::string> decode_base64(std::string_view text);

// The Base64 of the whole two-line key file (the build's form), or its key line alone.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

struct Signature {
    bool prehashed = false; // "ED": the signature is over BLAKE2b-512 of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

enum class Failure {
    Malformed,    // not a signature file of a known algorithm
    OtherKey,     // made with another key id
    DoesNotVerify // the file or the trusted comment does not match the signature
};

// The four-line signature file.
std::expected<Signature, Failure> parse_signature(std::string_view file_text);

// The trusted comment once both the file's signature and the global signature (over the
// signature and the trusted comment) verify with the key.
std::expected<std::string, Failure> verify_bytes(const PublicKey &key, const Signature &sig,
                                                 std::span<const std::uint8_t> bytes);
// The check of the hashed form fed with the bytes as they arrive, so a download is read once.
class StreamingCheck {
public:
    StreamingCheck();
    void update(std::string_view bytes);
    // As verify_bytes over everything fed; for a signature of the hashed form only.
    std::expected<std::string, Failure> finish(const PublicKey &key, const Signature &sig);

private:
    alignas(64) std::array<std::uint8_t, 384> state_{}; // the hash state, opaque here
};

// The same over a file's exact bytes; a file that cannot be read does not verify.
std::expected<std::string, Failure> verify_file(const PublicKey &key, const Signature &sig,
                                                const std::filesystem::path &file);

} // namespace zorvi::platform::signature
