/*
 * Checks DSPChain both as an editable list of processors and as the chain that rendering runs.
 * Counting processors, made through a small registry of kinds a, b and c, put their gain and
 * running frame count into the output, so order, parameters and kept state can be read from the
 * samples. Tests that render edit shared.chain under its mutex, then let run() read the published
 * chain and process one block; they make no separate publish call in between. The rest cover
 * config loading with its warnings, and the preset texts.
 */
#include "audio/dsp/chain/dsp_chain.hpp"

#include "audio/dsp/chain/dsp_presets.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace zorvi::audio {
namespace {

// out = in * gain + n, n counting the frames it has processed since its last prepare: its
// output shows whether the audio thread's copy kept its running state.
class Counting : public DspProcessor {
public:
    explicit Counting(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void prepare(uint32_t sample_rate, uint8_t channels) override {
        rate = sample_rate;
        channels_ = channels;
        frames_ = 0;
    }
    void process(std::span<float> samples) noexcept override {
        if (channels_ == 0)
            return;
        // The channels of a frame get the same count, and the count goes on into the next call.
        // With gain 2 and a count of 4, a sample of 0 becomes 4.
        const size_t frames = samples.size() / channels_;
        for (size_t f = 0; f < frames; ++f, ++frames_)
            for (size_t c = 0; c < channels_; ++c)
                samples[f * channels_ + c] = samples[f * channels_ + c] * gain_ + float(frames_);
    }
    void reset() override { frames_ = 0; }
    Result<void> set_param(const std::string &name, float value) override {
        if (name != "gain")
            return fail(fmt::format("{}: unknown param '{}'", name_, name));
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(value >= 0.0f && value <= 4.0f))
            return fail(fmt::format("{}: gain {} out of 0..4", name_, value));
        gain_ = value;
        return {};
    }
    std::optional<float> get_param(const std::string &name) const override {
        return name == "gain" ? std::optional<float>(gain_) : std::nullopt;
    }
    ProcessorParams params() const override { return {{"gain", gain_}}; }
    // The copy takes gain, format and frame count along; a count that starts again at 0 therefore
    // comes from a prepare, a reset or a new object, not from copying.
    std::unique_ptr<DspProcessor> clone() const override {
        return std::make_unique<Counting>(*this);
    }

    uint32_t rate = 0; // of the last prepare; 0 when never prepared

private:
    std::string name_;
    float gain_ = 1.0f;
    uint8_t channels_ = 2; // set up for stereo when made
    uint64_t frames_ = 0;
};

DspKind kind(std::string_view id, MakeDspProcessor make) {
    DspKind k;
    k.id = id;
    k.make = make;
    return k;
}

const DspRegistry &registry() {
    static const DspRegistry r({
        kind("a", [] { return std::unique_ptr<DspProcessor>(new Counting("a")); }),
        kind("b", [] { return std::unique_ptr<DspProcessor>(new Counting("b")); }),
        kind("c", [] { return std::unique_ptr<DspProcessor>(new Counting("c")); }),
    });
    return r;
}

std::string names(const DSPChain &chain) {
    std::string out;
    // Names are single letters here, so the joined string is the chain order: "cab" means c runs
    // first.
    for (const auto &[name, params] : chain.snapshot())
        out += name;
    return out;
}

DSPChain chain_of(std::string_view kinds) {
    DSPChain chain;
    for (char k : kinds)
        chain.add_processor(registry().create(std::string(1, k)));
    return chain;
}

records::DspChainConfig config(std::string_view text) {
    auto c = records::parse_json_dsp_chain_config(text);
    EXPECT_TRUE(c) << text;
    return c.value_or(records::DspChainConfig{});
}

TEST(DspChain, MovesShiftTheOthersExchangesSwapTwoAndBadPositionsChangeNothing) {
    // For a move, to is the index the processor has afterwards: 0 to 2 turns abc into bca, while
    // exchanging 0 and 2 gives cba. Moving a processor to its own place counts as done; an index
    // equal to the size is refused, since there is no slot past the end.
    struct Case {
        bool exchange;
        size_t from, to;
        bool changed;
        const char *after;
    } cases[] = {
        {false, 2, 0, true, "cab"},  {false, 0, 2, true, "bca"},  {false, 1, 1, true, "abc"},
        {false, 0, 3, false, "abc"}, {false, 3, 0, false, "abc"}, {true, 0, 2, true, "cba"},
        {true, 1, 0, true, "bac"},   {true, 0, 5, false, "abc"},  {true, 5, 0, false, "abc"},
    };
    for (const auto &c : cases) {
        DSPChain chain = chain_of("abc");
        const bool changed = c.exchange ? chain.exchange_processors(c.from, c.to)
                                        : chain.move_processor(c.from, c.to);
        EXPECT_EQ(changed, c.changed) << c.exchange << c.from << c.to;
        EXPECT_EQ(names(chain), c.after) << c.exchange << c.from << c.to;
    }
    DSPChain chain = chain_of("abc");
    chain.remove_processor(3);
    EXPECT_EQ(names(chain), "abc");
    chain.remove_processor(1);
    EXPECT_EQ(names(chain), "ac");
}

TEST(DspChain, SetParamNamesAMissingIndexAndPassesTheProcessorsAnswer) {
    DSPChain chain = chain_of("abc");
    EXPECT_EQ(chain.set_param(3, "gain", 1.0f).error().message,
              "DSPChain: no processor at index 3");
    EXPECT_EQ(chain.set_param(1, "gain", 9.0f).error().message, "b: gain 9 out of 0..4");
    EXPECT_EQ(chain.set_param(1, "gain", NAN).error().message, "b: gain nan out of 0..4");
    EXPECT_TRUE(chain.set_param(1, "gain", 2.0f));
    EXPECT_EQ(chain.snapshot()[1].second, (ProcessorParams{{"gain", 2.0f}}));
}

TEST(DspChain, ApplyConfigBuildsWhatItCanAndJoinsTheWarnings) {
    DSPChain chain = chain_of("c");
    chain.prepare(44100, 2);
    // An error here does not mean that nothing was loaded. The old c is replaced; a stays with its
    // gain at 1 since 50 is refused; reverb and A are left out, ids being case-sensitive; the last
    // c stays although level is unknown to it. The text value of knee adds no warning, and the
    // warnings follow the order of the entries.
    auto applied = chain.apply_config(
        config(R"({"chain":[{"type":"a","gain":50,"knee":"soft"},{"type":"reverb"},)"
               R"({"type_id":"b","gain":2},{"type":"A"},{"type":"c","level":1}]})"),
        registry());
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message,
              "[a] param 'gain': a: gain 50 out of 0..4; DSP effect 'reverb' not found in "
              "registry; DSP effect 'A' not found in registry; [c] param 'level': c: unknown "
              "param 'level'");
    EXPECT_EQ(names(chain), "abc");
    EXPECT_EQ(chain.snapshot()[0].second, (ProcessorParams{{"gain", 1.0f}}));
    EXPECT_EQ(chain.snapshot()[1].second, (ProcessorParams{{"gain", 2.0f}}));
    // The chain was prepared before the config was applied, so the new processors must already
    // have been given its format.
    for (size_t i = 0; i < chain.size(); ++i)
        EXPECT_EQ(dynamic_cast<const Counting &>(chain.processor(i)).rate, 44100u) << i;

    // Before the chain has a format its processors keep the set-up they were made with.
    DSPChain fresh;
    EXPECT_TRUE(fresh.apply_config(config(R"([[{"type":"a","gain":0.5}]])"), registry()));
    EXPECT_EQ(dynamic_cast<const Counting &>(fresh.processor(0)).rate, 0u);
    fresh.add_processor(registry().create("b"));
    EXPECT_EQ(dynamic_cast<const Counting &>(fresh.processor(1)).rate, 0u);

    // Its own stored form builds the same chain again.
    DSPChain again;
    EXPECT_TRUE(again.apply_config(fresh.to_config(), registry()));
    EXPECT_EQ(again.snapshot(), fresh.snapshot());
    // A config without a chain empties the chain and counts as a success.
    EXPECT_TRUE(again.apply_config(config("{}"), registry()));
    EXPECT_EQ(again.size(), 0u);
}

// Runs one published period over `block`.
bool run(SharedDspChain &shared, std::vector<float> &block) {
    static RenderReader reader;
    // The period is opened before the published chain is read and closes after run_chain returns,
    // so the chain is used only inside it. The reader is static, one for the calls of run().
    RenderReader::Period period(reader);
    return run_chain(*shared.published.read(), block);
}

TEST(DspChain, ADisabledOrEmptyChainLeavesTheBlockBitIdentical) {
    const std::vector<float> input = {0.25f, -0.5f, NAN, 1e-40f, -0.0f, 3.0f};
    SharedDspChain shared;
    std::vector<float> block = input;
    EXPECT_TRUE(run(shared, block));
    // Bytes are compared because NaN is unequal to itself and -0.0f equals 0.0f, so comparing
    // floats would fail on the one and miss a change in the other.
    EXPECT_EQ(std::memcmp(block.data(), input.data(), input.size() * 4), 0);
    {
        std::lock_guard lock(shared.mutex);
        shared.chain.prepare(48000, 2);
        shared.chain.add_processor(registry().create("a"));
        shared.chain.set_enabled(false);
    }
    // If it ran, the processor would add 1 to the second frame, so unchanged bytes show that it
    // was left out.
    EXPECT_TRUE(run(shared, block));
    EXPECT_EQ(std::memcmp(block.data(), input.data(), input.size() * 4), 0);
}

TEST(DspChain, ARunningProcessorKeepsItsStateThroughEditsOfTheChain) {
    SharedDspChain shared;
    {
        std::lock_guard lock(shared.mutex);
        shared.chain.prepare(48000, 2);
        shared.chain.add_processor(registry().create("a"));
    }
    // Two frames of silence per period: "a" adds its frame count 0, 1, then 2, 3, ...
    auto period = [&] {
        std::vector<float> block(4, 0.0f);
        EXPECT_TRUE(run(shared, block));
        return block;
    };
    EXPECT_EQ(period(), (std::vector<float>{0, 0, 1, 1}));
    auto edit = [&](auto &&change) {
        std::lock_guard lock(shared.mutex);
        change(shared.chain);
    };
    // A parameter, a new processor ahead of it, a move and a removal: "a" counts on.
    edit([](DSPChain &c) { EXPECT_TRUE(c.set_param(0, "gain", 2.0f)); });
    // Silence times the new gain is still 0, so only the count shows: 2 and 3 go on from the 0 and
    // 1 before the edit.
    EXPECT_EQ(period(), (std::vector<float>{2, 2, 3, 3}));
    edit([](DSPChain &c) {
        c.add_processor(registry().create("b"));
        EXPECT_TRUE(c.move_processor(1, 0));
    });
    // "b" starts at 0 and runs first; "a" doubles that and adds 4, 5.
    EXPECT_EQ(period(), (std::vector<float>{4, 4, 7, 7}));
    edit([](DSPChain &c) { c.remove_processor(0); });
    EXPECT_EQ(period(), (std::vector<float>{6, 6, 7, 7}));
    // The same format again changes nothing; a new format readies fresh copies.
    edit([](DSPChain &c) { c.prepare(48000, 2); });
    EXPECT_EQ(period(), (std::vector<float>{8, 8, 9, 9}));
    edit([](DSPChain &c) { c.prepare(44100, 2); });
    EXPECT_EQ(period(), (std::vector<float>{0, 0, 1, 1}));
    // A chain loaded anew starts from its own processors.
    edit([](DSPChain &c) {
        // The loaded a has the same id as the one that ran, yet starts at 0: running state belongs
        // to the processor and is not matched by name.
        EXPECT_TRUE(c.apply_config(config(R"([[{"type":"a"}]])"), registry()));
    });
    EXPECT_EQ(period(), (std::vector<float>{0, 0, 1, 1}));
}

TEST(DspChain, ABypassedProcessorIsSkippedAndItsFlagTravelsWithIt) {
    SharedDspChain shared;
    auto edit = [&](auto &&change) {
        std::lock_guard lock(shared.mutex);
        change(shared.chain);
    };
    edit([](DSPChain &c) {
        c.prepare(48000, 2);
        c.add_processor(registry().create("a"));
        c.add_processor(registry().create("b"));
        EXPECT_TRUE(c.set_param(0, "gain", 2.0f));
        EXPECT_TRUE(c.set_param(1, "gain", 3.0f));
    });
    auto period = [&] {
        std::vector<float> block(2, 1.0f);
        EXPECT_TRUE(run(shared, block));
        return block[0];
    };
    // One frame per period; each processor adds the frames it has run before.
    EXPECT_EQ(period(), 6.0f); // a: 1 * 2 + 0, b: 2 * 3 + 0
    edit([](DSPChain &c) { EXPECT_TRUE(c.set_bypassed(1, true)); });
    EXPECT_EQ(period(), 3.0f); // a: 1 * 2 + 1, b skipped
    // A parameter set while bypassed is what it runs with once back.
    edit([](DSPChain &c) { EXPECT_TRUE(c.set_param(1, "gain", 4.0f)); });
    // a gives 1 * 2 + 2; b is still skipped, so its new gain of 4 does not show yet.
    EXPECT_EQ(period(), 4.0f);
    edit([](DSPChain &c) {
        // Moving b ahead gives the order b, a with flags true, false; the exchange restores a, b
        // and the flags swap back with them. Index 1 is therefore b when its bypass is lifted
        // below.
        EXPECT_TRUE(c.move_processor(1, 0));
        EXPECT_EQ(c.bypass_flags(), (std::vector<bool>{true, false}));
        EXPECT_TRUE(c.exchange_processors(0, 1));
        EXPECT_EQ(c.bypass_flags(), (std::vector<bool>{false, true}));
        EXPECT_FALSE(c.set_bypassed(2, true));
        EXPECT_EQ(c.set_bypassed(2, true).error().message, "DSPChain: no processor at index 2");
        EXPECT_TRUE(c.set_bypassed(1, false));
    });
    // a: 1 * 2 + 3; b ran one frame only, so it was never run while bypassed: 5 * 4 + 1.
    EXPECT_EQ(period(), 21.0f);
    edit([](DSPChain &c) {
        // A flag goes when its processor goes: after a is removed, index 0 is b, which is not
        // bypassed. Neither clear nor a loaded config leaves an old flag for the processor that
        // takes the same index.
        EXPECT_TRUE(c.set_bypassed(0, true));
        c.remove_processor(0);
        EXPECT_EQ(c.bypass_flags(), (std::vector<bool>{false}));
        EXPECT_TRUE(c.set_bypassed(0, true));
        c.clear();
        c.add_processor(registry().create("c"));
        EXPECT_EQ(c.bypass_flags(), (std::vector<bool>{false}));
        EXPECT_TRUE(c.set_bypassed(0, true));
        EXPECT_TRUE(c.apply_config(config(R"({"chain":[{"type":"a"},{"type":"b"}]})"), registry()));
        EXPECT_EQ(c.bypass_flags(), (std::vector<bool>{false, false}));
    });
}

TEST(DspChain, PresetsAreReadableChainsOfTheirExactNames) {
    for (std::string_view name : kMicDspPresetNames) {
        auto text = mic_dsp_preset_text(name);
        ASSERT_TRUE(text) << name;
        // A preset edited by hand must keep the exact layout that dsp_chain_config_pretty_json
        // writes, since the two texts have to match character for character.
        auto c = records::parse_json_dsp_chain_config(*text);
        ASSERT_TRUE(c) << name << ": " << c.error().message;
        // Kept in the pretty layout the chain's own save writes.
        EXPECT_EQ(*records::dsp_chain_config_pretty_json(*c), *text) << name;
    }
    EXPECT_FALSE(mic_dsp_preset_text("Podcast"));
    EXPECT_FALSE(mic_dsp_preset_text(""));
}

} // namespace
} // namespace zorvi::audio
