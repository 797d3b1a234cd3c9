/*
 * Connects libFLAC's C callbacks to a C++ sink. create() allocates and configures the encoder, and
 * begin() registers the callbacks with the object itself as client data. From then on process()
 * and finish() make libFLAC call write_cb, which passes frames to on_frame(), while metadata_cb
 * stores the completed STREAMINFO. The calls must come in that order, and stream_info() is worth
 * reading only after finish().
 */
#include "audio/encoders/flac/flac_frame_encoder.hpp"

#include <FLAC/stream_encoder.h>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace zorvi::audio {
namespace {

// FlacHandle is never defined as a real type here; the pointer is always the one create() got from
// libFLAC, cast back.
FLAC__StreamEncoder *raw(FlacHandle *h) {
    return reinterpret_cast<FLAC__StreamEncoder *>(h);
}

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder *, const FLAC__byte buffer[],
                                        size_t bytes, uint32_t samples, uint32_t, void *client) {
    // libFLAC's own metadata comes with no samples: the caller writes the stream header.
    if (samples != 0)
        static_cast<FlacFrameEncoder *>(client)->on_frame({buffer, bytes}, samples);
    // A frame the sink could not keep costs that frame only: libFLAC goes on with the next.
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// `m` belongs to libFLAC, so the fields are copied into the wrapper's own struct, which outlives
// the call.
void metadata_cb(const FLAC__StreamEncoder *, const FLAC__StreamMetadata *m, void *client) {
    if (m->type != FLAC__METADATA_TYPE_STREAMINFO)
        return;
    const auto &si = m->data.stream_info;
    FlacFrameEncoder::StreamInfo info;
    info.min_blocksize = si.min_blocksize;
    info.max_blocksize = si.max_blocksize;
    info.min_framesize = si.min_framesize;
    info.max_framesize = si.max_framesize;
    info.sample_rate = si.sample_rate;
    info.channels = si.channels;
    info.bits_per_sample = si.bits_per_sample;
    info.total_samples = si.total_samples;
    std::copy(std::begin(si.md5sum), std::end(si.md5sum), info.md5.begin());
    static_cast<FlacFrameEncoder *>(client)->on_stream_info(info);
}

// An empty result means the format is accepted. Checking here lets create() tell a bad stream
// format from refused settings, with a readable text, before libFLAC starts.
std::string stream_info_problem(uint32_t rate, uint32_t channels, uint32_t bits) {
    if (!FLAC__format_sample_rate_is_valid(rate))
        return fmt::format("sample rate {} Hz out of range", rate);
    if (channels < 1 || channels > FLAC__MAX_CHANNELS)
        return fmt::format("{} channels out of range", channels);
    if (bits < FLAC__MIN_BITS_PER_SAMPLE || bits > FLAC__REFERENCE_CODEC_MAX_BITS_PER_SAMPLE)
        return fmt::format("{} bits per sample out of range", bits);
    return {};
}

} // namespace

std::expected<std::unique_ptr<FlacFrameEncoder>, FlacFrameEncoder::Refused>
FlacFrameEncoder::create(const FlacSettings &settings, uint32_t sample_rate, uint32_t channels,
                         uint32_t bits, FrameSink sink) {
    FLAC__StreamEncoder *e = FLAC__stream_encoder_new();
    if (!e)
        return std::unexpected(Refused{Refusal::Settings, "cannot allocate the encoder"});
    // Ownership passes to `made` before the checks, so each refusal below also deletes the
    // encoder. The constructor is private, which rules out make_unique.
    std::unique_ptr<FlacFrameEncoder> made(
        new FlacFrameEncoder(reinterpret_cast<FlacHandle *>(e), std::move(sink)));
    if (auto set = apply_flac_settings(made->flac_, settings, sample_rate, channels, bits); !set)
        return std::unexpected(Refused{Refusal::Settings, set.error().text()});
    if (auto problem = stream_info_problem(sample_rate, channels, bits); !problem.empty())
        return std::unexpected(Refused{Refusal::StreamInfo, std::move(problem)});
    // Verifying would decode each frame again and compare it with the input, at extra cost.
    FLAC__stream_encoder_set_verify(e, false);
    return made;
}

FlacFrameEncoder::FlacFrameEncoder(FlacHandle *flac, FrameSink sink)
    : flac_(flac), sink_(std::move(sink)) {}

FlacFrameEncoder::~FlacFrameEncoder() {
    // Deleting an unfinished encoder finishes it; what it makes then is dropped.
    dropping_ = true;
    // Deleted in the destructor's body, while sink_ and dropping_ still exist, because libFLAC may
    // call back into on_frame() from here.
    FLAC__stream_encoder_delete(raw(flac_));
}

Result<void> FlacFrameEncoder::begin() {
    // Keeps an earlier stream's info from passing for this one's.
    stream_info_.reset();
    const auto status =
        FLAC__stream_encoder_init_stream(raw(flac_), write_cb, nullptr, nullptr, metadata_cb, this);
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return {};
    std::string why = FLAC__StreamEncoderInitStatusString[status];
    // This status only says that the encoder is in an error state; the state text names which.
    if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR)
        why += ": " + state_text();
    return fail(std::move(why));
}

// Zero frames succeed without reaching libFLAC, as when a caller has only part of a frame.
// `interleaved` must hold at least `frames` times the channel count; values beyond that are
// ignored.
bool FlacFrameEncoder::process(std::span<const int32_t> interleaved, uint32_t frames) {
    return frames == 0 ||
           FLAC__stream_encoder_process_interleaved(raw(flac_), interleaved.data(), frames);
}

bool FlacFrameEncoder::finish() {
    return FLAC__stream_encoder_finish(raw(flac_));
}

std::string FlacFrameEncoder::state_text() const {
    return FLAC__stream_encoder_get_resolved_state_string(raw(flac_));
}

void FlacFrameEncoder::on_frame(std::span<const uint8_t> bytes, uint32_t samples) {
    // An empty std::function would throw when called, and the exception would have to cross
    // libFLAC's C code.
    if (!dropping_ && sink_)
        sink_(bytes, samples);
}

} // namespace zorvi::audio
