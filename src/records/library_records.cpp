/*
 * Finds which field of a track edit or track query a JSON key selects, by asking that record's
 * codec.
 */
#include "records/library_records.hpp"

namespace zorvi::records {

namespace {
// A negative index means no match and becomes nullopt; zero is a valid position.
template <class T> std::optional<std::size_t> match_key(std::string_view key) {
    const int idx = json::JsonCodec<T>::match(key);
    if (idx < 0)
        return std::nullopt;
    return static_cast<std::size_t>(idx);
}
} // namespace

std::optional<std::size_t> TrackMetadataUpdate::match_field_name(std::string_view key) {
    return match_key<TrackMetadataUpdate>(key);
}

std::optional<std::size_t> TrackFilter::match_field_name(std::string_view key) {
    return match_key<TrackFilter>(key);
}

} // namespace zorvi::records
