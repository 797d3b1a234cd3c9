#pragma once
// Inside the media layer only: the FFmpeg objects behind the layer's plain values. No header
// outside src/platform/media includes this one.
#include "platform/media/media_types.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
}

#include <string>

namespace zorvi::platform::media {

// A copy of the container's codec parameters, needed to open an FFmpeg decoder.
struct ContainerParams {
    AVCodecParameters *par = nullptr;

    ContainerParams() = default;
    ContainerParams(const ContainerParams &) = delete;
    ContainerParams &operator=(const ContainerParams &) = delete;
    ~ContainerParams() { avcodec_parameters_free(&par); }
};

struct Packet::Impl {
    AVPacket *pkt = av_packet_alloc();

    Impl() = default;
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    ~Impl() { av_packet_free(&pkt); }
};

namespace detail {

// FFmpeg's error code as text.
std::string av_error_text(int code);

} // namespace detail
} // namespace zorvi::platform::media
