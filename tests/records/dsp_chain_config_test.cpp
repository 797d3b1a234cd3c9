/*
 * Checks that a DSP chain survives reading and writing with its processors' parameters in order.
 * Texts go through parse_json_dsp_chain_config and parsed values through json::read_json_value,
 * then dsp_chain_config_json writes the result back, so one string comparison covers both
 * directions. A processor keeps its type apart from an ordered parameter list, and type is written
 * first wherever it stood in the input. The last test builds processors with set_f32 instead of
 * reading them.
 */
#include "records/dsp_chain_config.hpp"

#include "records/json/reader.hpp"

#include <gtest/gtest.h>

namespace zorvi::records {
namespace {

// The compact text written back, or "!" and the reader's text.
std::string read_back(std::string_view text) {
    auto config = parse_json_dsp_chain_config(text);
    if (!config)
        return "!" + config.error().message;
    // Writing can fail on its own, and the separate prefix keeps such a failure apart from a
    // reader error.
    auto written = dsp_chain_config_json(*config);
    return written ? *written : "!write: " + written.error().message;
}

TEST(DspChainConfig, TextsReadInObjectAndArrayFormOrFailWithTheReadersText) {
    // type_id is a second spelling of type, so giving both repeats one field: the error names type
    // and points at column 37, the closing quote of the second key. The array form of the record
    // holds one element, the chain, and another one counts as trailing characters. A processor has
    // no array form, hence the failure for ["limiter"].
    struct Case {
        const char *name;
        const char *text;
        const char *expected;
    } cases[] = {
        {"empty object", "{}", R"({"chain":[]})"},
        {"empty array", " [ ] ", R"({"chain":[]})"},
        {"array form holding the chain", R"([[{"type":"noise_gate"}]])",
         R"({"chain":[{"type":"noise_gate"}]})"},
        {"type_id is written back as type", R"({"chain":[{"type_id":"limiter","ceiling":-1.0}]})",
         R"({"chain":[{"type":"limiter","ceiling":-1.0}]})"},
        {"other keys skipped", R"({"version":2,"chain":[],"x":{"y":[1]}})", R"({"chain":[]})"},
        // Values are kept as given; a repeated name keeps its place and the later value.
        {"parameters as given",
         R"({"chain":[{"ratio":50,"type":"compressor","knee":"soft","ratio":2.5,"on":[true]}]})",
         R"({"chain":[{"type":"compressor","ratio":2.5,"knee":"soft","on":[true]}]})"},
        {"not JSON", "x", "!expected value at line 1 column 1"},
        {"null chain", R"({"chain":null})",
         "!invalid type: null, expected a sequence at line 1 column 13"},
        {"both type keys", R"({"chain":[{"type":"limiter","type_id":"limiter"}]})",
         "!duplicate field `type` at line 1 column 37"},
        {"no type key", R"({"chain":[{"ceiling":-1}]})",
         "!missing field `type` at line 1 column 24"},
        {"type not a string", R"({"chain":[{"type":5}]})",
         "!invalid type: integer `5`, expected a string at line 1 column 19"},
        {"processor not an object", R"({"chain":[["limiter"]]})",
         "!invalid type: sequence, expected struct DspProcessorConfig at line 1 column 11"},
        {"second chain key", R"({"chain":[],"chain":[]})",
         "!duplicate field `chain` at line 1 column 19"},
        {"second array element", "[[],[]]", "!trailing characters at line 1 column 5"},
        {"text after the record", R"({"chain":[]} x)", "!trailing characters at line 1 column 14"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read_back(c.text), c.expected) << c.name;
}

TEST(DspChainConfig, ParsedValuesFollowTheSameTypeKeyRules) {
    // Gives results in the same shape as read_back, but a parsed value no longer knows its place
    // in the text, so the expected messages carry no line or column.
    auto read = [](std::string_view text) -> std::string {
        auto value = json::parse_json_value(text);
        EXPECT_TRUE(value) << text;
        auto config = json::read_json_value<DspChainConfig>(*value);
        if (!config)
            return "!" + config.error().message;
        return *dsp_chain_config_json(*config);
    };
    EXPECT_EQ(read(R"({"chain":[{"type_id":"limiter","ceiling":-1}]})"),
              R"({"chain":[{"type":"limiter","ceiling":-1}]})");
    EXPECT_EQ(read(R"({"chain":[{"type":"limiter","type_id":"x"}]})"), "!duplicate field `type`");
    EXPECT_EQ(read(R"({"chain":[{"ceiling":-1}]})"), "!missing field `type`");
    EXPECT_EQ(read(R"({"chain":[3]})"),
              "!invalid type: integer `3`, expected struct DspProcessorConfig");
}

TEST(DspChainConfig, ProcessorValuesAreWrittenAsTheir32BitDigitsInGivenOrder) {
    DspChainConfig config;
    DspProcessorConfig limiter;
    limiter.type = "limiter";
    limiter.set_f32("ceiling", -1.0f);
    limiter.set_f32("release_ms", 50.0f);
    config.chain.push_back(limiter);
    // The adjacent literals join into one text with a two-space indent. -1.0f and 50.0f keep their
    // fraction, which marks them as floating point when read again.
    EXPECT_EQ(*dsp_chain_config_pretty_json(config), "{\n  \"chain\": [\n    {\n      \"type\": "
                                                     "\"limiter\",\n      \"ceiling\": -1.0,\n "
                                                     "     \"release_ms\": 50.0\n    }\n  ]\n}");
    EXPECT_EQ(*dsp_chain_config_pretty_json(DspChainConfig{}), "{\n  \"chain\": []\n}");

    DspProcessorConfig eq;
    eq.type = "equalizer";
    // The order of first insertion decides the written order, so band1_gain stays ahead of
    // band1_freq. 0.8f comes out as 0.8, the shortest digits that identify that f32, not the
    // longer expansion of its exact value.
    eq.set_f32("band0_q", 0.707f);
    eq.set_f32("band1_gain", 1.5f);
    eq.set_f32("band1_freq", 250.0f);
    eq.set_f32("band0_q", 0.8f); // replaces in place
    const std::string compact = *dsp_chain_config_json(DspChainConfig{{eq}});
    EXPECT_EQ(
        compact,
        R"({"chain":[{"type":"equalizer","band0_q":0.8,"band1_gain":1.5,"band1_freq":250.0}]})");
    // Read back, every value is the same 32-bit number.
    auto back = parse_json_dsp_chain_config(compact);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->chain.size(), 1u);
    // The type is not among the params, so params[0] is band0_q. The number is held as a double,
    // and narrowing it gives back the f32 that was set.
    EXPECT_EQ(static_cast<float>(back->chain[0].params[0].second.as_f64()), 0.8f);
}

} // namespace
} // namespace zorvi::records
