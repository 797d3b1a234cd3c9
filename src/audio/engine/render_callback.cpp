#include "audio/engine/render_callback.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace zorvi::audio {

namespace {

thread_local bool t_in_render = false;

struct RenderScope {
    RenderScope() noexcept { t_in_render = true; }
    ~RenderScope() { t_in_render = false; }
};

// NaN becomes lo.
inline float clamp_gain(float v, float lo, float hi) noexcept {
    return std::fmin(std::fmax(v, lo), hi);
}

inline void zero(std::vector<float> &v) noexcept {
    std::fill(v.begin(), v.end(), 0.0f);
}

void copy_into(PflCopy &copy, const std::vector<float> &from) noexcept {
    std::unique_lock lock(copy.mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    copy.samples.resize(from.size());
    std::copy(from.begin(), from.end(), copy.samples.begin());
}

void fill_tap(TapBlock &block, const std::vector<float> &program, uint32_t rate) noexcept {
    std::copy(program.begin(), program.end(), block.samples.begin());
    block.sample_rate = rate;
    block.channels = 2;
}

void send_taps(RenderState &s, size_t frames) noexcept {
    const bool broadcast = s.shared.broadcast_running->load(std::memory_order_acquire);
    const bool record = s.shared.recorder_active->load(std::memory_order_acquire);
    if (!broadcast && !record)
        return;
    if (broadcast) {
        std::unique_lock lock(s.shared.tap_sender->mutex, std::try_to_lock);
        if (lock.owns_lock() && s.shared.tap_sender->sender) {
            TapSendStatus status = TapSendStatus::Full; // an empty pool drops like a full channel
            if (TapBlockHandle h = s.broadcast_pool->acquire(frames)) {
                fill_tap(*h, s.program, s.sample_rate);
                status = s.shared.tap_sender->sender.send(std::move(h));
            }
            if (status == TapSendStatus::Full) {
                ++s.drop_count;
                s.shared.counters->dropped_broadcast_frames.fetch_add(1, std::memory_order_relaxed);
                if (s.drop_count == 1 || s.drop_count % 500 == 0) {
                    AudioLogRecord r;
                    r.kind = AudioLogRecord::Kind::TapQueueFull;
                    r.count = s.drop_count;
                    s.shared.log_queue->try_push(r);
                }
            }
        }
    }
    if (record && s.recorder_sender) {
        if (TapBlockHandle h = s.recorder_pool->acquire(frames)) {
            fill_tap(*h, s.program, s.sample_rate);
            s.recorder_sender.send(std::move(h)); // full or gone: dropped silently
        }
    }
}

} // namespace

bool in_render_callback() noexcept {
    return t_in_render;
}

RenderState::RenderState(RenderShared shared_parts, uint32_t rate, uint64_t device_channels,
                         TapSender recorder, size_t frames_hint)
    : shared(std::move(shared_parts)), recorder_sender(std::move(recorder)), graph(rate, 2),
      channels(device_channels), sample_rate(rate),
      broadcast_pool(TapPool::create(kBroadcastTapCapacity + 4, frames_hint)),
      recorder_pool(TapPool::create(128 + 4, frames_hint)) {
    for (auto *v : {&deck_a_block, &deck_b_block, &input_bus, &slot_scratch, &cart_bus, &program})
        v->reserve(frames_hint * 2);
    slot_meters.reserve(kInputSlots * 2);
    for (size_t i = 0; i < kInputSlots * 2; ++i)
        slot_meters.emplace_back(rate);
}

void render_deck_block(DeckState &deck, std::vector<float> &block, size_t frames) noexcept {
    block.resize(frames * 2);
    zero(block);
    // Seeks and stops asked for since the last period take effect before this one reads.
    const uint64_t requested =
        deck.position_request.exchange(DeckState::kNoPositionRequest, std::memory_order_acq_rel);
    if (requested != DeckState::kNoPositionRequest)
        deck.position.store(requested, std::memory_order_relaxed);
    if (!deck.playing.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(deck.sample_lock, std::try_to_lock);
    if (!lock.owns_lock() || !deck.samples)
        return;
    const std::vector<float> &samples = *deck.samples;
    const uint64_t position = deck.position.load(std::memory_order_relaxed);
    const uint64_t count = samples.size();
    const uint64_t start = position > count / 2 ? count : 2 * position;
    const uint64_t n = std::min<uint64_t>(count - start, 2 * uint64_t(frames));
    std::copy_n(samples.begin() + ptrdiff_t(start), n, block.begin());
    const uint64_t next = position + n / 2;
    if (next >= deck.length.load(std::memory_order_relaxed)) {
        deck.playing.store(false, std::memory_order_release);
        deck.ended.store(true, std::memory_order_release);
        deck.position.store(0, std::memory_order_relaxed);
    } else {
        deck.position.store(next, std::memory_order_relaxed);
    }
}

void render_input_slots(RenderState &s, size_t frames) noexcept {
    for (size_t slot = 0; slot < kInputSlots; ++slot) {
        if (frames > 0)
            zero(s.slot_scratch);
        // An open slot's ring stages arrive with the input slots themselves; until then every
        // slot renders silence and its meters fall away.
        MeterStrip &left = s.slot_meters[2 * slot];
        MeterStrip &right = s.slot_meters[2 * slot + 1];
        if (frames > 0) {
            for (size_t k = 0; k < frames; ++k) {
                float l = s.slot_scratch[2 * k];
                float r = s.slot_scratch[2 * k + 1];
                s.input_bus[2 * k] += l;
                s.input_bus[2 * k + 1] += r;
                left.push(l);
                right.push(r);
            }
        }
        left.finalize(frames);
        right.finalize(frames);
    }
}

void map_stereo_to_device(const float *stereo, size_t frames, float *out, size_t count,
                          uint64_t channels) noexcept {
    const uint64_t ch = std::max<uint64_t>(1, channels);
    if (ch == 2) {
        std::memcpy(out, stereo, std::min(count, frames * 2) * sizeof(float));
    } else if (ch == 1) {
        for (size_t k = 0; k < frames && k < count; ++k)
            out[k] = (stereo[2 * k] + stereo[2 * k + 1]) / 2.0f;
    } else {
        for (size_t k = 0; k < frames; ++k) {
            float *frame = out + k * ch;
            frame[0] = stereo[2 * k];
            frame[1] = stereo[2 * k + 1];
            std::fill(frame + 2, frame + ch, 0.0f);
        }
    }
    // A trailing partial frame stays silent.
    size_t written = std::min<size_t>(count, frames * ch);
    std::fill(out + written, out + count, 0.0f);
}

void master_render_callback(RenderState &s, float *buffer, size_t count) noexcept {
    RenderScope scope;
    const auto start = std::chrono::steady_clock::now();
    const size_t frames = count / std::max<uint64_t>(1, s.channels);

    {
        std::unique_lock lock(s.shared.gains->mutex, std::try_to_lock);
        if (lock.owns_lock()) {
            const MixerGains &g = *s.shared.gains;
            s.graph.set_targets(clamp_gain(g.master_gain, 0.0f, 1.5f),
                                clamp_gain(g.deck_a_gain, 0.0f, 1.5f),
                                clamp_gain(g.deck_b_gain, 0.0f, 1.5f));
            s.graph.set_crossfader(clamp_gain(g.crossfader, 0.0f, 1.0f));
            s.graph.set_curve(g.crossfader_curve != 0 ? 1 : 0);
        }
    }

    render_deck_block(*s.shared.deck_a, s.deck_a_block, frames);
    render_deck_block(*s.shared.deck_b, s.deck_b_block, frames);

    s.input_bus.resize(frames * 2);
    zero(s.input_bus);
    s.slot_scratch.resize(frames * 2);
    render_input_slots(s, frames);

    s.shared.soundboard->mix_period(s.cart_bus, frames);

    copy_into(s.shared.pfl->deck_a, s.deck_a_block);
    copy_into(s.shared.pfl->deck_b, s.deck_b_block);

    s.program.resize(frames * 2);
    s.graph.mix(s.deck_a_block, s.deck_b_block, s.input_bus, s.cart_bus, s.program);

    {
        std::unique_lock lock(s.shared.master_chain->mutex, std::try_to_lock);
        if (lock.owns_lock())
            s.shared.master_chain->chain.process(s.program);
    }

    copy_into(s.shared.pfl->master, s.program);

    send_taps(s, frames);

    map_stereo_to_device(s.program.data(), frames, buffer, count, s.channels);
    if (s.shared.monitor_muted->load(std::memory_order_relaxed))
        std::fill(buffer, buffer + count, 0.0f);

    {
        std::lock_guard lock(s.shared.meters->mutex);
        auto &levels = s.shared.meters->levels;
        const auto &snap = s.graph.snapshot();
        std::copy(snap.begin(), snap.end(), levels.begin());
        for (size_t slot = 0; slot < kInputSlots; ++slot) {
            const MeterStrip &l = s.slot_meters[2 * slot];
            const MeterStrip &r = s.slot_meters[2 * slot + 1];
            float *out = levels.data() + 18 + 6 * slot;
            out[0] = l.level_out();
            out[1] = r.level_out();
            out[2] = l.held_out();
            out[3] = r.held_out();
            out[4] = l.rms_out();
            out[5] = r.rms_out();
        }
    }

    const auto elapsed = std::chrono::steady_clock::now() - start;
    const uint64_t elapsed_us = uint64_t(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
    const uint64_t budget = s.sample_rate == 0 ? 0 : uint64_t(frames) * 1000000ull / s.sample_rate;
    EngineCounters &c = *s.shared.counters;
    c.last_callback_time_us.store(elapsed_us, std::memory_order_relaxed);
    if (elapsed_us > budget)
        c.overrun_count.fetch_add(1, std::memory_order_relaxed);
    uint64_t seen = c.max_callback_time_us.load(std::memory_order_relaxed);
    while (elapsed_us > seen && !c.max_callback_time_us.compare_exchange_weak(
                                    seen, elapsed_us, std::memory_order_relaxed)) {
    }
}

} // namespace zorvi::audio
