#include "records/text/stream_text.hpp"

namespace zorvi::records::text {
namespace {

// Length of the UTF-8 sequence a lead byte starts; a stray byte counts as one character.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC2)
        return 2;
    return 1;
}

} // namespace

std::string sanitize_header_value(std::string_view value, std::size_t limit) {
    std::string out;
    out.reserve(value.size() < limit ? value.size() : limit);
    std::size_t kept = 0;
    std::size_t i = 0;
    while (i < value.size() && kept < limit) {
        const auto c = static_cast<unsigned char>(value[i]);
        std::size_t len = sequence_length(c);
        if (i + len > value.size())
            len = value.size() - i;
        if (c != '\r' && c != '\n') {
            out.append(value.substr(i, len));
            ++kept;
        }
        i += len;
    }
    return out;
}

} // namespace zorvi::records::text
