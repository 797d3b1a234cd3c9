#pragma once
// The track resampler fed block by block, as a decoder delivers: interleaved frames in, stereo
// at the target rate out, sample for sample what one pass over the whole track gives. Between
// blocks it holds only the few input frames a later output frame still reads, so a long track
// is never held at its source rate beside its result.
#include "platform/media/sample_buffer.hpp"

#include <cstdint>
#include <vector>

namespace zorvi::audio {

class StreamResampler {
public:
    // Both rates above 0, at least one channel (mono is widened, channels past two dropped).
    StreamResampler(uint32_t source_rate, uint32_t target_rate, uint32_t channels);

    // The output frames of `input_frames` frames in: ceil(F * T / S), saturating.
    uint64_t output_frames(uint64_t input_frames) const;

    // Reserves the output of `expected_input_frames` once (with the huge-page hint) and caps
    // any later growth at the output of `max_input_frames`. Throws std::length_error for a
    // length no buffer can hold.
    void reserve(uint64_t expected_input_frames, uint64_t max_input_frames);
    // Faults in, beside the work, the reserved output of the first `input_frames` input frames
    // (a declared length; room past it is left untouched).
    void warm(uint64_t input_frames);

    // The input not yet consumed, interleaved; a decoder appends each block's frames here.
    std::vector<float> &pending() { return pending_; }
    // The track's frame index of the first frame in pending().
    uint64_t pending_start() const { return base_; }
    // Every input frame given so far.
    uint64_t frames_in() const { return base_ + pending_.size() / channels_; }

    // Works out every output frame the input so far settles, then drops the input frames no
    // later output frame reads.
    void advance();
    // The end of the input: the last output frames, their taps clamped at the last frame.
    // Gives the output; the resampler is spent.
    std::vector<float> finish();
    // One pass over a whole track held by the caller (`frames` frames; nothing pending).
    std::vector<float> finish_with(const float *samples, uint64_t frames);

private:
    // Output frames from the window `s` (frame base_ onwards, up to frame `end`); `last`: the
    // window is the end of the track.
    void run(const float *s, uint64_t end, bool last);
    void make_room(uint64_t more_frames);
    std::vector<float> done(uint64_t frames);

    uint32_t source_;
    uint32_t target_;
    uint32_t channels_;
    double step_;
    double position_ = 0.0;
    uint64_t base_ = 0;
    uint64_t max_out_samples_ = 0;
    std::vector<float> pending_;
    std::vector<float> out_;
    platform::media::PageWarmer warmer_; // over out_'s storage; stopped before it moves
};

} // namespace zorvi::audio
