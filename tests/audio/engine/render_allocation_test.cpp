// Counts heap allocations and frees made inside the render callback. This executable replaces
// the global allocation functions; they count only while the calling thread is in the callback.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "../soundboard/pad_files.hpp"
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/engine/render_callback.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "studio/engine_rig.hpp"

// The replacements below pair operator new/delete with malloc/free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Pairs two global counters with replaced allocation functions so that the engine's render path
// can be tested for heap use. Each operator new and delete goes through counted_alloc or
// counted_free, which touch the counters only while in_render_callback() holds. The tests build an
// EngineRig, set up decks, pads or chain stages, zero the counters, then render periods with
// rig.advance while edits are made and check the totals. Three tests edit from a second thread,
// kept in step through two atomics: one counts edits, the other finished periods. The last test
// allocates on purpose, which shows that a zero in the others is a real result.
std::atomic<uint64_t> g_render_allocations{0};
std::atomic<uint64_t> g_render_frees{0};

// Deleting a null pointer releases nothing, so null is passed on to free but not counted.
void counted_free(void *p) noexcept {
    if (p && zorvi::audio::in_render_callback())
        g_render_frees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

// Returns null on failure and leaves the reaction to the caller: the throwing operators turn null
// into bad_alloc, the nothrow ones hand it on. The default align of 0 selects the malloc branch.
void *counted_alloc(std::size_t size, std::size_t align = 0) {
    if (zorvi::audio::in_render_callback())
        g_render_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operators would take for exhausted memory.
    // Asking for one byte gives a zero-size new the non-null pointer it must return.
    if (size == 0)
        size = 1;
    // malloc already aligns to max_align_t, so only stricter requests need aligned_alloc. Its size
    // is rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 =
    // 128. Memory from either branch can go to std::free, which lets all the deletes share
    // counted_free.
    void *p = align > alignof(std::max_align_t)
                  ? std::aligned_alloc(align, (size + align - 1) / align * align)
                  : std::malloc(size);
    return p;
}
} // namespace

void *operator new(std::size_t n) {
    if (void *p = counted_alloc(n))
        return p;
    // This form may not return null, because callers of a plain new don't test for it.
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    if (void *p = counted_alloc(n))
        return p;
    throw std::bad_alloc();
}
// Null goes straight back to the caller here. Throwing from a noexcept function would end the
// process.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return counted_alloc(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return counted_alloc(n);
}
// Chosen by the compiler for types aligned more strictly than plain new guarantees. Without this
// form their allocations would bypass the counter.
void *operator new(std::size_t n, std::align_val_t a) {
    if (void *p = counted_alloc(n, std::size_t(a)))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a) {
    if (void *p = counted_alloc(n, std::size_t(a)))
        return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_alloc(n, std::size_t(a));
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return counted_alloc(n, std::size_t(a));
}
// The delete forms differ only in the arguments the compiler supplies. Size and alignment are
// ignored, since free needs neither.
void operator delete(void *p) noexcept {
    counted_free(p);
}
void operator delete[](void *p) noexcept {
    counted_free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    counted_free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    counted_free(p);
}
// Reached when a constructor throws inside a new (std::nothrow) expression; ordinary delete
// expressions don't call it.
void operator delete(void *p, const std::nothrow_t &) noexcept {
    counted_free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    counted_free(p);
}
// Matches the align_val_t forms of new. It can use the same free because aligned_alloc memory is
// released that way too.
void operator delete(void *p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
    counted_free(p);
}

namespace zorvi::test {
namespace {

// A stage with one parameter that scales the block; it counts the blocks it processed and
// notes the gain it last ran with. Clones share the tallies.
class CountingGain : public audio::DspProcessor {
public:
    // Atomic, so a test can read the totals without taking the chain's mutex, and held by
    // shared_ptr, so they outlive whichever copy of the stage wrote them.
    struct Tally {
        std::atomic<uint64_t> blocks{0};
        std::atomic<float> gain_seen{0.0f};
    };
    explicit CountingGain(std::shared_ptr<Tally> tally) : tally_(std::move(tally)) {}
    std::string name() const override { return "counting_gain"; }
    void prepare(uint32_t, uint8_t) override {}
    // Counts once per call, not once per period: a period rendered in three pieces adds three. The
    // gain is stored after the loop, so gain_seen names a value that has been applied to a whole
    // block.
    void process(std::span<float> samples) noexcept override {
        for (float &v : samples)
            v *= gain_;
        tally_->blocks.fetch_add(1, std::memory_order_relaxed);
        tally_->gain_seen.store(gain_, std::memory_order_relaxed);
    }
    void reset() override {}
    // Changes this instance only. A clone made earlier keeps its old gain, and an unknown name
    // fails without touching anything.
    Result<void> set_param(const std::string &name, float value) override {
        if (name != "gain")
            return fail("Unknown parameter: " + name);
        gain_ = value;
        return {};
    }
    std::optional<float> get_param(const std::string &name) const override {
        return name == "gain" ? std::optional<float>(gain_) : std::nullopt;
    }
    std::vector<std::pair<std::string, float>> params() const override { return {{"gain", gain_}}; }
    // The copy constructor carries over gain_ as well as the tally pointer, so a clone starts from
    // the latest edit made to its source.
    std::unique_ptr<audio::DspProcessor> clone() const override {
        return std::make_unique<CountingGain>(*this);
    }

private:
    std::shared_ptr<Tally> tally_;
    // A plain float, so one instance must not be edited while it is processing a block.
    float gain_ = 1.0f;
};

// Returns the tally because the stage itself moves into the chain. The first test later edits it
// as processor(0), which relies on the chain being empty before this call.
std::shared_ptr<CountingGain::Tally> add_counting_gain(studio::AudioEngine &e) {
    auto tally = std::make_shared<CountingGain::Tally>();
    std::lock_guard lock(e.master_chain->mutex);
    e.master_chain->chain.add_processor(std::make_unique<CountingGain>(tally));
    return tally;
}

// The sender moves into the tap and the test keeps only the receiving end, which it uses to count
// blocks.
void start_broadcast_tap(studio::AudioEngine &e, audio::TapSender tx) {
    e.broadcast->tap()->attach(std::move(tx));
}

TEST(RenderAllocationTest, NothingAllocatedOrFreedWhileTheCommandsChangeEveryPeriod) {
    // The tone below is 2000 * 480 + 48000 = 1008000 frames long, which leaves 48000 to spare when
    // a deck takes 480 a period.
    constexpr uint64_t kPeriods = 2000;
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    // Longer than the test, so both decks play throughout.
    auto tone = make_track(kPeriods * 480 + 48000,
                           [](size_t f, float &l, float &r) { l = r = (f % 100) / 400.0f; });
    install_track(*e.decks->a(), tone);
    install_track(*e.decks->b(), tone);
    auto pad_sound = [](size_t frames, float v) {
        return make_track(frames, [v](size_t, float &l, float &r) { l = r = v; });
    };
    // Lengths run from 1000 frames for pad 0 to 1555 for pad 15, so the loops wrap at different
    // places instead of all in the same period.
    for (size_t i = 0; i < 16; ++i) {
        audio::PadSlot &pad = e.soundboard->slot(i);
        pad.set_samples(pad_sound(1000 + 37 * i, 0.01f), 1000 + 37 * i);
        pad.looping = true;
        pad.playing = true;
    }
    auto tally = add_counting_gain(e);
    auto [tx, rx] = audio::tap_channel(16);
    start_broadcast_tap(e, std::move(tx));

    // From the very first period on: the work blocks, pools and copies are made beforehand.
    g_render_allocations = 0;
    g_render_frees = 0;
    // The handshake between the threads: the test waits for edits to grow before it renders, and
    // the command thread runs until periods_done reaches kPeriods.
    std::atomic<uint64_t> periods_done{0};
    std::atomic<uint64_t> edits{0};
    std::atomic<float> last_gain{1.0f};
    // Captures the locals by reference, so the thread must be joined before they go out of scope.
    std::thread commands([&] {
        for (uint64_t i = 0; periods_done.load() < kPeriods; ++i) {
            // Steps from 0.5 to 0.99 and starts over every 50 edits; i = 25 gives 0.75.
            const float gain = 0.5f + float(i % 50) / 100.0f;
            {
                // The inner scope drops the chain's mutex before the gain and pad edits, which
                // keeps the time it is held short.
                std::lock_guard lock(e.master_chain->mutex);
                EXPECT_TRUE(e.master_chain->chain.processor(0).set_param("gain", gain));
            }
            last_gain = gain;
            // The first gain steps from 1.0 down to 0.7, the fourth argument from 0 to 1.0, and
            // the last alternates between 0 and 1. Cycles of 7, 11 and 2 share no factor, so a
            // combination returns only after 154 edits.
            set_gains(e, 1.0f - float(i % 7) / 20.0f, 1.0f, 0.9f, float(i % 11) / 10.0f,
                      uint8_t(i % 2));
            // A new buffer for one pad each time: the old one must die off the audio thread.
            audio::PadSlot &pad = e.soundboard->slot(i % 16);
            // Between 900 and 1199 frames, so the pad's length changes together with its samples.
            const uint64_t frames = 900 + i % 300;
            pad.set_samples(pad_sound(frames, 0.005f + float(i % 3) / 1000.0f), frames);
            // Counted last, so a higher count tells the test that a whole turn of edits has
            // finished.
            edits.fetch_add(1);
        }
    });
    uint64_t received = 0;
    for (uint64_t p = 0; p < kPeriods; ++p) {
        // At least one edit of everything lands between any two periods.
        const uint64_t seen = edits.load();
        // hang bound: the command thread's next edit, microseconds apart.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (edits.load() == seen && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        // The wait also ends on the time bound, so the count is checked again. ADD_FAILURE and
        // break are used because an ASSERT would return with the thread still joinable, and
        // destroying a joinable std::thread terminates the process.
        if (edits.load() == seen) {
            ADD_FAILURE() << "the command thread stalled before period " << p;
            break;
        }
        rig.advance(1);
        periods_done = p + 1;
        // Emptied after each period, so blocks don't pile up in a channel created with 16 and the
        // total can be compared with kPeriods.
        while (rx.try_recv())
            ++received;
    }
    // Needed after the early break: periods_done would otherwise stay below kPeriods, the command
    // thread would go on looping and join would never return.
    periods_done = kPeriods;
    commands.join();

    EXPECT_EQ(g_render_allocations.load(), 0u);
    EXPECT_EQ(g_render_frees.load(), 0u);
    // No period went out without the master chain, and the last edit reached it.
    EXPECT_EQ(tally->blocks.load(), kPeriods);
    EXPECT_EQ(e.counters->master_chain_skips.load(), 0u);
    // The thread may have made its last edits after the final period of the loop, so one more is
    // rendered to pick them up. It comes after the checks on the block count, which it would raise
    // by one.
    rig.advance(1);
    // Exact comparison works because the same float went to set_param and to last_gain, and no
    // arithmetic is done on it in between.
    EXPECT_EQ(tally->gain_seen.load(), last_gain.load());
    // The block of the extra period is not in this count, since rx is not drained again.
    EXPECT_EQ(received, kPeriods);
    EXPECT_TRUE(e.decks->a()->playing.load());
    EXPECT_GT(e.mixer->meter_levels()[4], 0.0f);
    // Everything replaced is freed once no period can see it any more.
    EXPECT_TRUE(wait_until(
        [] {
            // Each poll reclaims first and then looks at what is left, so the wait itself drives
            // the freeing, here on the test's side and outside the callback.
            audio::RetireDomain::global().reclaim();
            return audio::RetireDomain::global().pending() == 0;
        },
        // hang bound: the next periods free what was retired.
        std::chrono::seconds(60)));
}

// The edits come from a second thread here and the order of the stages changes as well, so a
// stage's position doesn't tell its kind.
TEST(RenderAllocationTest, AllEightKindsRunAndTakeEditsWithoutAllocating) {
    constexpr uint64_t kPeriods = 1000;
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    // The left channel flips between -0.9 and 0.9 every 40 frames. The right is silent for the
    // first 240 of each 480 frames and then copies the left: frame 0 gives -0.9 and 0, frame 280
    // gives 0.9 on both, as 280 / 40 = 7 is odd.
    install_track(
        *e.decks->a(), make_track(kPeriods * 480 + 48000, [](size_t f, float &l, float &r) {
            l = (f / 40) % 2 ? 0.9f : -0.9f; // a loud square: the compressor and limiter work
            r = f % 480 < 240 ? 0.0f : l;    // and silent stretches for the gate
        }));
    // Each kind with a parameter the command thread alternates between two accepted values.
    const std::pair<const char *, const char *> kinds[] = {
        {"highpass", "freq"},         {"lowpass", "freq"},         {"equalizer", "band2_gain"},
        {"graphic_eq", "band0_gain"}, {"compressor", "threshold"}, {"limiter", "ceiling"},
        {"noise_gate", "threshold"},  {"stereo_enhancer", "width"}};
    // Matched to kinds by index, so both tables must be kept in the same order.
    const std::pair<float, float> values[] = {{80, 120},  {18000, 12000}, {6, -6},    {3, -3},
                                              {-30, -24}, {-6, -3},       {-50, -40}, {0.5f, 2}};
    {
        // The scope ends before the first rig.advance, so the period is not rendered with the
        // chain's mutex held by the test.
        std::lock_guard lock(e.master_chain->mutex);
        for (auto [id, param] : kinds)
            e.master_chain->chain.add_processor(e.dsp_registry->create(id));
        ASSERT_EQ(e.master_chain->chain.size(), 8u);
    }
    // One period is rendered before the counters are zeroed, so whatever the new chain needs the
    // first time is left out of the result.
    rig.advance(1);
    g_render_allocations = 0;
    g_render_frees = 0;
    std::atomic<uint64_t> periods_done{0};
    std::atomic<uint64_t> edits{0};
    std::thread commands([&] {
        for (uint64_t i = 0; periods_done.load() < kPeriods; ++i) {
            {
                std::lock_guard lock(e.master_chain->mutex);
                audio::DSPChain &chain = e.master_chain->chain;
                for (size_t p = 0; p < chain.size(); ++p) {
                    // Moves change which stage sits at p, so its kind is looked up by name on each
                    // turn. The string may allocate, but on this thread and outside the callback,
                    // where it isn't counted.
                    const std::string name = std::as_const(chain).processor(p).name();
                    for (size_t k = 0; k < 8; ++k) {
                        if (name == kinds[k].first) {
                            // Odd turns set the first value and even turns the second, so each
                            // turn is a real change from the one before.
                            const float v = i % 2 ? values[k].first : values[k].second;
                            EXPECT_TRUE(chain.set_param(p, kinds[k].second, v));
                        }
                    }
                }
                // Now and then the order changes too: the running stages are kept.
                if (i % 10 == 0) {
                    // At i = 10 this moves stage 2 to position 1, at i = 30 stage 6 to position 3.
                    // At i = 0 source and target are both 0, and that move has to succeed too.
                    EXPECT_TRUE(chain.move_processor(i % 8, (i / 8) % 8));
                }
            }
            edits.fetch_add(1);
        }
    });
    for (uint64_t p = 0; p < kPeriods; ++p) {
        const uint64_t seen = edits.load();
        // hang bound: the command thread's next edit, microseconds apart.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (edits.load() == seen && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        rig.advance(1);
        periods_done = p + 1;
    }
    periods_done = kPeriods;
    commands.join();
    EXPECT_EQ(g_render_allocations.load(), 0u);
    EXPECT_EQ(g_render_frees.load(), 0u);
    EXPECT_EQ(e.counters->master_chain_skips.load(), 0u);
    // NaN or infinity in a stage's output could reach the meters, so each level must be finite.
    for (float level : e.mixer->meter_levels())
        EXPECT_TRUE(std::isfinite(level));
}

TEST(RenderAllocationTest, NothingAllocatedOrFreedWhileCartPadsLoadUpdateAndUnload) {
    constexpr uint64_t kPeriods = 300;
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    audio::Soundboard &wall = *e.soundboard;
    const auto file = rig.dir.path() / "pad.wav";
    // The pads all load from this one path, so the file has to exist before the first
    // load_pad_audio.
    write_pad_wav(file, 1234);
    // The id depends only on the index, so a second call with the same index names the same pad.
    // That is how the loader thread finds the pads loaded during setup.
    auto pad = [&](size_t i) {
        records::DbCartPad p;
        p.id = "p" + std::to_string(i);
        p.bank_id = "b";
        p.file_path = file.string();
        p.is_loop = true;
        p.gain = 1.0;
        return p;
    };
    // All the pads are loaded and started before counting begins, so the loader thread works on a
    // full wall and its reload has to use the slot it has just emptied.
    for (size_t i = 0; i < audio::MAX_PADS; ++i) {
        ASSERT_TRUE(wall.load_pad_audio(pad(i)));
        wall.trigger_pad(pad(i).id);
    }
    rig.advance(1);
    g_render_allocations = 0;
    g_render_frees = 0;
    std::atomic<uint64_t> periods_done{0};
    std::atomic<uint64_t> edits{0};
    std::thread loader([&] {
        for (uint64_t i = 0; periods_done.load() < kPeriods; ++i) {
            const auto p = pad(i % audio::MAX_PADS);
            // The turns rotate: i = 0 unloads and reloads p0, i = 1 replaces p1 while it may be
            // sounding, i = 2 stops p2.
            switch (i % 3) {
            case 0: // unload, then load into the freed slot
                wall.unload_pad(p.id);
                EXPECT_TRUE(wall.load_pad_audio(p));
                break;
            case 1: // replace in place
                EXPECT_TRUE(wall.load_pad_audio(p));
                break;
            default:
                wall.stop_pad(p.id);
                break;
            }
            // Runs after each case, so a stopped or freshly loaded pad is started again and later
            // periods still have sound to render.
            wall.trigger_pad(p.id);
            edits.fetch_add(1);
        }
    });
    for (uint64_t p = 0; p < kPeriods; ++p) {
        const uint64_t seen = edits.load();
        // hang bound: the loader's next edit, microseconds apart.
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (edits.load() == seen && std::chrono::steady_clock::now() < bound)
            std::this_thread::yield();
        rig.advance(1);
        periods_done = p + 1;
    }
    periods_done = kPeriods;
    loader.join();
    EXPECT_EQ(g_render_allocations.load(), 0u);
    EXPECT_EQ(g_render_frees.load(), 0u);
    EXPECT_GT(e.mixer->meter_levels()[4], 0.0f);
    // Checked after the join, when no new buffers are being replaced and the pending count can run
    // down to zero.
    EXPECT_TRUE(wait_until(
        [] {
            audio::RetireDomain::global().reclaim();
            return audio::RetireDomain::global().pending() == 0;
        },
        // hang bound: the next periods free what was retired.
        std::chrono::seconds(60)));
}

TEST(RenderAllocationTest, LongDevicePeriodsRenderInPiecesWithoutAllocating) {
    // 3000 frames: two full pieces of 1024 and one of 952.
    EngineRig rig(R"([{"name": "out", "default": true, "period_frames": 3000}])");
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    // Unity gains with the crossfader fully on deck A let the track through unchanged, which the
    // sample-by-sample comparison below depends on.
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    // Rises from 0 to 0.4995 over 1000 frames and repeats, with the right channel negated. A
    // skipped or repeated frame, or swapped channels, would show up as a wrong value.
    auto ramp = make_track(
        48000, [](size_t f, float &l, float &r) { l = float(f % 1000) / 2000.0f, r = -l; });
    install_track(*e.decks->a(), ramp);
    auto tally = add_counting_gain(e);
    // Nothing drains rx while the four periods render, so their 12 blocks must all fit in the
    // channel.
    auto [tx, rx] = audio::tap_channel(16);
    start_broadcast_tap(e, std::move(tx));
    g_render_allocations = 0;
    g_render_frees = 0;
    rig.advance(4);
    EXPECT_EQ(g_render_allocations.load(), 0u);
    EXPECT_EQ(g_render_frees.load(), 0u);
    // Four periods of three pieces each make 12 calls to process.
    EXPECT_EQ(tally->blocks.load(), 4u * 3u);
    EXPECT_EQ(e.decks->a()->position.load(), 12000u);
    // The pieces join without a gap or a repeat, and each goes to the tap.
    auto wav = rig.read_capture("out");
    // Must pass before the loop: it keeps i below 24000 values, well inside the 96000 the track
    // holds.
    ASSERT_EQ(wav.frames(), 12000u);
    // Equality is exact because multiplying by 1.0, in the mixer and in CountingGain, leaves a
    // float's bits alone.
    for (size_t i = 0; i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], (*ramp)[i]) << i;
    size_t tapped = 0;
    // Blocks hold interleaved stereo, so half the sample count is the number of frames.
    while (auto block = rx.try_recv())
        tapped += (*block)->samples.size() / 2;
    EXPECT_EQ(tapped, 12000u);
}

// Edits are made on the test's own thread between periods, so each run applies the same values at
// the same periods.
TEST(RenderAllocationTest, TheEightProcessorKindsRunAndTakeEditsWithoutAllocating) {
    constexpr uint64_t kPeriods = 1000;
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    auto tone = make_track(kPeriods * 480 + 48000, [](size_t f, float &l, float &r) {
        l = float(f % 100) / 100.0f - 0.5f;
        r = -l * 0.5f;
    });
    install_track(*e.decks->a(), tone);
    // One edit a period, each kind in turn, among values it accepts.
    struct Edit {
        const char *name;
        // The stage gets a on its even rounds and b on its odd ones.
        float a, b;
    };
    // Rows are matched to stages by position alone, so their order must follow the registry's
    // factories. The names can't tell them apart, as freq and threshold each occur twice.
    const Edit edits[] = {{"freq", 80, 120},       {"freq", 18000, 12000},  {"band2_gain", 6, -6},
                          {"band0_gain", 3, -3},   {"threshold", -24, -12}, {"ceiling", -6, -3},
                          {"threshold", -50, -40}, {"width", 0.5f, 2}};
    {
        std::lock_guard lock(e.master_chain->mutex);
        for (const auto &kind : e.dsp_registry->factories())
            e.master_chain->chain.add_processor(e.dsp_registry->create(kind.id));
        // Stops here if the registry grows or shrinks, since p % std::size(edits) is used below as
        // an index into both the table and the chain.
        ASSERT_EQ(e.master_chain->chain.size(), std::size(edits));
    }
    rig.advance(1);
    g_render_allocations = 0;
    g_render_frees = 0;
    for (uint64_t p = 0; p < kPeriods; ++p) {
        {
            std::lock_guard lock(e.master_chain->mutex);
            const Edit &edit = edits[p % std::size(edits)];
            // p = 1 sets stage 1 to 18000; p = 9 comes back to it with 9 / 8 = 1, an odd round,
            // and sets 12000.
            EXPECT_TRUE(e.master_chain->chain.processor(p % std::size(edits))
                            .set_param(edit.name, (p / std::size(edits)) % 2 ? edit.b : edit.a));
        }
        rig.advance(1);
    }
    EXPECT_EQ(g_render_allocations.load(), 0u);
    EXPECT_EQ(g_render_frees.load(), 0u);
    EXPECT_EQ(e.counters->master_chain_skips.load(), 0u);
    const auto wav = rig.read_capture("zorvi-virtual-out");
    float peak = 0.0f;
    for (float v : wav.samples) {
        // Has to come before the peak is updated: std::max(peak, NaN) keeps peak, so a NaN would
        // go unnoticed.
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.05f); // the chain shaped the tone, it did not silence it
}

TEST(RenderAllocationTest, HookSeesAllocationsAndFreesInsideTheCallback) {
    // A processor that allocates proves the hook counts callback allocations.
    struct Allocating : audio::DspProcessor {
        std::string name() const override { return "allocating"; }
        void prepare(uint32_t, uint8_t) override {}
        void process(std::span<float>) noexcept override {
            // The nothrow form keeps bad_alloc from escaping a noexcept function. One new and one
            // delete per block are what the totals below count on.
            auto *p = new (std::nothrow) int(1);
            delete p;
        }
        void reset() override {}
        Result<void> set_param(const std::string &, float) override { return {}; }
        std::optional<float> get_param(const std::string &) const override { return std::nullopt; }
        std::vector<std::pair<std::string, float>> params() const override { return {}; }
        std::unique_ptr<audio::DspProcessor> clone() const override {
            return std::make_unique<Allocating>(*this);
        }
    };
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    {
        std::lock_guard lock(rig.engine->master_chain->mutex);
        rig.engine->master_chain->chain.add_processor(std::make_unique<Allocating>());
    }
    // The pair made in this period is wiped by the reset that follows; counted in, the totals
    // would be 6.
    rig.advance(1);
    g_render_allocations = 0;
    g_render_frees = 0;
    rig.advance(5);
    // Five periods of one block each give five allocations and five frees.
    EXPECT_EQ(g_render_allocations.load(), 5u);
    EXPECT_EQ(g_render_frees.load(), 5u);
}

} // namespace
} // namespace zorvi::test
