/*
 * Converts cover pictures between the bytes held in audio tags and base64 text. On the way out,
 * pictures read from a track are identified by their leading bytes, one is chosen, and it is
 * encoded into a data URL. On the way in, text is split into a MIME type and a payload, which is
 * decoded under the same size limit, kMaxPictureBytes. Both directions share one alphabet, and
 * failures come back as nullopt without a reason.
 */
#include "library/metadata/cover_art.hpp"

#include "platform/tags/tag_editor.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace zorvi::library {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The size test comes first so that memcmp never reads past a short or empty buffer.
bool starts_with(const std::vector<std::uint8_t> &b, std::size_t at, std::string_view magic) {
    return b.size() >= at + magic.size() &&
           std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}
} // namespace

std::optional<std::string_view> sniff_image_mime(const std::vector<std::uint8_t> &b) {
    if (starts_with(b, 0, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (starts_with(b, 0, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a"))
        return "image/gif";
    // The first chunk of every WebP file is "VP8 ", "VP8L" or "VP8X".
    if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBPVP8"))
        return "image/webp";
    // "BM" alone is too common a start; the info header that follows has one of a few sizes.
    if (starts_with(b, 0, "BM") && b.size() >= 18) {
        // The four bytes are little-endian. The top one is widened before its shift because a
        // value of 128 or more would overflow a signed int.
        const std::uint32_t info =
            b[14] | (b[15] << 8) | (b[16] << 16) | (std::uint32_t(b[17]) << 24);
        for (std::uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (info == size)
                return "image/bmp";
    }
    return std::nullopt;
}

std::string base64_encode(const std::vector<std::uint8_t> &bytes) {
    std::string out;
    // Rounding up to whole groups gives the exact output length: 4 bytes make (4 + 2) / 3 * 4 = 8
    // characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The leftover bytes sit at the top of the 24-bit group with zeros below, so a single byte
        // 77 becomes "TQ==".
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2)
            v |= bytes[i + 1] << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    // Built once, on the first call, from the encoder's alphabet; -1 marks characters outside it,
    // including '=' and whitespace.
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        for (int k = 0; k < 64; ++k)
            t[static_cast<unsigned char>(kAlphabet[k])] = k;
        return t;
    }();
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only in the last two places of the final group. Anywhere else '='
            // falls through to the table and is rejected.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0)
                return std::nullopt; // data after padding
            v[k] = table[static_cast<unsigned char>(c)];
            if (v[k] < 0)
                return std::nullopt;
        }
        const std::uint32_t n =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // One '=' leaves two bytes in the group and two leave one, so the zero filler never
        // reaches the output.
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::optional<std::string> cover_art_data_url(const std::string &path) {
    auto pictures = platform::tags::read_pictures(path, kMaxPictureBytes);
    if (!pictures)
        return std::nullopt;
    const platform::tags::TagPicture *chosen = nullptr;
    std::string_view mime;
    for (const auto &p : *pictures) {
        auto type = sniff_image_mime(p.data);
        if (!type)
            continue;
        // The first recognised picture is kept until one of type 3 turns up; later ones of type 3
        // don't replace it.
        if (!chosen || (p.type == 3 && chosen->type != 3)) {
            chosen = &p;
            mime = *type;
        }
    }
    if (!chosen)
        return std::nullopt;
    std::string url = "data:";
    url.append(mime);
    url.append(";base64,");
    url.append(base64_encode(chosen->data));
    return url;
}

// Text without the marker is taken as bare base64 and labelled image/jpeg. With
// "data:image/png;base64,..." the marker is at 14, so the type is the 9 characters from offset 5.
// An empty payload yields a picture with no bytes, not nullopt.
std::optional<CoverPicture> parse_cover_art_argument(std::string_view text) {
    constexpr std::string_view marker = ";base64,";
    std::string mime = "image/jpeg";
    std::string_view payload = text;
    if (const auto at = text.find(marker); at != std::string_view::npos) {
        // "data:" takes the first five bytes; a marker inside them names no type.
        if (at >= 5)
            mime = std::string(text.substr(5, at - 5));
        payload = text.substr(at + marker.size());
    }
    // Rejects oversized text before decoding allocates anything. The estimate counts padding as
    // data and can run 2 bytes high, hence the allowance; the exact size is checked after
    // decoding.
    if (payload.size() / 4 * 3 > kMaxPictureBytes + 2)
        return std::nullopt;
    auto bytes = base64_decode(payload);
    if (!bytes || bytes->size() > kMaxPictureBytes)
        return std::nullopt;
    return CoverPicture{std::move(*bytes), std::move(mime)};
}

} // namespace zorvi::library
