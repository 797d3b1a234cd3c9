#pragma once
// What one audio file says about itself: stream information, tag fields, and loudness and tempo
// measured over its first 90 seconds.
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zorvi::library {

struct FileMetadata {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<std::uint32_t> year;
    double duration_secs = 0.0;
    std::uint32_t sample_rate = 44100;
    std::uint32_t channels = 2;
    std::optional<float> bpm;
    std::optional<std::string> musical_key;
    std::optional<double> loudness_lufs;

    static constexpr auto json_record() {
        namespace j = records::json;
        using M = FileMetadata;
        return j::record<M>(
            "struct FileMetadata", j::field("title", &M::title), j::field("artist", &M::artist),
            j::field("album", &M::album), j::field("genre", &M::genre), j::field("year", &M::year),
            j::field("durationSecs", &M::duration_secs), j::field("sampleRate", &M::sample_rate),
            j::field("channels", &M::channels), j::field("bpm", &M::bpm),
            j::field("musicalKey", &M::musical_key), j::field("loudnessLufs", &M::loudness_lufs));
    }
};

Result<FileMetadata> read_track_metadata(const std::string &path);

// The measurement over a mono signal at `rate`, split into the decoder's buffers. Exposed for
// tests of the tempo and loudness rules.
struct Measurement {
    std::optional<double> loudness_lufs;
    std::optional<float> tempo_bpm;
};
class LoudnessTempoMeter {
public:
    explicit LoudnessTempoMeter(std::uint32_t rate);
    // Adds one analysed buffer of mono values; false once the analysed length is reached.
    bool add_buffer(std::span<const float> mono);
    Measurement finish() const;

private:
    std::uint32_t rate_;
    std::uint64_t window_len_;
    std::uint64_t limit_;
    std::uint64_t analysed_ = 0;
    double sum_squares_ = 0.0;
    double window_sum_ = 0.0;
    std::uint64_t window_fill_ = 0;
    std::vector<float> envelope_;
};

} // namespace zorvi::library
