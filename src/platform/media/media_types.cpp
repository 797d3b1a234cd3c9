#include "platform/media/media_types.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace zorvi::platform::media {

bool CodecParams::is_opus() const {
    return codec_id == AV_CODEC_ID_OPUS;
}

Packet::Packet() : pkt_(av_packet_alloc()) {
    if (!pkt_)
        throw std::bad_alloc();
}

Packet::~Packet() {
    av_packet_free(&pkt_);
}

Packet::Packet(Packet &&other) noexcept
    : pkt_(other.pkt_), trim_start_(other.trim_start_), trim_end_(other.trim_end_) {
    other.pkt_ = av_packet_alloc();
}

Packet &Packet::operator=(Packet &&other) noexcept {
    if (this != &other) {
        std::swap(pkt_, other.pkt_);
        trim_start_ = other.trim_start_;
        trim_end_ = other.trim_end_;
    }
    return *this;
}

Packet Packet::from_bytes(std::span<const uint8_t> bytes, uint32_t trim_start, uint32_t trim_end) {
    Packet p;
    if (!bytes.empty()) {
        if (av_new_packet(p.pkt_, static_cast<int>(bytes.size())) < 0)
            throw std::bad_alloc();
        std::memcpy(p.pkt_->data, bytes.data(), bytes.size());
    }
    p.trim_start_ = trim_start;
    p.trim_end_ = trim_end;
    return p;
}

std::span<const uint8_t> Packet::data() const {
    if (!pkt_ || !pkt_->data || pkt_->size <= 0)
        return {};
    return {pkt_->data, static_cast<size_t>(pkt_->size)};
}

int Packet::stream_index() const {
    return pkt_ ? pkt_->stream_index : -1;
}

void Packet::load_trims() {
    trim_start_ = trim_end_ = 0;
    size_t size = 0;
    const uint8_t *side = av_packet_get_side_data(pkt_, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (side && size >= 8) {
        trim_start_ = AV_RL32(side);
        trim_end_ = AV_RL32(side + 4);
    }
}

void Packet::unref() {
    av_packet_unref(pkt_);
    trim_start_ = trim_end_ = 0;
}

AudioBuffer::AudioBuffer(uint32_t channels, size_t capacity, uint32_t rate)
    : data_(static_cast<size_t>(channels) * capacity, 0.0f), channels_(channels), rate_(rate),
      capacity_(capacity) {}

void AudioBuffer::ensure_capacity(size_t n) {
    if (n <= capacity_)
        return;
    size_t cap = std::max(n, capacity_ * 2);
    std::vector<float> grown(static_cast<size_t>(channels_) * cap, 0.0f);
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
    capacity_ = channels ? total / channels : 0;
}

} // namespace zorvi::platform::media
