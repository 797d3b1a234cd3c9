#include "audio/engine/render_callback.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "audio/core/denormals.hpp"

namespace zorvi::audio {

namespace {

thread_local bool t_in_render = false;

struct RenderScope {
    RenderScope() noexcept { t_in_render = true; }
    ~RenderScope() { t_in_render = false; }
    ScopedFlushDenormals flush_denormals;
};

// NaN becomes lo.
inline float clamp_gain(float v, float lo, float hi) noexcept {
    return std::fmin(std::fmax(v, lo), hi);
}

inline void zero(std::vector<float> &v) noexcept {
    std::fill(v.begin(), v.end(), 0.0f);
}

// Queues the piece's cue frames while a PFL stream has a ring; a busy lock (a stream switch)
// or a full ring loses them, never waits. The frames are made in the ring itself.
void push_pfl(RenderState &s, size_t frames) noexcept {
    PflState &pfl = *s.shared.pfl;
    std::unique_lock lock(pfl.push_mutex, std::try_to_lock);
    if (!lock.owns_lock() || !pfl.ring)
        return;
    const platform::FloatRing::Room room = pfl.ring->room(frames * kPflFrameSamples);
    // Each sample pair moves as one 8-byte word.
    auto pair = [](float *to, const float *from) noexcept { std::memcpy(to, from, 8); };
    size_t f = 0;
    for (std::span<float> run : {room.first, room.second}) {
        float *out = run.data();
        for (size_t left = run.size() / kPflFrameSamples; left > 0; --left, ++f) {
            pair(out, &s.deck_a_block[2 * f]);
            pair(out + 2, &s.deck_b_block[2 * f]);
            pair(out + 4, &s.program[2 * f]);
            out += kPflFrameSamples;
        }
        // The ring's room and its wrap fall on whole frames: it is pushed and emptied so.
        if (run.size() % kPflFrameSamples != 0)
            break;
    }
    pfl.ring->commit(f * kPflFrameSamples);
}

// "deck A", "pad 12", "input 3": built without allocating.
void set_source_label(AudioLogRecord &r, std::string_view kind, size_t number) noexcept {
    char text[24];
    size_t n = std::min(kind.size(), sizeof text - 4);
    std::memcpy(text, kind.data(), n);
    text[n++] = ' ';
    if (number >= 10)
        text[n++] = char('0' + number / 10 % 10);
    text[n++] = char('0' + number % 10);
    r.set_text({text, n});
}

// Counts a source's non-finite samples and logs the first period of each source buffer.
void note_non_finite(RenderState &s, NonFiniteGuard &guard, const void *source, uint64_t count,
                     std::string_view kind, size_t number, char deck_letter = 0) noexcept {
    if (count == 0)
        return;
    s.shared.counters->non_finite_samples.fetch_add(count, std::memory_order_relaxed);
    if (source != guard.source) {
        guard.source = source;
        guard.logged = false;
    }
    if (guard.logged)
        return;
    guard.logged = true;
    AudioLogRecord r;
    r.kind = AudioLogRecord::Kind::NonFinite;
    r.count = count;
    if (deck_letter) {
        const char text[] = {'d', 'e', 'c', 'k', ' ', deck_letter};
        r.set_text({text, sizeof text});
    } else {
        set_source_label(r, kind, number);
    }
    s.shared.log_queue->try_push(r);
}

// The samples a deck plays now, as an identity for its non-finite log; the last one seen when
// the deck is busy.
const void *deck_source(DeckState &deck, const NonFiniteGuard &guard) noexcept {
    return deck.try_samples_identity(guard.source);
}

void fill_tap(TapBlock &block, const std::vector<float> &program, uint32_t rate) noexcept {
    std::copy(program.begin(), program.end(), block.samples.begin());
    block.sample_rate = rate;
    block.channels = 2;
}

// Counts a dropped broadcast block and logs the first and every 500th drop of its kind.
void note_tap_drop(RenderState &s, uint64_t &count, AudioLogRecord::Kind kind) noexcept {
    ++count;
    s.shared.counters->dropped_broadcast_frames.fetch_add(1, std::memory_order_relaxed);
    if (count == 1 || count % 500 == 0) {
        AudioLogRecord r;
        r.kind = kind;
        r.count = count;
        s.shared.log_queue->try_push(r);
    }
}

void send_taps(RenderState &s, size_t frames) noexcept {
    const bool broadcast = s.shared.broadcast_tap->on_air();
    const bool record = s.shared.recorder_active->load(std::memory_order_acquire);
    if (!broadcast && !record)
        return;
    if (broadcast) {
        // An empty pool drops like a full channel.
        const auto status = s.shared.broadcast_tap->offer([&]() noexcept {
            TapBlockHandle h = s.broadcast_pool->acquire(frames);
            if (h)
                fill_tap(*h, s.program, s.sample_rate);
            return h;
        });
        if (status == TapSendStatus::Full)
            note_tap_drop(s, s.drop_count, AudioLogRecord::Kind::TapQueueFull);
        else if (status == TapSendStatus::ReceiverGone)
            note_tap_drop(s, s.gone_count, AudioLogRecord::Kind::TapReceiverGone);
    }
    if (record) {
        // Full, no free block or gone: counted here, logged by the recorder thread.
        TapBlockHandle h = s.recorder_sender ? s.recorder_pool->acquire(frames) : TapBlockHandle();
        if (h)
            fill_tap(*h, s.program, s.sample_rate);
        if (!h || s.recorder_sender.send(std::move(h)) != TapSendStatus::Sent)
            if (s.shared.recorder_drops)
                s.shared.recorder_drops->fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

bool in_render_callback() noexcept {
    return t_in_render;
}

RenderState::RenderState(RenderShared shared_parts, uint32_t rate, uint64_t device_channels,
                         TapSender recorder, size_t chunk)
    : shared(std::move(shared_parts)), recorder_sender(std::move(recorder)), graph(rate, 2),
      channels(device_channels), sample_rate(rate), chunk_frames(std::max<size_t>(1, chunk)),
      broadcast_pool(TapPool::create(kBroadcastTapCapacity + 4, chunk_frames)),
      recorder_pool(TapPool::create(128 + 4, chunk_frames)) {
    for (auto *v : {&deck_a_block, &deck_b_block, &input_bus, &slot_scratch, &cart_bus, &program})
        v->reserve(chunk_frames * 2);
    slot_meters.reserve(kInputSlots * 2);
    for (size_t i = 0; i < kInputSlots * 2; ++i)
        slot_meters.emplace_back(rate);
    slot_silent_frames.fill(slot_meters[0].window_size());
}

uint32_t silence_non_finite(std::span<float> samples) noexcept {
    // NaN fails every comparison; counting first keeps the common all-finite pass branch-free.
    constexpr float kMax = std::numeric_limits<float>::max();
    uint32_t bad = 0;
    for (float v : samples)
        bad += !(std::fabs(v) <= kMax);
    if (bad == 0)
        return 0;
    for (float &v : samples)
        if (!(std::fabs(v) <= kMax))
            v = 0.0f;
    return bad;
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
    (void)deck.try_with_samples([&](const std::vector<float> &samples) noexcept {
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
    });
}

namespace {

constexpr size_t kStreamPrimeSamples = 48000; // 0.5 s of stereo at 48000 Hz
constexpr size_t kStreamMaxQueued = 192000;   // 2 s
constexpr size_t kCapturePeriodsQueued = 8;
constexpr float kDryFade = 0.9f;

// A stream slot: waits until half a second is queued, keeps at most two seconds, and plays
// silence for a period it cannot fill (then waits again).
void read_stream_slot(MicChannel &slot, platform::FloatRing &ring, float *out,
                      size_t frames) noexcept {
    const size_t want = frames * 2;
    if (slot.priming->load(std::memory_order_relaxed)) {
        if (ring.size() < kStreamPrimeSamples)
            return;
        slot.priming->store(false, std::memory_order_relaxed);
    }
    if (ring.size() < want) {
        slot.priming->store(true, std::memory_order_relaxed);
        return;
    }
    if (const size_t q = ring.size(); q > kStreamMaxQueued)
        ring.skip((q & ~size_t(1)) - kStreamMaxQueued); // even: frames stay aligned
    ring.pop(out, want);                                // an empty ring leaves the scratch's zeros
}

// A capture slot: at most eight periods of latency, the 80 Hz high-pass, and a ring that runs
// dry fades by 0.9 a frame from this period's last output instead of cutting off.
void read_capture_slot(MicChannel &slot, platform::FloatRing &ring, float *out,
                       size_t frames) noexcept {
    const size_t keep = frames * 2 * kCapturePeriodsQueued;
    if (const size_t q = ring.size(); q > keep)
        ring.skip((q - keep) & ~size_t(1));
    const size_t whole = ring.pop(out, frames * 2) / 2; // a lone left sample is dropped
    std::unique_lock lock(slot.high_pass->mutex, std::try_to_lock);
    float prev_l = 0.0f, prev_r = 0.0f;
    if (lock.owns_lock()) {
        HighPassSide &l = slot.high_pass->left;
        HighPassSide &r = slot.high_pass->right;
        for (size_t k = 0; k < frames; ++k) {
            const float xl = k < whole ? out[2 * k] : kDryFade * prev_l;
            const float xr = k < whole ? out[2 * k + 1] : kDryFade * prev_r;
            const float yl = (l.y_prev + xl - l.x_prev) * l.alpha;
            const float yr = (r.y_prev + xr - r.x_prev) * r.alpha;
            l.x_prev = xl;
            l.y_prev = yl;
            r.x_prev = xr;
            r.y_prev = yr;
            out[2 * k] = prev_l = yl;
            out[2 * k + 1] = prev_r = yr;
        }
        return;
    }
    for (size_t k = 0; k < frames; ++k) {
        if (k >= whole) {
            out[2 * k] = kDryFade * prev_l;
            out[2 * k + 1] = kDryFade * prev_r;
        }
        prev_l = out[2 * k];
        prev_r = out[2 * k + 1];
    }
}

// Fills the scratch from an open, sounding slot, then runs the slot's chain on it. Only
// try-locks: a busy ring holder costs this period of the slot.
void fill_slot(MicChannel &slot, std::vector<float> &scratch, size_t frames) noexcept {
    std::unique_lock holder(slot.consumer->mutex, std::try_to_lock);
    if (!holder.owns_lock() || !slot.consumer->ring)
        return;
    platform::FloatRing &ring = *slot.consumer->ring;
    if (slot.is_stream->load(std::memory_order_relaxed))
        read_stream_slot(slot, ring, scratch.data(), frames);
    else
        read_capture_slot(slot, ring, scratch.data(), frames);
    // The chain's snapshot is read, never locked; it runs the interleaved stereo block.
    (void)run_chain(*slot.dsp->published.read(), std::span<float>(scratch.data(), frames * 2));
}

// A muted slot keeps its ring empty, so unmuting never plays what was queued meanwhile.
void drain_muted_slot(MicChannel &slot) noexcept {
    std::unique_lock holder(slot.consumer->mutex, std::try_to_lock);
    if (!holder.owns_lock() || !slot.consumer->ring)
        return;
    platform::FloatRing &ring = *slot.consumer->ring;
    ring.skip(ring.size() & ~size_t(1));
}

// A closed slot's period. Its scratch would be zeros: nothing to check, and adding them would
// change no bus sample but an earlier slot's -0.0 to +0.0, which the mix's adding of the cart
// bus (+0.0 where silent) does all the same. Its meters take zeros until their windows hold
// nothing else; from then on a zero changes no sum, peak or square, and as every cell of the
// window holds the same, the ring's next cell is of no account.
void render_closed_slot(RenderState &s, size_t slot, size_t frames) noexcept {
    s.input_guards[slot].logged = false; // logged once per opening
    MeterStrip &left = s.slot_meters[2 * slot];
    MeterStrip &right = s.slot_meters[2 * slot + 1];
    uint64_t &silent = s.slot_silent_frames[slot];
    if (silent < left.window_size()) {
        for (size_t k = 0; k < frames; ++k) {
            left.push(0.0f);
            right.push(0.0f);
        }
        silent = std::min<uint64_t>(left.window_size(), silent + frames);
    }
    left.finalize(frames);
    right.finalize(frames);
}

// Every sample is +0.0, bit for bit (-0.0 is not).
bool all_positive_zero(std::span<const float> samples) noexcept {
    uint32_t bits = 0;
    for (float v : samples)
        bits |= std::bit_cast<uint32_t>(v);
    return bits == 0;
}

} // namespace

void render_input_slots(RenderState &s, size_t frames) noexcept {
    for (size_t slot = 0; slot < kInputSlots; ++slot) {
        MicChannel &channel = *s.shared.inputs[slot];
        const bool active = channel.active->load(std::memory_order_relaxed);
        if (!active && s.idle_shortcuts) {
            render_closed_slot(s, slot, frames);
            continue;
        }
        s.slot_silent_frames[slot] = 0;
        if (frames > 0)
            zero(s.slot_scratch);
        NonFiniteGuard &guard = s.input_guards[slot];
        if (!active) {
            guard.logged = false; // logged once per opening
        } else if (frames > 0) {
            if (!channel.muted->load(std::memory_order_relaxed))
                fill_slot(channel, s.slot_scratch, frames);
            else
                drain_muted_slot(channel);
        }
        note_non_finite(s, guard, nullptr, silence_non_finite(s.slot_scratch), "input", slot + 1);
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

namespace {

// One piece of a period, at most chunk_frames long, written to `out` (`count` samples).
void render_chunk(RenderState &s, const ChainSnapshot &chain, size_t frames, float *out,
                  size_t count) noexcept {
    render_deck_block(*s.shared.deck_a, s.deck_a_block, frames);
    render_deck_block(*s.shared.deck_b, s.deck_b_block, frames);
    DeckState *decks[2] = {s.shared.deck_a.get(), s.shared.deck_b.get()};
    std::vector<float> *blocks[2] = {&s.deck_a_block, &s.deck_b_block};
    for (size_t d = 0; d < 2; ++d) {
        if (uint32_t bad = silence_non_finite(*blocks[d]))
            note_non_finite(s, s.deck_guards[d], deck_source(*decks[d], s.deck_guards[d]), bad,
                            "deck", 0, d == 0 ? 'A' : 'B');
    }

    s.input_bus.resize(frames * 2);
    zero(s.input_bus);
    s.slot_scratch.resize(frames * 2);
    render_input_slots(s, frames);

    s.shared.soundboard->mix_period(s.cart_bus, frames, &s.pad_report);
    // A pad buffer's count is taken once, the first time it plays.
    for (size_t i = 0; i < MAX_PADS; ++i)
        if (s.pad_report.non_finite[i] != 0 && s.pad_report.source[i] != s.pad_guards[i].source)
            note_non_finite(s, s.pad_guards[i], s.pad_report.source[i], s.pad_report.non_finite[i],
                            "pad", i + 1);

    s.program.resize(frames * 2);
    const bool silent = s.idle_shortcuts && all_positive_zero(s.deck_a_block) &&
                        all_positive_zero(s.deck_b_block) && all_positive_zero(s.input_bus) &&
                        all_positive_zero(s.cart_bus);
    if (!silent || !s.graph.mix_silence(s.program))
        s.graph.mix(s.deck_a_block, s.deck_b_block, s.input_bus, s.cart_bus, s.program);

    if (!run_chain(chain, s.program))
        s.shared.counters->master_chain_skips.fetch_add(1, std::memory_order_relaxed);

    push_pfl(s, frames);

    send_taps(s, frames);

    map_stereo_to_device(s.program.data(), frames, out, count, s.channels);
}

} // namespace

std::chrono::steady_clock::time_point steady_render_clock() noexcept {
    return std::chrono::steady_clock::now();
}

void master_render_callback(RenderState &s, float *buffer, size_t count) noexcept {
    RenderScope scope;
    const auto start = s.shared.clock();
    const uint64_t ch = std::max<uint64_t>(1, s.channels);
    const size_t frames = count / ch;
    // Every snapshot read below stays alive until this period ends.
    RenderReader::Period period(s.reader);

    const GainSettings &g = s.shared.mixer->render_gains();
    s.graph.set_targets(clamp_gain(g.master_gain, 0.0f, 1.5f),
                        clamp_gain(g.deck_a_gain, 0.0f, 1.5f),
                        clamp_gain(g.deck_b_gain, 0.0f, 1.5f));
    s.graph.set_crossfader(clamp_gain(g.crossfader, 0.0f, 1.0f));
    s.graph.set_curve(g.crossfader_curve != 0 ? 1 : 0);
    const ChainSnapshot &chain = *s.shared.master_chain->published.read();

    size_t done = 0;
    do {
        const size_t n = std::min(frames - done, s.chunk_frames);
        const bool last = done + n == frames;
        float *out = buffer + done * ch;
        // The last piece also owns a trailing partial frame.
        const size_t out_count = last ? count - done * ch : n * ch;
        render_chunk(s, chain, n, out, out_count);
        done += n;
    } while (done < frames);

    if (s.shared.mixer->render_monitor_muted())
        std::fill(buffer, buffer + count, 0.0f);

    const auto &snap = s.graph.snapshot();
    std::copy(snap.begin(), snap.end(), s.levels.begin());
    for (size_t slot = 0; slot < kInputSlots; ++slot) {
        const MeterStrip &l = s.slot_meters[2 * slot];
        const MeterStrip &r = s.slot_meters[2 * slot + 1];
        float *out = s.levels.data() + 18 + 6 * slot;
        out[0] = l.level_out();
        out[1] = r.level_out();
        out[2] = l.held_out();
        out[3] = r.held_out();
        out[4] = l.rms_out();
        out[5] = r.rms_out();
    }
    s.shared.mixer->store_meter_levels(s.levels);

    const auto elapsed = s.shared.clock() - start;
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
