// The render callback cuts silent work short (closed input slots, a mix of silent buses). Two
// render states built alike, one with the shortcuts and one without, take the same steps: every
// period's device samples, meter levels and cue frames must agree bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/render_callback.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "platform/float_ring.hpp"

namespace zorvi::test {
namespace {

using namespace zorvi::audio;

// Renders the same scripted show twice and compares the results bit by bit. A Side owns a complete
// set of render parts and a RenderState, and idle_shortcuts is the one setting in which the pair
// differs. A Case is a script run before each period, and a Shape gives the device layout. The
// test takes each shape with each case, applies the step to both sides, calls
// master_render_callback on both, then compares the output, the meters and the drained cue ring.
// Steps depend only on the side and the period number, so both sides get the same input.
constexpr uint32_t kRate = 48000;

// Interleaved stereo with the same value in both channels. The sign flips every 50 frames,
// starting at -level, so a full cycle takes 100 frames.
std::shared_ptr<const std::vector<float>> square_burst(size_t frames, float level) {
    auto samples = std::make_shared<std::vector<float>>(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        (*samples)[2 * f] = (*samples)[2 * f + 1] = (f / 50) % 2 ? level : -level;
    return samples;
}

// One engine's worth of render parts.
struct Side {
    // The parts must be in place before RenderState is built from shared. The chains are prepared
    // for two channels whatever the device has, so channels matters only to the RenderState.
    explicit Side(bool shortcuts, uint64_t channels, size_t chunk) {
        shared.mixer = std::make_shared<Mixer>();
        shared.mixer->set_monitor_muted(false);
        shared.deck_a = DeckState::create();
        shared.deck_b = DeckState::create();
        for (auto &slot : shared.inputs) {
            slot = MicChannel::create();
            std::lock_guard lock(slot->dsp->mutex);
            slot->dsp->chain.prepare(kRate, 2);
        }
        shared.soundboard = Soundboard::create();
        shared.pfl = PflState::create();
        shared.master_chain = std::make_shared<SharedDspChain>();
        {
            std::lock_guard lock(shared.master_chain->mutex);
            shared.master_chain->chain.prepare(kRate, 2);
        }
        shared.recorder_active = std::make_shared<std::atomic<bool>>(false);
        shared.broadcast_tap = std::make_shared<BroadcastTap>();
        shared.counters = std::make_shared<EngineCounters>();
        shared.log_queue = std::make_shared<AudioLogQueue>();
        state = std::make_unique<RenderState>(shared, kRate, channels, TapSender(), chunk);
        // Set before the first callback, so the two sides differ from period 0 on.
        state->idle_shortcuts = shortcuts;
    }

    // The frame count is read before the move, which leaves samples empty. Playing is switched on
    // last, once the track is installed.
    void play(DeckState &deck, std::shared_ptr<const std::vector<float>> samples) {
        LoadedTrack track;
        track.frames = samples->size() / 2;
        track.samples = std::move(samples);
        deck.install_track(std::move(track));
        deck.playing = true;
    }
    void add(SharedDspChain &chain, const char *kind) {
        std::lock_guard lock(chain.mutex);
        chain.chain.add_processor(registry.create(kind));
    }
    // Opens a capture slot with a ring of its own.
    void open_slot(size_t i) {
        MicChannel &slot = *shared.inputs[i];
        std::lock_guard lock(slot.consumer->mutex);
        // Room for one second of stereo. feed_slot pushes into this ring, so a slot has to be
        // opened before it is fed.
        slot.consumer->ring = std::make_shared<platform::FloatRing>(kRate * 2);
        *slot.active = true;
    }
    // The phase continues from fed, so successive calls join into one unbroken sine: the second
    // call of 480 frames starts at sin(0.05 * 480). A level of 0 still pushes frames, which
    // differs from pushing nothing.
    void feed_slot(size_t i, size_t frames, float level) {
        std::vector<float> tone(frames * 2);
        for (size_t f = 0; f < frames; ++f)
            tone[2 * f] = tone[2 * f + 1] = level * float(std::sin(0.05 * double(fed + f)));
        fed += frames;
        std::lock_guard lock(shared.inputs[i]->consumer->mutex);
        shared.inputs[i]->consumer->ring->push(tone.data(), tone.size());
    }
    void gains(float master, float a, float b, float x, uint8_t curve) {
        shared.mixer->edit([&](GainSettings &g) {
            g.master_gain = master;
            g.deck_a_gain = a;
            g.deck_b_gain = b;
            g.crossfader = x;
            g.crossfader_curve = curve;
        });
    }

    // The cue frames queued so far, taken out of the ring.
    std::vector<float> take_cue() {
        std::vector<float> cue;
        // There is no ring until replace_ring has been called, so cases without PFL compare empty
        // cues.
        if (!shared.pfl->ring)
            return cue;
        cue.resize(shared.pfl->ring->size());
        // Resized a second time to what pop really delivered, so no unfilled zeros are compared.
        cue.resize(shared.pfl->ring->pop(cue.data(), cue.size()));
        return cue;
    }

    DspRegistry registry = make_default_dsp_registry();
    RenderShared shared;
    // Declared after shared, so it is destroyed before the parts it was built from.
    std::unique_ptr<RenderState> state;
    uint64_t fed = 0;
};

// The same step is called for both sides in turn, so it must keep no changing state of its own;
// anything that varies belongs in Side.
struct Case {
    const char *name;
    uint64_t periods;
    std::function<void(Side &, uint64_t period)> step; // before each period
};

// memcmp is stricter than ==, as it tells 0.0 from -0.0, and it accepts NaNs with equal bits. The
// n == 0 test avoids handing memcmp the null pointer an empty vector may return.
bool same_bits(const float *a, const float *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(float)) == 0;
}

// -0.0 compares equal to 0.0 and so counts as silence.
bool any_sound(std::span<const float> v) {
    for (float x : v)
        if (x != 0.0f)
            return true;
    return false;
}

// At 480 frames and 48 kHz a period is 10 ms, so 400 periods last 4 s. At 1000 frames they last
// about 8.3 s.
const Case kCases[] = {
    // Past the meters' 300 ms window and 2 s hold, so every meter runs down to rest.
    {"idle", 400, [](Side &, uint64_t) {}},
    {"the master chain's tail rings after the deck ends", 400,
     [](Side &s, uint64_t p) {
         if (p == 0) {
             s.add(*s.shared.master_chain, "highpass");
             s.add(*s.shared.master_chain, "compressor");
             // The burst is 12000 frames, 25 periods of 480, which leaves 375 periods for the
             // filter and compressor to settle.
             s.play(*s.shared.deck_a, square_burst(kRate / 4, 0.9f));
         }
     }},
    {"a slot is opened, sounds through its chain, then closed", 400,
     [](Side &s, uint64_t p) {
         if (p == 0) {
             s.add(*s.shared.inputs[2]->dsp, "compressor");
             s.open_slot(2);
         }
         // Feeding stops in the same period that closes the slot. With 1000-frame periods the 480
         // frames fed are less than one period takes, so running short is covered as well.
         if (p < 60)
             s.feed_slot(2, 480, 0.7f);
         if (p == 60)
             *s.shared.inputs[2]->active = false;
     }},
    {"an open slot goes quiet beside closed ones", 300,
     [](Side &s, uint64_t p) {
         if (p == 0)
             s.open_slot(5);
         // Ten periods of sound, ten of zero samples, then nothing at all while the slot stays
         // open.
         if (p < 20)
             s.feed_slot(5, 480, p < 10 ? 0.5f : 0.0f);
     }},
    {"PFL on while a deck plays and stops", 300,
     [](Side &s, uint64_t p) {
         if (p == 0) {
             // Without a ring take_cue returns nothing for either side, and the cue comparison
             // would pass without comparing a sample.
             s.shared.pfl->replace_ring();
             s.play(*s.shared.deck_b, square_burst(kRate / 5, 0.4f));
         }
     }},
    {"the gains ramp while silent", 300,
     [](Side &s, uint64_t p) {
         // {period, master, deck A, deck B, crossfader, curve}. Each ramp longer than a period
         // starts in silence and a deck sounds in its middle, one gain at a time.
         struct Step {
             uint64_t at;
             float master, a, b, x;
             uint8_t curve;
         };
         static const Step steps[] = {
             {10, 0.5f, 1.0f, 1.0f, 0.5f, 1},
             {40, -0.0f, -0.0f, -0.0f, 1.0f, 1}, // the cosine law's negative weight at 1
             {100, 0.0f, 1.0f, 1.0f, 0.0f, 0},
             {120, 1.2f, 1.0f, 1.0f, 0.0f, 0},
             {150, 1.2f, 0.0f, 1.0f, 0.0f, 0},
             {170, 1.2f, 1.5f, 1.0f, 0.0f, 0},
             {200, 1.2f, 1.5f, 0.0f, 1.0f, 0},
             {220, 1.2f, 1.5f, 1.5f, 1.0f, 0},
         };
         for (const Step &g : steps)
             if (p == g.at)
                 s.gains(g.master, g.a, g.b, g.x, g.curve);
         // Each burst is 4800 frames, 10 periods of 480. The one started at 121 ends by 131,
         // before the next gain change at 150.
         if (p == 80 || p == 121 || p == 171)
             s.play(*s.shared.deck_a, square_burst(kRate / 10, 0.3f));
         if (p == 221)
             s.play(*s.shared.deck_b, square_burst(kRate / 10, 0.3f));
     }},
    {"a pad plays once", 300,
     [](Side &s, uint64_t p) {
         if (p == 5) {
             PadSlot &pad = s.shared.soundboard->slot(3);
             // 2000 frames end inside the fifth period of 480, but exactly on a boundary with
             // periods of 1000, so both kinds of ending are covered.
             pad.set_samples(square_burst(2000, 0.2f), 2000);
             pad.playing = true;
         }
     }},
};

// {device channels, period frames, render piece}: a stereo device, and a mono one whose long
// periods render in pieces.
struct Shape {
    uint64_t channels;
    size_t frames;
    size_t chunk;
};
// The mono shape renders 1000 frames as three pieces of 256 and one of 232.
const Shape kShapes[] = {{2, 480, kRenderChunkFrames}, {1, 1000, 256}};

TEST(RenderIdleTest, ShortcutsLeaveEverySampleMeterAndCueFrameAsTheFullRenderHas) {
    for (const Shape &shape : kShapes) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(shape.channels) + " ch");
            // Both sides are built anew for each case, so no filter tail or meter hold carries
            // over from the one before.
            Side fast(true, shape.channels, shape.chunk);
            Side full(false, shape.channels, shape.chunk);
            const size_t count = shape.frames * shape.channels;
            std::vector<float> out_fast(count), out_full(count);
            // Guards against a case that passes because both sides stayed silent; only the idle
            // case may end with this still false.
            bool sounded = false;
            for (uint64_t p = 0; p < c.periods; ++p) {
                c.step(fast, p);
                c.step(full, p);
                master_render_callback(*fast.state, out_fast.data(), count);
                master_render_callback(*full.state, out_full.data(), count);
                ASSERT_TRUE(same_bits(out_fast.data(), out_full.data(), count))
                    << "samples of period " << p;
                ASSERT_TRUE(same_bits(fast.state->levels.data(), full.state->levels.data(),
                                      kMeterLevelCount))
                    << "meters of period " << p;
                // These are the levels published through the mixer, checked apart from the ones
                // the render state keeps.
                const auto stored_fast = fast.shared.mixer->meter_levels();
                const auto stored_full = full.shared.mixer->meter_levels();
                ASSERT_TRUE(same_bits(stored_fast.data(), stored_full.data(), kMeterLevelCount));
                const std::vector<float> cue_fast = fast.take_cue(), cue_full = full.take_cue();
                // Sizes must match first, because the comparison below reads cue_fast.size()
                // values from both vectors.
                ASSERT_EQ(cue_fast.size(), cue_full.size()) << "cue of period " << p;
                ASSERT_TRUE(same_bits(cue_fast.data(), cue_full.data(), cue_fast.size()))
                    << "cue of period " << p;
                // Looking at the full render is enough, as the checks above have shown the other
                // side to be identical.
                sounded = sounded || any_sound(out_full) || any_sound(full.state->levels);
            }
            // Every case but the first has something to compare.
            EXPECT_EQ(sounded, &c != &kCases[0]);
        }
    }
}

} // namespace
} // namespace zorvi::test
