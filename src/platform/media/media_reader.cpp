#include "platform/media/media_reader.hpp"

#include "platform/log.hpp"
#include "platform/media/detail/ffmpeg_access.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace zorvi::platform::media {

using detail::av_error_text;

namespace {

constexpr const char *kMediaReaderLog = "app_lib::platform::media";
constexpr int kIoBufferSize = 64 * 1024;
// The WAV demuxer re-probes every demuxer over a 16-bit PCM stream's first packets, in case
// they hold compressed frames; a few of those frames are enough to tell.
constexpr int64_t kPcmWavCodecProbeBytes = 32 * 1024;
// What a WAV header's first bytes must show before the WAV demuxer is named without probing.
constexpr size_t kWavPeekBytes = 512;

// FFmpeg's own messages are diagnostics only; they go to our log at debug level.
void ffmpeg_log_callback(void *avcl, int level, const char *fmt, va_list vl) {
    if (level > AV_LOG_WARNING || !log::enabled(log::Level::Debug, kMediaReaderLog))
        return;
    char line[1024];
    int print_prefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        log::debug(kMediaReaderLog, "[ffmpeg] {}", text);
}

void install_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(ffmpeg_log_callback); });
}

// Every nested open (playlists, references, external tracks) is refused.
int refuse_io_open(AVFormatContext *, AVIOContext **, const char *url, int, AVDictionary **) {
    log::debug(kMediaReaderLog, "[media] refused nested open of '{}'", url ? url : "");
    return AVERROR(EPERM);
}

std::string media_os_error_text(int err) {
    return std::strerror(err);
}

uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// True where a full probe is sure to choose the WAV demuxer: a RIFF/WAVE header (RF64 and BW64
// with their ds64 chunk) longer than the WAV probe's minimum, not laid out as the one other
// format whose probe outranks WAV on such a header (a zeroed header tail with 0x84 at 256).
bool is_certain_wav(const uint8_t *head, size_t size) {
    if (size <= 32 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0;
    const bool wide = (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0) &&
                      std::memcmp(head + 12, "ds64", 4) == 0;
    if (!riff && !wide)
        return false;
    if (size >= kWavPeekBytes && le32(head + 16) == 16 && head[256] == 0x84 &&
        std::all_of(head + 44, head + 256, [](uint8_t b) { return b == 0; }))
        return false;
    return true;
}

} // namespace

std::string detail::av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct MediaReader::Impl {
    int fd = -1;
    std::optional<uint64_t> size;
    StreamReadFn stream;
    std::string stream_error; // the last failed stream read's own text
    AVIOContext *pb = nullptr;
    AVFormatContext *ctx = nullptr;

    ~Impl() {
        if (ctx)
            avformat_close_input(&ctx);
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        if (fd >= 0)
            ::close(fd);
    }

    static int read_file(void *opaque, uint8_t *buf, int size) {
        auto *self = static_cast<Impl *>(opaque);
        for (;;) {
            ssize_t n = ::read(self->fd, buf, static_cast<size_t>(size));
            if (n > 0)
                return static_cast<int>(n);
            if (n == 0)
                return AVERROR_EOF;
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
    }

    static int64_t seek_file(void *opaque, int64_t offset, int whence) {
        auto *self = static_cast<Impl *>(opaque);
        if (whence & AVSEEK_SIZE)
            return self->size ? static_cast<int64_t>(*self->size) : AVERROR(ENOSYS);
        whence &= ~AVSEEK_FORCE;
        off_t r = ::lseek(self->fd, static_cast<off_t>(offset), whence);
        return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
    }

    static int read_stream(void *opaque, uint8_t *buf, int size) {
        auto *self = static_cast<Impl *>(opaque);
        auto r = self->stream(buf, static_cast<size_t>(size));
        if (!r) {
            log::debug(kMediaReaderLog, "[media] stream read failed: {}", r.error().text());
            self->stream_error = r.error().text();
            return AVERROR(EIO);
        }
        if (*r == 0)
            return AVERROR_EOF;
        return static_cast<int>(*r);
    }

    // Opens the container over `pb`, which must be set: probed, or with the WAV demuxer named.
    std::expected<void, OpenError> open_container(const std::optional<std::string> &hint,
                                                  bool named_wav = false) {
        install_ffmpeg_log();
        // A stream whose read failed (timed out, dropped) is reported by that failure: the
        // probe only sees the end of its data.
        auto probe_error = [this](std::string text) {
            if (stream && !stream_error.empty())
                text = stream_error;
            return std::unexpected(OpenError{OpenError::Stage::Probe, std::move(text)});
        };
        ctx = avformat_alloc_context();
        if (!ctx)
            return probe_error("out of memory");
        ctx->pb = pb;
        ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
        ctx->io_open = refuse_io_open;
        ctx->protocol_whitelist = av_strdup("");
        ctx->format_whitelist = av_strdup(kContainerWhitelist);
        if (!ctx->protocol_whitelist || !ctx->format_whitelist)
            return probe_error("out of memory");

        // The hint reaches FFmpeg only as the extension of a name that is never opened.
        std::string name = "input";
        if (hint && !hint->empty())
            name += "." + *hint;

        const AVInputFormat *fmt = named_wav ? av_find_input_format("wav") : nullptr;
        if (!fmt) {
            int score = av_probe_input_buffer2(pb, &fmt, name.c_str(), ctx, 0, 0);
            if (score < 0)
                return probe_error(av_error_text(score));
            // A score of 1 is the file name's extension alone (empty files, random bytes): no
            // content matched, so nothing is opened on the name's word.
            if (!fmt || score <= 1)
                return probe_error(av_error_text(AVERROR_INVALIDDATA));
            if (av_match_list(fmt->name, kContainerWhitelist, ',') <= 0)
                return probe_error(fmt::format("container '{}' is not supported", fmt->name));
        }

        int r = avformat_open_input(&ctx, name.c_str(), fmt, nullptr);
        if (r < 0) {
            ctx = nullptr; // freed by FFmpeg on failure; `pb` stays ours
            return probe_error(av_error_text(r));
        }
        const int64_t probesize = ctx->probesize;
        if (std::strcmp(ctx->iformat->name, "wav") == 0 && ctx->nb_streams > 0 &&
            ctx->streams[0]->codecpar->codec_id == AV_CODEC_ID_PCM_S16LE)
            ctx->probesize = std::min(probesize, kPcmWavCodecProbeBytes);
        r = avformat_find_stream_info(ctx, nullptr);
        ctx->probesize = probesize;
        if (r < 0)
            log::debug(kMediaReaderLog, "[media] stream info incomplete: {}", av_error_text(r));
        return {};
    }

    // A fresh read context at the start of the file, for a second open.
    bool reset_file_io() {
        if (ctx) {
            avformat_free_context(ctx); // never opened: the open failed before it
            ctx = nullptr;
        }
        if (pb) {
            av_freep(&pb->buffer);
            avio_context_free(&pb);
        }
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return false;
        auto *buf = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
        if (!buf)
            return false;
        pb = avio_alloc_context(buf, kIoBufferSize, 0, this, &Impl::read_file, nullptr,
                                &Impl::seek_file);
        if (!pb)
            av_free(buf);
        return pb != nullptr;
    }

    CodecParams params_of(const AVStream *st) const {
        const AVCodecParameters *par = st->codecpar;
        CodecParams p;
        p.codec_id = par->codec_id;
        p.codec_name = avcodec_get_name(par->codec_id);
        if (par->sample_rate > 0)
            p.sample_rate = static_cast<uint32_t>(par->sample_rate);
        if (par->ch_layout.nb_channels > 0)
            p.channels = static_cast<uint32_t>(par->ch_layout.nb_channels);
        if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && par->ch_layout.u.mask != 0)
            p.channel_mask = par->ch_layout.u.mask;
        // A length FFmpeg guessed from the bit rate is no declared length.
        if (st->duration != AV_NOPTS_VALUE && st->duration > 0 && par->sample_rate > 0 &&
            ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
            int64_t frames =
                av_rescale_q(st->duration, st->time_base, AVRational{1, par->sample_rate});
            if (frames >= 0)
                p.n_frames = static_cast<uint64_t>(frames);
        }
        if (par->extradata && par->extradata_size > 0)
            p.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        if (par->initial_padding > 0)
            p.delay = static_cast<uint32_t>(par->initial_padding);
        auto copy = std::make_shared<ContainerParams>();
        copy->par = avcodec_parameters_alloc();
        if (copy->par && avcodec_parameters_copy(copy->par, par) >= 0)
            p.container = std::move(copy);
        return p;
    }
};

MediaReader::MediaReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaReader::MediaReader(MediaReader &&) noexcept = default;
MediaReader &MediaReader::operator=(MediaReader &&) noexcept = default;
MediaReader::~MediaReader() = default;

std::expected<MediaReader, OpenError>
MediaReader::open_file(const std::string &path, const std::optional<std::string> &hint) {
    auto open_error = [](std::string text) {
        return std::unexpected(OpenError{OpenError::Stage::Open, std::move(text)});
    };
    if (path.find('\0') != std::string::npos)
        return open_error(media_os_error_text(EINVAL));
    auto impl = std::make_unique<Impl>();
    // Non-blocking, so a FIFO or device never stalls the open; fstat then refuses them.
    impl->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (impl->fd < 0)
        return open_error(media_os_error_text(errno));
    struct stat st {};
    if (::fstat(impl->fd, &st) != 0)
        return open_error(media_os_error_text(errno));
    if (S_ISDIR(st.st_mode))
        return open_error(media_os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode))
        return open_error("Not a regular file");
    int flags = ::fcntl(impl->fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(impl->fd, F_SETFL, flags & ~O_NONBLOCK);
    impl->size = static_cast<uint64_t>(st.st_size);

    auto *buf = static_cast<uint8_t *>(av_malloc(kIoBufferSize));
    if (!buf)
        return open_error(media_os_error_text(ENOMEM));
    impl->pb = avio_alloc_context(buf, kIoBufferSize, 0, impl.get(), &Impl::read_file, nullptr,
                                  &Impl::seek_file);
    if (!impl->pb) {
        av_free(buf);
        return open_error(media_os_error_text(ENOMEM));
    }
    // A WAV header names its demuxer; should that open fail, the file is probed as any other.
    uint8_t head[kWavPeekBytes];
    ssize_t peeked = ::pread(impl->fd, head, sizeof head, 0);
    if (peeked > 0 && is_certain_wav(head, size_t(peeked))) {
        if (impl->open_container(hint, /*named_wav=*/true))
            return MediaReader(std::move(impl));
        if (!impl->reset_file_io())
            return open_error(media_os_error_text(ENOMEM));
    }
    auto opened = impl->open_container(hint);
    if (!opened)
        return std::unexpected(opened.error());
    return MediaReader(std::move(impl));
}

std::expected<MediaReader, OpenError>
MediaReader::open_stream(StreamReadFn read, const std::optional<std::string> &hint,
                         size_t read_ahead) {
    auto impl = std::make_unique<Impl>();
    impl->stream = std::move(read);
    const int buffer_size = int(std::clamp<size_t>(read_ahead, 4096, 1 << 24));
    auto *buf = static_cast<uint8_t *>(av_malloc(size_t(buffer_size)));
    if (!buf)
        return std::unexpected(OpenError{OpenError::Stage::Open, media_os_error_text(ENOMEM)});
    impl->pb =
        avio_alloc_context(buf, buffer_size, 0, impl.get(), &Impl::read_stream, nullptr, nullptr);
    if (!impl->pb) {
        av_free(buf);
        return std::unexpected(OpenError{OpenError::Stage::Open, media_os_error_text(ENOMEM)});
    }
    impl->pb->seekable = 0;
    auto opened = impl->open_container(hint);
    if (!opened)
        return std::unexpected(opened.error());
    return MediaReader(std::move(impl));
}

std::string MediaReader::format_name() const {
    return impl_->ctx && impl_->ctx->iformat ? impl_->ctx->iformat->name : "";
}

std::optional<uint64_t> MediaReader::file_size() const {
    return impl_->size;
}

std::vector<TrackInfo> MediaReader::tracks() const {
    std::vector<TrackInfo> out;
    for (unsigned i = 0; i < impl_->ctx->nb_streams; ++i) {
        const AVStream *st = impl_->ctx->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        out.push_back(TrackInfo{static_cast<int>(i), impl_->params_of(st)});
    }
    return out;
}

std::optional<TrackInfo> MediaReader::default_track() const {
    int idx = av_find_best_stream(impl_->ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (idx < 0)
        return std::nullopt;
    return TrackInfo{idx, impl_->params_of(impl_->ctx->streams[idx])};
}

Result<bool> MediaReader::read_packet(Packet &packet) {
    packet.unref();
    int r = av_read_frame(impl_->ctx, packet.impl().pkt);
    // A stream whose read failed (a dropped or timed-out transfer) has not ended: say so.
    if (r < 0 && impl_->stream && impl_->ctx->pb && impl_->ctx->pb->error < 0 &&
        impl_->ctx->pb->error != AVERROR_EOF)
        return fail(impl_->stream_error.empty() ? av_error_text(impl_->ctx->pb->error)
                                                : impl_->stream_error);
    if (r == AVERROR_EOF)
        return false;
    if (r < 0) {
        // A truncated file ends the stream like its end would.
        if (impl_->ctx->pb && avio_feof(impl_->ctx->pb))
            return false;
        return fail(av_error_text(r));
    }
    packet.load_trims();
    return true;
}

} // namespace zorvi::platform::media
