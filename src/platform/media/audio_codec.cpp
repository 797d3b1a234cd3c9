/*
 * Decodes compressed audio packets through FFmpeg into float samples, in three shapes: a planar
 * AudioBuffer, an interleaved vector, or mono blocks handed to a callback. A decode call sends a
 * packet to the decoder context, then receives the frames that are ready and converts them by
 * sample format. The context and one reused frame live in Impl, so calls on one codec must not
 * overlap. Packets go in stream order, and a drain call fetches what the decoder still holds;
 * after it, reset must come before further packets.
 */
#include "platform/media/audio_codec.hpp"

#include "platform/media/detail/ffmpeg_access.hpp"
#include "platform/media/sample_buffer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <fmt/format.h>

#include <algorithm>

namespace zorvi::platform::media {

using detail::av_error_text;

namespace {

// Bad data counts as Malformed and a feature FFmpeg lacks as Unsupported; the rest, such as
// running out of memory, is Other.
DecodeError decode_error(int code) {
    DecodeError e;
    e.kind = code == AVERROR_INVALIDDATA ? DecodeError::Kind::Malformed
             : code == AVERROR_PATCHWELCOME || code == AVERROR(ENOSYS)
                 ? DecodeError::Kind::Unsupported
                 : DecodeError::Kind::Other;
    e.message = av_error_text(code);
    return e;
}

// Writes one frame into per-channel planes, starting `offset` samples into each. `channels` must
// be the frame's own count, as it is also the stride of packed input: in stereo, channel 1 of
// sample 3 is at 3 * 2 + 1 = 7. So `dst` needs a valid pointer for each frame channel, even an
// unwanted one.
template <typename T, typename Conv>
void convert(const AVFrame *frame, bool planar, int channels, float *const *dst, size_t offset,
             Conv conv) {
    const size_t n = static_cast<size_t>(frame->nb_samples);
    if (planar) {
        for (int c = 0; c < channels; ++c) {
            // Uses extended_data because data holds only eight plane pointers and a planar frame
            // can have more channels.
            const T *src = reinterpret_cast<const T *>(frame->extended_data[c]);
            float *d = dst[c] + offset;
            for (size_t i = 0; i < n; ++i)
                d[i] = conv(src[i]);
        }
        return;
    }
    const T *src = reinterpret_cast<const T *>(frame->extended_data[0]);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            dst[c][offset + i] = conv(src[i * static_cast<size_t>(channels) + c]);
}

// One decoded frame appended to `out` interleaved with `channels` channels.
template <typename T, typename Conv>
void interleave(const AVFrame *frame, bool planar, uint32_t channels, float *out, Conv conv) {
    const size_t n = static_cast<size_t>(frame->nb_samples);
    // Must not be zero, or the unsigned `have - 1` below would wrap; append_interleaved turns such
    // frames away first.
    const uint32_t have = static_cast<uint32_t>(frame->ch_layout.nb_channels);
    if (planar) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Output channels past the frame's last one repeat it, so mono read as stereo gives
            // each sample twice. Frame channels past `channels` are left out.
            const T *src = reinterpret_cast<const T *>(frame->extended_data[std::min(c, have - 1)]);
            for (size_t i = 0; i < n; ++i)
                out[i * channels + c] = conv(src[i]);
        }
        return;
    }
    const T *src = reinterpret_cast<const T *>(frame->extended_data[0]);
    // The strides differ: frame 2 of a 6-channel source read as stereo comes from indexes 12 and
    // 13 and lands at 4 and 5.
    for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            out[i * channels + c] = conv(src[i * have + std::min(c, have - 1)]);
}

// Stereo from planar input, the common case, in a loop the compiler vectorises.
template <typename T, typename Conv>
void interleave_stereo(const AVFrame *frame, float *out, Conv conv) {
    const size_t n = static_cast<size_t>(frame->nb_samples);
    const T *l = reinterpret_cast<const T *>(frame->extended_data[0]);
    const T *r = reinterpret_cast<const T *>(frame->extended_data[1]);
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = conv(l[i]);
        out[2 * i + 1] = conv(r[i]);
    }
}

// The stereo loop reads two planes, so planar mono must take the general loop, which repeats the
// only plane.
template <typename T, typename Conv>
void interleave_any(const AVFrame *frame, bool planar, uint32_t channels, float *out, Conv conv) {
    if (planar && channels == 2 && frame->ch_layout.nb_channels >= 2)
        interleave_stereo<T>(frame, out, conv);
    else
        interleave<T>(frame, planar, channels, out, conv);
}

// Integer samples scaled the way FFmpeg's own converter does.
inline float from_u8(uint8_t x) {
    // Unsigned samples are centred on 128, so that comes off before scaling: 0 gives -1.0, 128
    // gives 0.0 and 255 gives 0.9921875.
    return static_cast<float>(static_cast<int>(x) - 0x80) * (1.0f / (1 << 7));
}
inline float from_s16(int16_t x) {
    return static_cast<float>(x) * (1.0f / (1 << 15));
}
inline float from_s32(int32_t x) {
    return static_cast<float>(x) * (1.0f / static_cast<float>(1U << 31));
}
inline float from_s64(int64_t x) {
    return static_cast<float>(x) * (1.0f / static_cast<float>(UINT64_C(1) << 63));
}
inline float from_flt(float x) {
    return x;
}
inline float from_dbl(double x) {
    return static_cast<float>(x);
}

// The mean of the channels of one decoded frame, or false when its sample format is not analysed.
bool mix_to_mono(const AVFrame *f, std::vector<float> &mono) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const int ch = f->ch_layout.nb_channels;
    const int n = f->nb_samples;
    if (ch <= 0 || n <= 0)
        return false;
    const bool planar = av_sample_fmt_is_planar(fmt) != 0;
    const AVSampleFormat packed = av_get_packed_sample_fmt(fmt);
    // Other sample types leave `mono` untouched, and receive_mono passes over the frame without
    // calling the sink.
    if (packed != AV_SAMPLE_FMT_S16 && packed != AV_SAMPLE_FMT_S32 && packed != AV_SAMPLE_FMT_FLT)
        return false;
    mono.assign(static_cast<std::size_t>(n), 0.0f);
    auto sample = [&]<class T>(int c, int i) -> T {
        if (planar)
            return reinterpret_cast<const T *>(f->extended_data[c])[i];
        return reinterpret_cast<const T *>(f->extended_data[0])[i * ch + c];
    };
    for (int i = 0; i < n; ++i) {
        if (packed == AV_SAMPLE_FMT_S16) {
            // The 64-bit sum has room for full-scale samples on each channel, and the division is
            // done in double. Stereo 16384 and 0 sum to 16384, halve to 8192 and scale to 0.25.
            std::int64_t sum = 0;
            for (int c = 0; c < ch; ++c)
                sum += sample.template operator()<std::int16_t>(c, i);
            mono[static_cast<std::size_t>(i)] =
                static_cast<float>(static_cast<double>(sum) / ch / 32768.0);
        } else if (packed == AV_SAMPLE_FMT_S32) {
            std::int64_t sum = 0;
            for (int c = 0; c < ch; ++c)
                sum += sample.template operator()<std::int32_t>(c, i);
            mono[static_cast<std::size_t>(i)] =
                static_cast<float>(static_cast<double>(sum) / ch / 2147483648.0);
        } else {
            float sum = 0.0f;
            for (int c = 0; c < ch; ++c)
                sum += sample.template operator()<float>(c, i);
            mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(ch);
        }
    }
    return true;
}

} // namespace

// Owns the decoder context and the frame. The receive methods refill the frame until the decoder
// has no more ready, and the append methods convert what it holds.
struct AudioCodec::Impl {
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    std::vector<float *> planes;
    // Frames decode on several threads and come out behind their packets.
    bool threaded = false;

    // Both calls accept a pointer to null, so open can abandon an Impl that is only half built.
    ~Impl() {
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }

    // Appends the decoded frame to `out`.
    std::expected<void, DecodeError> append(AudioBuffer &out) {
        const int channels = frame->ch_layout.nb_channels;
        if (channels <= 0 || frame->nb_samples <= 0)
            return {};
        // The block takes the frame's channel count only while it is empty. Once it holds samples
        // its layout is fixed, and later frames are fitted to it.
        if (out.frames() == 0 && (out.channels() != static_cast<uint32_t>(channels)))
            out.reset_format(static_cast<uint32_t>(channels),
                             static_cast<uint32_t>(frame->sample_rate));
        if (out.frames() == 0)
            out.set_rate(static_cast<uint32_t>(frame->sample_rate));
        const size_t offset = out.frames();
        out.ensure_capacity(offset + static_cast<size_t>(frame->nb_samples));
        // A frame with more channels than the block keeps the block's; fewer repeat the last.
        const int block_channels = static_cast<int>(out.channels());
        std::vector<float> spare;
        planes.assign(static_cast<size_t>(std::max(channels, block_channels)), nullptr);
        for (int c = 0; c < block_channels; ++c)
            planes[static_cast<size_t>(c)] = out.plane(static_cast<uint32_t>(c));
        if (channels > block_channels) {
            // Surplus channels all write to this one area. convert adds `offset` to each pointer,
            // so the area must reach that far too: one extra channel of 1024 samples at offset
            // 1024 needs 2048 floats.
            spare.resize(static_cast<size_t>(frame->nb_samples) * (channels - block_channels) +
                         offset);
            for (int c = block_channels; c < channels; ++c)
                planes[static_cast<size_t>(c)] = spare.data(); // discarded
        }
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        // The packed name stands for both layouts of a sample type, so one case serves each type
        // and `planar` picks the layout.
        switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
        case AV_SAMPLE_FMT_U8:
            convert<uint8_t>(frame, planar, channels, planes.data(), offset, from_u8);
            break;
        case AV_SAMPLE_FMT_S16:
            convert<int16_t>(frame, planar, channels, planes.data(), offset, from_s16);
            break;
        case AV_SAMPLE_FMT_S32:
            convert<int32_t>(frame, planar, channels, planes.data(), offset, from_s32);
            break;
        case AV_SAMPLE_FMT_S64:
            convert<int64_t>(frame, planar, channels, planes.data(), offset, from_s64);
            break;
        case AV_SAMPLE_FMT_FLT:
            convert<float>(frame, planar, channels, planes.data(), offset, from_flt);
            break;
        case AV_SAMPLE_FMT_DBL:
            convert<double>(frame, planar, channels, planes.data(), offset, from_dbl);
            break;
        default:
            return std::unexpected(
                DecodeError{DecodeError::Kind::Unsupported, "unsupported sample format"});
        }
        // Has to follow the conversion, since it copies converted samples: a mono frame in a
        // stereo block gets plane 0 copied to plane 1, over this frame's range only.
        for (int c = channels; c < block_channels; ++c)
            std::copy_n(out.plane(static_cast<uint32_t>(channels - 1)) + offset,
                        static_cast<size_t>(frame->nb_samples),
                        out.plane(static_cast<uint32_t>(c)) + offset);
        // The frame count moves only here, so an unsupported format adds no frames to the block.
        out.set_frames(offset + static_cast<size_t>(frame->nb_samples));
        return {};
    }

    // Appends the decoded frame to `out` interleaved; gives its frame count.
    std::expected<size_t, DecodeError> append_interleaved(std::vector<float> &out,
                                                          uint32_t channels, size_t limit) {
        if (frame->ch_layout.nb_channels <= 0 || frame->nb_samples <= 0 || channels == 0)
            return size_t{0};
        const size_t frames = static_cast<size_t>(frame->nb_samples);
        const size_t base = out.size();
        const size_t need = base + frames * channels;
        // `limit` counts floats in the whole vector, not frames: with 6 held and a limit of 10,
        // three stereo frames need 12, so `out` stays as it is and 3 is returned.
        if (need > limit)
            return frames; // counted, not kept: the caller refuses the track
        // Doubling keeps reallocations rare, capped by `limit`: with capacity 100, need 120 and
        // limit 150, it asks for 150.
        if (need > out.capacity())
            reserve_samples(out, std::max(need, std::min(out.capacity() * 2, limit)));
        out.resize(need);
        float *dst = out.data() + base;
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame->format))) {
        case AV_SAMPLE_FMT_U8:
            interleave_any<uint8_t>(frame, planar, channels, dst, from_u8);
            break;
        case AV_SAMPLE_FMT_S16:
            interleave_any<int16_t>(frame, planar, channels, dst, from_s16);
            break;
        case AV_SAMPLE_FMT_S32:
            interleave_any<int32_t>(frame, planar, channels, dst, from_s32);
            break;
        case AV_SAMPLE_FMT_S64:
            interleave_any<int64_t>(frame, planar, channels, dst, from_s64);
            break;
        case AV_SAMPLE_FMT_FLT:
            interleave_any<float>(frame, planar, channels, dst, from_flt);
            break;
        case AV_SAMPLE_FMT_DBL:
            interleave_any<double>(frame, planar, channels, dst, from_dbl);
            break;
        default:
            // Takes back the zeros that the resize added for this frame.
            out.resize(base);
            return std::unexpected(
                DecodeError{DecodeError::Kind::Unsupported, "unsupported sample format"});
        }
        return frames;
    }

    // The total includes frames over `limit` that were not stored. EAGAIN means the decoder wants
    // another packet and EOF that a drain is complete, so both end the loop as success. Frames
    // appended before an error stay in `out`; the callers decide whether to cut them off.
    std::expected<size_t, DecodeError> receive_interleaved(std::vector<float> &out,
                                                           uint32_t channels, size_t limit) {
        size_t total = 0;
        for (;;) {
            int r = avcodec_receive_frame(ctx, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return total;
            if (r < 0)
                return std::unexpected(decode_error(r));
            auto appended = append_interleaved(out, channels, limit);
            av_frame_unref(frame);
            if (!appended)
                return appended;
            total += *appended;
        }
    }

    std::expected<void, DecodeError> receive_all(AudioBuffer &out) {
        for (;;) {
            int r = avcodec_receive_frame(ctx, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                return std::unexpected(decode_error(r));
            auto appended = append(out);
            // Comes before the check, so the frame's buffers are released on the failing path as
            // well.
            av_frame_unref(frame);
            if (!appended)
                return appended;
        }
    }

    // Hands every frame the decoder has ready to `sink`; false once it asked to stop.
    bool receive_mono(std::vector<float> &mono, const MonoSink &sink) {
        for (;;) {
            if (avcodec_receive_frame(ctx, frame) < 0)
                return true; // nothing more, or a frame that failed: the rest is skipped
            bool go_on = true;
            if (mix_to_mono(frame, mono))
                go_on = sink(mono);
            av_frame_unref(frame);
            if (!go_on)
                return false;
        }
    }
};

// These members are defined where Impl is complete, as deleting it requires. A moved-from codec
// holds null and may only be destroyed or assigned to, because the other methods use impl_
// unchecked.
AudioCodec::AudioCodec(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioCodec::AudioCodec(AudioCodec &&) noexcept = default;
AudioCodec &AudioCodec::operator=(AudioCodec &&) noexcept = default;
AudioCodec::~AudioCodec() = default;

// The stream's parameters, flags and thread settings must all be in the context before
// avcodec_open2, which sets the decoder up from them. An early return frees what was allocated
// through Impl's destructor.
std::expected<AudioCodec, CodecOpenError>
AudioCodec::open(const CodecParams &params, bool skip_manual, DecodeThreads threads) {
    auto failed = [](std::string text) {
        return std::unexpected(CodecOpenError{CodecOpenError::Kind::Failed, std::move(text)});
    };
    const AVCodec *codec = avcodec_find_decoder(static_cast<AVCodecID>(params.codec_id));
    if (!codec)
        return std::unexpected(
            CodecOpenError{CodecOpenError::Kind::Unsupported,
                           fmt::format("no decoder for '{}'", params.codec_name)});
    auto impl = std::make_unique<Impl>();
    impl->ctx = avcodec_alloc_context3(codec);
    impl->frame = av_frame_alloc();
    if (!impl->ctx || !impl->frame)
        return failed("out of memory");
    if (params.container && params.container->par) {
        int r = avcodec_parameters_to_context(impl->ctx, params.container->par);
        if (r < 0)
            return failed(av_error_text(r));
    }
    // With this flag FFmpeg leaves the samples marked for skipping in the output and reports their
    // counts as side data, in place of trimming them itself.
    if (skip_manual)
        impl->ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    constexpr int kThreadCaps =
        AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS | AV_CODEC_CAP_OTHER_THREADS;
    // Threads are requested only if the decoder supports some form of them. `threaded` is kept
    // because an error may then belong to a packet other than the one just sent.
    if (threads == DecodeThreads::Available && (codec->capabilities & kThreadCaps) != 0) {
        impl->ctx->thread_count = 0; // one per core this process may use
        impl->ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        impl->threaded = true;
    } else {
        impl->ctx->thread_count = 1;
    }
    int r = avcodec_open2(impl->ctx, codec, nullptr);
    if (r < 0)
        return failed(av_error_text(r));
    return AudioCodec(std::move(impl));
}

// Replaces the block's content with the frames this call yields, which may be none. EAGAIN from
// the send means the packet was not taken because output is waiting, so that is received first and
// the same packet is sent again; without the second send its audio would be lost.
std::expected<void, DecodeError> AudioCodec::decode(const Packet &packet, AudioBuffer &out) {
    out.set_frames(0);
    int r = avcodec_send_packet(impl_->ctx, packet.impl().pkt);
    if (r < 0 && r != AVERROR(EAGAIN))
        return std::unexpected(decode_error(r));
    auto got = impl_->receive_all(out);
    if (!got)
        return got;
    if (r == AVERROR(EAGAIN)) {
        r = avcodec_send_packet(impl_->ctx, packet.impl().pkt);
        if (r < 0)
            return std::unexpected(decode_error(r));
        return impl_->receive_all(out);
    }
    return {};
}

// The null packet marks the end of input, which makes the decoder release the frames it held back.
// EOF from the send means a drain had already begun, so it is not an error.
std::expected<void, DecodeError> AudioCodec::drain(AudioBuffer &out) {
    out.set_frames(0);
    int r = avcodec_send_packet(impl_->ctx, nullptr);
    if (r < 0 && r != AVERROR_EOF)
        return std::unexpected(decode_error(r));
    return impl_->receive_all(out);
}

std::expected<size_t, DecodeError> AudioCodec::decode_interleaved(const Packet &packet,
                                                                  std::vector<float> &out,
                                                                  uint32_t channels, size_t limit) {
    // A packet that fails is dropped whole, as `decode` drops its block. On several threads the
    // frames taken before the failure belong to earlier packets and stay.
    const size_t base = out.size();
    auto failed = [&](DecodeError e) -> std::expected<size_t, DecodeError> {
        if (!impl_->threaded)
            out.resize(base);
        return std::unexpected(std::move(e));
    };
    int r = avcodec_send_packet(impl_->ctx, packet.impl().pkt);
    if (r < 0 && r != AVERROR(EAGAIN))
        return failed(decode_error(r));
    auto got = impl_->receive_interleaved(out, channels, limit);
    if (!got)
        return failed(std::move(got.error()));
    // If the first send took the packet, the work is done. Otherwise the frames so far came from
    // earlier packets, and this one still has to go in.
    if (r != AVERROR(EAGAIN))
        return got;
    r = avcodec_send_packet(impl_->ctx, packet.impl().pkt);
    if (r < 0)
        return failed(decode_error(r));
    auto more = impl_->receive_interleaved(out, channels, limit);
    if (!more)
        return failed(std::move(more.error()));
    return *got + *more;
}

// Unlike drain, it adds to what `out` already holds. On a decoding error a single-threaded codec
// cuts `out` back to its length on entry, while a threaded one keeps the frames received before
// the error.
std::expected<size_t, DecodeError> AudioCodec::drain_interleaved(std::vector<float> &out,
                                                                 uint32_t channels, size_t limit) {
    const size_t base = out.size();
    int r = avcodec_send_packet(impl_->ctx, nullptr);
    if (r < 0 && r != AVERROR_EOF)
        return std::unexpected(decode_error(r));
    auto got = impl_->receive_interleaved(out, channels, limit);
    if (!got && !impl_->threaded)
        out.resize(base);
    return got;
}

// Needed after a jump in the stream, so that held-back frames do not turn up at the new position,
// and after a drain, since the decoder takes no packets until it is flushed. The settings made in
// open remain.
void AudioCodec::reset() {
    avcodec_flush_buffers(impl_->ctx);
}

// The result is false only when the sink asked to stop. A packet the decoder refuses gives true,
// so one bad packet does not end the pass. `scratch` is refilled for each mixed frame and holds
// just the latest.
bool AudioCodec::decode_mono(const Packet &packet, std::vector<float> &scratch,
                             const MonoSink &sink) {
    if (avcodec_send_packet(impl_->ctx, packet.impl().pkt) < 0)
        return true;
    return impl_->receive_mono(scratch, sink);
}

// The result means the same as in decode_mono. A repeated drain gets EOF from the send and returns
// true without calling the sink.
bool AudioCodec::drain_mono(std::vector<float> &scratch, const MonoSink &sink) {
    if (avcodec_send_packet(impl_->ctx, nullptr) < 0)
        return true;
    return impl_->receive_mono(scratch, sink);
}

} // namespace zorvi::platform::media
