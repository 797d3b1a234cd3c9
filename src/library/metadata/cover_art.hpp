#pragma once
// Cover pictures: the embedded front cover as a data URL, and the picture argument of a tag
// write.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::library {

// Pictures above this size are neither read nor written.
inline constexpr std::size_t kMaxPictureBytes = 16u * 1024u * 1024u;

// "data:{type};base64,{bytes}" of the front cover (else the first picture); none when the file
// has no picture or cannot be read. The type comes from the picture's own bytes, never from
// the text stored with it; a picture of any other type, or over the size cap, is passed over.
std::optional<std::string> cover_art_data_url(const std::string &path);

// "image/jpeg", "image/png", "image/gif", "image/webp" or "image/bmp" when the picture's first
// bytes are that format's signature; none for anything else.
std::optional<std::string_view> sniff_image_mime(const std::vector<std::uint8_t> &bytes);

std::string base64_encode(const std::vector<std::uint8_t> &bytes);
// Standard alphabet with the padding required; none for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

struct CoverPicture {
    std::vector<std::uint8_t> bytes;
    std::string mime;
};
// The cover argument of a tag write: bare Base64 or a data URL (the text after ";base64,").
// None when it does not decode or is over the size cap.
std::optional<CoverPicture> parse_cover_art_argument(std::string_view text);

} // namespace zorvi::library
