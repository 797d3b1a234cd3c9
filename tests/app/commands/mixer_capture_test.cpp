// The mixer commands measured where the listener hears them: the virtual device's capture,
// on a clock the test steps, so a busy machine cannot move a window.
#include "app/dispatch.hpp"
#include "audio/engine/decks.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace zorvi::app {
namespace {

// Accepts each event and throws it away, so commands that emit have a handle to report to and
// never fail for want of one.
struct Quiet : audio::AppHandle {
    Result<void> emit(std::string_view, std::string) override { return {}; }
};

// Joins a stepped engine to the dispatcher. A test sends commands through call(), puts sound on a
// deck, then steps the clock and reads the capture back.
struct MixerCaptureRig {
    test::EngineRig rig;
    CommandContext ctx;

    MixerCaptureRig() {
        ctx.engine = rig.engine;
        // Runs posted work at once on the calling thread, so a command that posts and waits cannot
        // block on a loop the test does not run.
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        studio::attach_app_handle(*rig.engine, std::make_shared<Quiet>());
    }
    // Sends one command and requires a successful answer with the body "null". The ASSERT checks
    // return from this helper only; the calling test goes on after a failure here.
    void call(const std::string &name, std::string_view args_json) {
        auto args = records::json::parse_json_value(args_json);
        ASSERT_TRUE(args) << args_json;
        bool ok = false;
        std::string body;
        // The responder writes to locals of this call by reference, so the answer has to arrive
        // before call() returns. If none has come by then, ok is still false and the check below
        // fails.
        Invocation inv{name, Payload(std::move(*args)), Responder(name, [&](Answer a) {
                           ok = a.ok;
                           body = a.body;
                       })};
        ASSERT_TRUE(dispatch_command(ctx, inv)) << name;
        ASSERT_TRUE(ok) << name << " " << args_json << ": " << body;
        EXPECT_EQ(body, "null") << name;
    }
    // A 1 kHz sine of amplitude 0.5 (RMS -9.03 dB) on one deck, playing.
    void tone_on(audio::DeckState &deck) {
        // Four seconds of tone outlast the 1.2 seconds that level_db() steps, so the measured
        // window never reaches the end of the track.
        test::install_track(deck, test::make_track(48000 * 4, [](size_t f, float &l, float &r) {
                                l = r = 0.5f * static_cast<float>(
                                                   std::sin(2.0 * std::numbers::pi * 1000.0 *
                                                            static_cast<double>(f) / 48000.0));
                            }));
    }
    // RMS in dB of one second of capture after the gains have settled.
    double level_db() {
        // A step yields 480 frames, 10 ms at 48 kHz, so 120 steps give 57600 frames. The window
        // skips the first 10 steps and takes the next 48000 frames, that is samples 9600 to 105600
        // of the 115200 interleaved ones.
        rig.advance(120);
        auto wav = rig.read_capture("zorvi-virtual-out");
        const size_t from = 10 * 480 * 2, to = from + 48000 * 2;
        EXPECT_GE(wav.samples.size(), to);
        // EXPECT_GE records a failure but does not stop, so this return keeps the sum from reading
        // past a short capture.
        if (wav.samples.size() < to)
            return 0.0;
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += double(wav.samples[i]) * double(wav.samples[i]);
        // The mean square covers both channels together. One second holds 1000 whole periods of
        // the tone, so the starting phase does not shift the result.
        return 10.0 * std::log10(sum / double(to - from));
    }
};

// Each case sets the crossfader, sends its commands, plays the tone on one deck and compares the
// captured level with the tone's own. Halving a gain gives 20*log10(0.5) = -6.02 dB; an
// equal-power centre gives 20*log10(sqrt(0.5)) = -3.01 dB.
TEST(MixerCapture, CommandsSetTheLevelHeardOnTheCapture) {
    const double reference = 20.0 * std::log10(0.5 / std::sqrt(2.0)); // the tone alone
    struct Case {
        const char *name;
        bool tone_on_b;
        const char *crossfader; // set first
        std::vector<std::pair<const char *, const char *>> commands;
        double relative_db;
    };
    // The two "deck a" cases belong together: a lower-case "a" must leave deck A at full level and
    // halve deck B, which is heard with the crossfader at 1.
    const Case cases[] = {
        {"untouched", false, R"({"position":0,"curve":1})", {}, 0.0},
        {"deck A at half",
         false,
         R"({"position":0,"curve":1})",
         {{"set_deck_volume", R"({"deck":"A","value":0.5})"}},
         -6.02},
        {"deck a leaves A alone",
         false,
         R"({"position":0,"curve":1})",
         {{"set_deck_volume", R"({"deck":"a","value":0.5})"}},
         0.0},
        {"deck a halves B",
         true,
         R"({"position":1,"curve":1})",
         {{"set_deck_volume", R"({"deck":"a","value":0.5})"}},
         -6.02},
        {"master at half",
         false,
         R"({"position":0,"curve":1})",
         {{"set_master_volume", R"({"value":0.5})"}},
         -6.02},
        {"master 1.7 is 1.0",
         false,
         R"({"position":0,"curve":1})",
         {{"set_master_volume", R"({"value":1.7})"}},
         0.0},
        {"centre, equal power", false, R"({"position":0.5,"curve":1})", {}, -3.01},
        {"centre, curve 2 is equal power", false, R"({"position":0.5,"curve":2})", {}, -3.01},
        {"centre, linear", false, R"({"position":0.5,"curve":0})", {}, -6.02},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps volumes and crossfader settings from carrying over into
        // the next one.
        MixerCaptureRig r;
        ASSERT_TRUE(r.rig.engine) << r.rig.error;
        r.call("set_mon_enabled", R"({"enabled":true})");
        r.call("set_crossfader", c.crossfader);
        for (const auto &[name, args] : c.commands)
            r.call(name, args);
        r.tone_on(c.tone_on_b ? *r.rig.engine->decks->b() : *r.rig.engine->decks->a());
        EXPECT_NEAR(r.level_db() - reference, c.relative_db, 0.01);
    }
}

// Samples of a 16-bit file as sox gives them raw.
std::vector<int16_t> s16_samples(const std::filesystem::path &file) {
    auto raw = file.string() + ".raw";
    auto r = test::run_process({"sox", file.string(), "-t", "s16", raw});
    EXPECT_TRUE(r.ok()) << r.err;
    std::string bytes = test::read_file(raw);
    // Two bytes make one sample, and the raw file has no header to skip. The memcpy takes the
    // bytes in the machine's own order, which is how sox writes raw s16 by default.
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Halving the sample index gives the frame whichever channel sounds first: index 7 is the right
// sample of frame 3. If all samples are zero the result is the frame count, which then fails the
// length checks of the caller.
size_t first_nonzero_frame(const std::vector<float> &interleaved) {
    for (size_t i = 0; i < interleaved.size(); ++i)
        if (interleaved[i] != 0.0f)
            return i / 2;
    return interleaved.size() / 2;
}

// Exact equality needs unity gain all the way, hence the crossfader fully on deck A before the
// load. The channels carry different tones, so swapped channels would not match.
TEST(MixerCapture, ALoadedFileAtTheEngineRateReachesTheCaptureBitForBit) {
    MixerCaptureRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    auto file = r.rig.dir.path() / "t48s.wav";
    auto made = test::run_process({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.string(),
                                   "synth", "3", "sine", "440", "sine", "660", "vol", "0.5"});
    ASSERT_TRUE(made.ok()) << made.err;
    r.call("set_mon_enabled", R"({"enabled":true})");
    r.call("set_crossfader", R"({"position":0,"curve":1})");
    r.call("load_track", R"({"deck":"A","path":")" + file.string() + R"(","autoPlay":true})");
    // hang bound: one short decode on a slow, busy machine.
    ASSERT_TRUE(test::wait_until([&] { return r.rig.engine->decks->a()->playing.load(); },
                                 std::chrono::seconds(60)));
    // 310 steps give 148800 frames, more than the 144000 of the three-second file, which leaves
    // room for silence ahead of the first sounding frame.
    r.rig.advance(310);
    auto wav = r.rig.read_capture("zorvi-virtual-out");
    auto pcm = s16_samples(file);
    std::vector<float> expected(pcm.size());
    // Dividing by 32768, a power of two, is exact for a 16-bit value in a float, so the comparison
    // below needs no tolerance.
    for (size_t i = 0; i < pcm.size(); ++i)
        expected[i] = static_cast<float>(pcm[i]) / 32768.0f;
    // The capture and the file are lined up at their first non-zero frames, because the capture
    // may begin with silence and a sine itself starts at zero.
    const size_t at_cap = first_nonzero_frame(wav.samples);
    const size_t at_file = first_nonzero_frame(expected);
    const size_t frames = 143000;
    ASSERT_GE(wav.frames(), at_cap + frames);
    ASSERT_GE(expected.size() / 2, at_file + frames);
    for (size_t i = 0; i < frames * 2; ++i)
        ASSERT_EQ(wav.samples[at_cap * 2 + i], expected[at_file * 2 + i]) << "sample " << i;
}

TEST(MixerCapture, AMonoFileAtAnotherRateIsResampledToBothChannels) {
    MixerCaptureRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    auto file = r.rig.dir.path() / "t44m.wav";
    auto made = test::run_process({"sox", "-n", "-r", "44100", "-c", "1", "-b", "16", file.string(),
                                   "synth", "3", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(made.ok()) << made.err;
    r.call("set_mon_enabled", R"({"enabled":true})");
    r.call("set_crossfader", R"({"position":0,"curve":1})");
    r.call("load_track", R"({"deck":"A","path":")" + file.string() + R"(","autoPlay":true})");
    // hang bound: one short decode on a slow, busy machine.
    ASSERT_TRUE(test::wait_until([&] { return r.rig.engine->decks->a()->playing.load(); },
                                 std::chrono::seconds(60)));
    // Three seconds at 44100 Hz are 132300 frames; times 48000/44100 that makes 144000 at the
    // engine rate. Played without resampling, the tone would come out near 1088 Hz and miss the
    // frequency check below.
    EXPECT_NEAR(double(r.rig.engine->decks->a()->length.load()), 144000.0, 1.0);
    r.rig.advance(200);
    auto wav = r.rig.read_capture("zorvi-virtual-out");
    ASSERT_GE(wav.frames(), 96000u);
    double sum = 0.0;
    int crossings = 0;
    for (size_t f = 48000; f < 96000; ++f) { // one whole second inside the tone
        const float left = wav.samples[2 * f], right = wav.samples[2 * f + 1];
        ASSERT_EQ(left, right) << "frame " << f;
        sum += double(left) * double(left);
        // Counts sign changes against the previous left sample. A sine changes sign twice per
        // period, so about 2000 changes in this one second mean 1000 Hz. Starting at frame 48000
        // also keeps f - 1 in range.
        crossings += (wav.samples[2 * (f - 1)] < 0.0f) != (left < 0.0f) ? 1 : 0;
    }
    EXPECT_NEAR(10.0 * std::log10(sum / 48000.0), -9.03, 0.05);
    EXPECT_NEAR(crossings / 2.0, 1000.0, 5.0); // Hz
}

// The second load is accepted with "null" like a good one and its failure shows up in the log, so
// the test waits for that record before it steps on and measures.
TEST(MixerCapture, AFailedLoadLeavesThePlayingToneOnAir) {
    MixerCaptureRig r;
    ASSERT_TRUE(r.rig.engine) << r.rig.error;
    auto tone = r.rig.dir.path() / "tone.wav";
    auto made = test::run_process({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(),
                                   "synth", "5", "sine", "1000", "vol", "0.5"});
    ASSERT_TRUE(made.ok()) << made.err;
    auto junk = r.rig.dir.path() / "junk.mp3";
    std::ofstream(junk) << "not audio at all";
    r.call("set_mon_enabled", R"({"enabled":true})");
    r.call("set_crossfader", R"({"position":0,"curve":1})");
    r.call("load_track", R"({"deck":"A","path":")" + tone.string() + R"(","autoPlay":true})");
    // hang bound: one short decode on a slow, busy machine.
    ASSERT_TRUE(test::wait_until([&] { return r.rig.engine->decks->a()->playing.load(); },
                                 std::chrono::seconds(60)));
    r.rig.advance(50);
    // Opened after the good load and before the bad one, so it is in place when the failure is
    // logged.
    log::CaptureSink sink;
    r.call("load_track", R"({"deck":"A","path":")" + junk.string() + R"("})");
    auto failed = [&] {
        for (const auto &rec : sink.records())
            if (rec.message.rfind("[engine] Load failed (Deck A): Unsupported format", 0) == 0)
                return true;
        return false;
    };
    // hang bound: a refused decode on a slow, busy machine.
    ASSERT_TRUE(test::wait_until(failed, std::chrono::seconds(60)));
    r.rig.advance(150);
    auto wav = r.rig.read_capture("zorvi-virtual-out");
    // 50 steps before the bad load and 150 after make exactly 200 blocks: the real time spent
    // waiting for the log adds no audio. The window below starts at block 100, half a second after
    // the failure.
    ASSERT_EQ(wav.frames(), 200u * 480u);
    double sum = 0.0;
    for (size_t f = 100 * 480; f < 200 * 480; ++f) // one second after the failure
        sum += double(wav.samples[2 * f]) * double(wav.samples[2 * f]);
    EXPECT_NEAR(10.0 * std::log10(sum / (100.0 * 480.0)), -9.03, 0.05);
    EXPECT_TRUE(r.rig.engine->decks->a()->playing.load());
}

} // namespace
} // namespace zorvi::app
