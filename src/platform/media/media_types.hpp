#pragma once
// Plain values of the media layer: a track's codec parameters, one demuxed packet and a planar
// float sample block. What FFmpeg needs stays behind types defined inside the layer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorvi::platform::media {

// The container's own codec parameters (defined inside the media layer).
struct ContainerParams;

// Why a decode step failed: malformed data is skipped by decode loops, anything else ends them.
struct DecodeError {
    enum class Kind { Malformed, Unsupported, Other };
    Kind kind = Kind::Other;
    std::string message;

    bool malformed() const { return kind == Kind::Malformed; }
};

// What a track declares about its audio. Absent values were not stated by the container.
struct CodecParams {
    int codec_id = 0; // the media layer's codec identifier; see codec_id_for_name
    std::string codec_name;
    std::optional<uint32_t> sample_rate;
    std::optional<uint32_t> channels;     // size of the declared channel set
    std::optional<uint64_t> channel_mask; // declared layout (native order only)
    std::optional<uint64_t> n_frames;     // never estimated from the bit rate
    std::vector<uint8_t> extradata;
    std::optional<uint32_t> delay; // decoder delay (initial padding)
    // Needed to open the layer's decoder for this track.
    std::shared_ptr<const ContainerParams> container;

    bool is_opus() const;
    // False when the container names no codec the layer knows.
    bool has_codec() const;
};

// The codec identifier of a codec name ("opus", "flac", ...), or 0 for an unknown name.
int codec_id_for_name(const std::string &name);

// One demuxed packet. Trims are the frames the container asks to drop at the packet's start and
// end (gapless information); decoders that handle trims themselves read them from here.
class Packet {
public:
    Packet();
    ~Packet();
    Packet(Packet &&other) noexcept;
    Packet &operator=(Packet &&other) noexcept;
    Packet(const Packet &) = delete;
    Packet &operator=(const Packet &) = delete;

    static Packet from_bytes(std::span<const uint8_t> bytes, uint32_t trim_start = 0,
                             uint32_t trim_end = 0);

    std::span<const uint8_t> data() const;
    int stream_index() const;
    // Where the packet's bytes begin in the input, when the demuxer knows.
    std::optional<uint64_t> byte_position() const;
    uint32_t trim_start() const { return trim_start_; }
    uint32_t trim_end() const { return trim_end_; }
    void clear_trims() { trim_start_ = trim_end_ = 0; }

    // Reads the trims from the packet's side data (after the demuxer filled it).
    void load_trims();
    void unref();

    // The layer's own packet (defined inside the media layer).
    struct Impl;
    Impl &impl() { return *impl_; }
    const Impl &impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
    uint32_t trim_start_ = 0;
    uint32_t trim_end_ = 0;
};

// Planar 32-bit float samples: `frames` in use out of `capacity` per plane.
class AudioBuffer {
public:
    AudioBuffer() = default;
    AudioBuffer(uint32_t channels, size_t capacity, uint32_t rate);

    uint32_t channels() const { return channels_; }
    uint32_t rate() const { return rate_; }
    size_t capacity() const { return capacity_; }
    size_t frames() const { return frames_; }
    void set_frames(size_t n) { frames_ = n <= capacity_ ? n : capacity_; }
    void set_rate(uint32_t rate) { rate_ = rate; }

    float *plane(uint32_t c) { return data_.data() + c * capacity_; }
    const float *plane(uint32_t c) const { return data_.data() + c * capacity_; }

    // Grows each plane to at least n frames, keeping the frames in use.
    void ensure_capacity(size_t n);
    // Empties the buffer and gives it a new channel count (keeps the storage when it can).
    void reset_format(uint32_t channels, uint32_t rate);

private:
    std::vector<float> data_;
    uint32_t channels_ = 0;
    uint32_t rate_ = 0;
    size_t capacity_ = 0;
    size_t frames_ = 0;
};

} // namespace zorvi::platform::media
