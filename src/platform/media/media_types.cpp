/*
 * Holds the values that pass between container reading and decoding: codec queries, packets and
 * planar sample storage. A packet owns one FFmpeg packet and keeps its trim counts beside it;
 * load_trims takes them from the side data, so it has to run after the packet is filled, and unref
 * clears both. The audio buffer keeps its channels in one block and reuses that block when the
 * format changes.
 */
#include "platform/media/media_types.hpp"

#include "platform/media/detail/ffmpeg_access.hpp"

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace zorvi::platform::media {

bool CodecParams::is_opus() const {
    return codec_id == AV_CODEC_ID_OPUS;
}

bool CodecParams::has_codec() const {
    return codec_id != AV_CODEC_ID_NONE;
}

int codec_id_for_name(const std::string &name) {
    const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(name.c_str());
    return d ? d->id : AV_CODEC_ID_NONE;
}

Packet::Packet() : impl_(std::make_unique<Impl>()) {
    if (!impl_->pkt)
        throw std::bad_alloc();
}

Packet::~Packet() = default;

// The moved-from packet gets a fresh, empty packet, so it stays usable.
Packet::Packet(Packet &&other) noexcept
    : impl_(std::move(other.impl_)), trim_start_(other.trim_start_), trim_end_(other.trim_end_) {
    // Moves are noexcept, so a failed allocation must not throw here; it leaves a null impl_,
    // which the read accessors check for.
    other.impl_.reset(new (std::nothrow) Impl);
}

Packet &Packet::operator=(Packet &&other) noexcept {
    if (this != &other) {
        std::swap(impl_, other.impl_);
        trim_start_ = other.trim_start_;
        trim_end_ = other.trim_end_;
    }
    return *this;
}

Packet Packet::from_bytes(std::span<const uint8_t> bytes, uint32_t trim_start, uint32_t trim_end) {
    Packet p;
    if (!bytes.empty()) {
        // av_new_packet also adds the zeroed padding that FFmpeg's decoders may read past the end
        // of the data.
        if (av_new_packet(p.impl_->pkt, static_cast<int>(bytes.size())) < 0)
            throw std::bad_alloc();
        std::memcpy(p.impl_->pkt->data, bytes.data(), bytes.size());
    }
    p.trim_start_ = trim_start;
    p.trim_end_ = trim_end;
    return p;
}

std::span<const uint8_t> Packet::data() const {
    const AVPacket *pkt = impl_ ? impl_->pkt : nullptr;
    if (!pkt || !pkt->data || pkt->size <= 0)
        return {};
    return {pkt->data, static_cast<size_t>(pkt->size)};
}

int Packet::stream_index() const {
    return impl_ && impl_->pkt ? impl_->pkt->stream_index : -1;
}

std::optional<uint64_t> Packet::byte_position() const {
    if (!impl_ || !impl_->pkt || impl_->pkt->pos < 0)
        return std::nullopt;
    return static_cast<uint64_t>(impl_->pkt->pos);
}

void Packet::load_trims() {
    trim_start_ = trim_end_ = 0;
    size_t size = 0;
    const uint8_t *side = av_packet_get_side_data(impl_->pkt, AV_PKT_DATA_SKIP_SAMPLES, &size);
    // The side data starts with two little-endian 32-bit counts, start then end; anything shorter
    // leaves both trims at zero.
    if (side && size >= 8) {
        trim_start_ = AV_RL32(side);
        trim_end_ = AV_RL32(side + 4);
    }
}

void Packet::unref() {
    av_packet_unref(impl_->pkt);
    trim_start_ = trim_end_ = 0;
}

AudioBuffer::AudioBuffer(uint32_t channels, size_t capacity, uint32_t rate)
    : data_(static_cast<size_t>(channels) * capacity, 0.0f), channels_(channels), rate_(rate),
      capacity_(capacity) {}

void AudioBuffer::ensure_capacity(size_t n) {
    if (n <= capacity_)
        return;
    // At least doubles: from a capacity of 1024, asking for 1500 gives 2048 and asking for 5000
    // gives 5000.
    size_t cap = std::max(n, capacity_ * 2);
    std::vector<float> grown(static_cast<size_t>(channels_) * cap, 0.0f);
    // Channel c starts at c * capacity, so a new capacity shifts the later planes and each must be
    // copied on its own.
    for (uint32_t c = 0; c < channels_; ++c)
        std::copy_n(data_.data() + c * capacity_, frames_, grown.data() + c * cap);
    data_ = std::move(grown);
    capacity_ = cap;
}

void AudioBuffer::reset_format(uint32_t channels, uint32_t rate) {
    frames_ = 0;
    rate_ = rate;
    if (channels == channels_)
        return;
    size_t total = data_.size();
    channels_ = channels;
    // The same floats are divided anew: 2 channels of 1024 become 1 of 2048, or 3 of 682.
    capacity_ = channels ? total / channels : 0;
}

} // namespace zorvi::platform::media
