// Encoder choice, profile refusals and recorder file names.
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "support/temp_home.hpp"

#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

// Fields not set here keep the record's defaults, so a test that cares about the port, codec or
// content type sets it itself.
records::BroadcastOutputCfg icecast_out(std::string id, std::string label, bool enabled = true) {
    records::BroadcastOutputCfg o;
    o.id = std::move(id);
    o.output_type = "icecast";
    o.label = std::move(label);
    o.enabled = enabled;
    return o;
}

// Starts from the default profile, which supplies the 128 kbps that the override test expects
// where no output lends a rate. Tests add or replace the outputs themselves.
records::BroadcastCfg profile(std::string encoder = "mp3") {
    records::BroadcastCfg cfg = default_broadcast_cfg();
    cfg.encoder.encoder_type = std::move(encoder);
    return cfg;
}

TEST(OutputFactory, EncoderKindsAreExactAndAacIsRefused) {
    struct Case {
        std::string type;
        std::string name_or_error;
        bool ok;
    };
    // Names are matched with exact case, so "MP3" and "Opus" are unknown although "mp3" and "opus"
    // are accepted. "aac" has a refusal text of its own instead of the unknown-type message.
    const Case cases[] = {
        {"mp3", "mp3", true},
        {"passthrough", "passthrough", true},
        {"MP3", "unknown encoder type: MP3", false},
        {"opus", "opus", true},
        {"Opus", "unknown encoder type: Opus", false},
        {"", "unknown encoder type: ", false},
        {"aac", std::string(kAacRefusal), false},
    };
    for (const auto &c : cases) {
        records::BroadcastEncoderCfg enc = profile(c.type).encoder;
        auto made = make_encoder(enc);
        // Has to be an ASSERT: the branches below read either the value or the error, and only the
        // one that is present may be read.
        ASSERT_EQ(made.has_value(), c.ok) << c.type;
        if (c.ok)
            EXPECT_EQ((*made)->name(), c.name_or_error);
        else
            EXPECT_EQ(made.error().text(), c.name_or_error);
    }
}

TEST(OutputFactory, ProfileRefusals) {
    struct Case {
        std::string name;
        std::function<void(records::BroadcastCfg &)> edit;
        std::string want;
    };
    // The cases pin which error wins when several apply: a bad encoder is reported before a bad
    // port. A profile with nothing enabled gets its own message, and the faults of a disabled
    // output are not looked at.
    const Case cases[] = {
        {"every output disabled, one malformed",
         [](auto &c) {
             // "b" is already disabled in the base profile, so switching off "a" leaves no enabled
             // output. The port and kind broken on "b" must not change the message.
             c.outputs[0].enabled = false;
             c.outputs[1].port = 0;
             c.outputs[1].output_type = "nope";
         },
         std::string(kNoOutputsEnabled)},
        {"port 0 precedes the kind check",
         [](auto &c) {
             c.outputs[0].port = 0;
             c.outputs[0].output_type = "rtp";
         },
         "Invalid port 0 for output 'Main'"},
        {"unknown kind", [](auto &c) { c.outputs[0].output_type = "icecast2"; },
         "unknown output type: icecast2"},
        {"encoder first",
         [](auto &c) {
             // Both the encoder and the port are wrong; only the encoder's text may come back.
             c.encoder.encoder_type = "aac";
             c.outputs[0].port = 0;
         },
         std::string(kAacRefusal)},
        {"the only enabled output's own error",
         [](auto &c) {
             c.outputs[1].enabled = false;
             c.outputs[0].output_type = "x";
         },
         "unknown output type: x"},
    };
    for (const auto &c : cases) {
        records::BroadcastCfg cfg = profile();
        // Rebuilt for each case, so one edit cannot leak into the next. "b" starts disabled, which
        // leaves "a" as the only enabled output unless the edit changes that.
        cfg.outputs = {icecast_out("a", "Main"), icecast_out("b", "Backup", false)};
        c.edit(cfg);
        auto built = validate_broadcast_cfg(cfg, {.sample_rate = 48000});
        ASSERT_FALSE(built) << c.name;
        EXPECT_EQ(built.error().text(), c.want) << c.name;
    }
}

TEST(OutputFactory, ValidProfileGivesStoppedPipelineWithEnabledOutputsOnly) {
    records::BroadcastCfg cfg = profile();
    cfg.outputs = {icecast_out("a", "Main"), icecast_out("b", "Backup", false)};
    cfg.outputs[0].host = "127.0.0.1";
    cfg.outputs[0].port = 1; // never contacted: the pipeline is not started
    auto built = validate_broadcast_cfg(cfg, {.sample_rate = 44100});
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_FALSE((*built)->running());
    // The rate comes from the context passed in; 44100 differs from the 48000 used in the test
    // above.
    EXPECT_EQ((*built)->sample_rate(), 44100u);
    const auto statuses = (*built)->statuses();
    // The disabled "b" is left out altogether, not listed as stopped.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].id, "a");
    EXPECT_EQ(statuses[0].label, "Main");
}

// Each output either carries the running encoder or is listed failed, naming both codecs;
// the profile still builds.
TEST(OutputFactory, AnOutputWhoseCodecIsNotTheRunningEncoderIsListedFailed) {
    struct Case {
        std::string encoder;
        std::string output_type;
        std::optional<std::string> codec;
        std::optional<std::string> refusal;
    };
    // An absent or empty codec follows the running encoder, except for shoutcast, which counts as
    // mp3 when it names none. That is why shoutcast fails under opus and passes under mp3. Codec
    // names are compared with exact case, so "MP3" is refused even while mp3 runs.
    const Case cases[] = {
        {"mp3", "icecast", "opus", "Output codec opus differs from the running encoder mp3"},
        {"opus", "icecast", "mp3", "Output codec mp3 differs from the running encoder opus"},
        {"mp3", "icecast", "MP3", "Output codec MP3 differs from the running encoder mp3"},
        {"mp3", "icecast", "mp3", std::nullopt},
        {"opus", "icecast", "", std::nullopt},
        {"opus", "icecast", std::nullopt, std::nullopt},
        {"opus", "shoutcast", std::nullopt,
         "Output codec mp3 differs from the running encoder opus"},
        {"mp3", "shoutcast", std::nullopt, std::nullopt},
        // No codec of their own: they carry whatever runs, even with a stray codec field.
        {"opus", "hls", "mp3", std::nullopt},
        {"opus", "file", "mp3", std::nullopt},
        {"opus", "rtp", std::nullopt, std::nullopt},
        {"opus", "srt", std::nullopt, std::nullopt},
    };
    test::TempDir dir;
    for (const auto &c : cases) {
        records::BroadcastCfg cfg = profile(c.encoder);
        auto odd = icecast_out("odd", "Odd");
        odd.output_type = c.output_type;
        odd.codec = c.codec;
        // Set for every case, so that the kinds that write files have a folder to write to, one
        // the test owns.
        odd.output_dir = dir.path().string();
        // The second output names no codec and must stay unaffected, which shows that a refusal
        // stays with the output that caused it.
        cfg.outputs = {odd, icecast_out("plain", "Plain")};
        const std::string what = c.encoder + " " + c.output_type + " " + c.codec.value_or("-");
        auto built = validate_broadcast_cfg(cfg, {});
        ASSERT_TRUE(built) << what << ": " << built.error().text();
        const auto statuses = (*built)->statuses();
        ASSERT_EQ(statuses.size(), 2u) << what;
        EXPECT_EQ(statuses[0].id, "odd");
        // Compares two booleans: the state is Failed exactly when the case expects a refusal. The
        // next line then compares the text, with nullopt standing for no error.
        EXPECT_EQ(statuses[0].state == OutputState::Failed, c.refusal.has_value()) << what;
        EXPECT_EQ(statuses[0].last_error, c.refusal) << what;
        EXPECT_NE(statuses[1].state, OutputState::Failed) << what;
    }

    // Added on air the encoder that runs decides, whatever the stored profile says.
    records::BroadcastCfg running = profile("mp3");
    running.outputs = {icecast_out("a", "A")};
    auto pipeline = validate_broadcast_cfg(running, {});
    ASSERT_TRUE(pipeline);
    // The stored profile says opus, the same as the new output's codec, so judging by the profile
    // would accept it. Only `running_encoder` = "mp3" leads to the refusal expected below.
    const records::BroadcastCfg stored = profile("opus");
    auto added = icecast_out("late", "Late");
    added.codec = "opus";
    auto result = build_output(**pipeline, added, stored, {.running_encoder = "mp3"});
    // A refusal is not an error: the call succeeds and carries the reason in `refusal`. Callers
    // have to look at both.
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->refusal, "Output codec opus differs from the running encoder mp3");
    // The refused output must not have become active in the pipeline it was meant to join.
    EXPECT_FALSE((*pipeline)->is_output_active("late"));
}

// A live stream has nothing to send until such an encoder stops, so every live kind is refused
// naming the encoder while the file output takes the one file. A codec the entry asks for
// itself is still told apart first.
TEST(OutputFactory, LiveStreamsAreRefusedOnAnEncoderThatWritesOneFileAtStop) {
    test::TempDir dir;
    const std::string live[] = {"icecast", "shoutcast", "srt", "rtp", "hls"};
    for (const std::string encoder : {"flac", "wav"}) {
        records::BroadcastCfg cfg = profile(encoder);
        for (const auto &type : live) {
            // The label differs from the id ("icecast-1" against "icecast-id"), so the expected
            // message shows that it is the label that gets quoted.
            auto o = icecast_out(type + "-id", type + "-1");
            o.output_type = type;
            o.output_dir = dir.path().string();
            cfg.outputs.push_back(o);
        }
        auto file = icecast_out("file-id", "Recording");
        file.output_type = "file";
        file.output_dir = dir.path().string();
        // Added last, so its status is the last one; the checks below rely on statuses keeping the
        // order of the profile.
        cfg.outputs.push_back(file);
        auto built = validate_broadcast_cfg(cfg, {});
        ASSERT_TRUE(built) << encoder << ": " << built.error().text();
        const auto statuses = (*built)->statuses();
        // An ASSERT, because the loop indexes `statuses` by position. The 5 live kinds and the
        // file output give 6 entries: refused outputs stay in the list.
        ASSERT_EQ(statuses.size(), std::size(live) + 1) << encoder;
        for (size_t i = 0; i < std::size(live); ++i) {
            EXPECT_EQ(statuses[i].state, OutputState::Failed) << encoder << " " << live[i];
            EXPECT_EQ(statuses[i].last_error,
                      fmt::format("Output {}-1 cannot stream the {} encoder: it writes one file "
                                  "at stop",
                                  live[i], encoder));
        }
        EXPECT_EQ(statuses.back().id, "file-id");
        EXPECT_NE(statuses.back().state, OutputState::Failed) << encoder;
        EXPECT_EQ(statuses.back().last_error, std::nullopt) << encoder;
    }

    struct Case {
        std::string encoder;
        std::optional<std::string> codec;
        std::string want;
    };
    // Shows which reason wins. With flac running, asking for "mp3" is a codec mismatch and is
    // reported as such; asking for "flac" passes that check and is then refused because the
    // encoder writes one file at stop. In the last row the running mp3 can be streamed, so the
    // mismatch is the only reason.
    const Case cases[] = {
        {"flac", "mp3", "Output codec mp3 differs from the running encoder flac"},
        {"flac", "flac", "Output Odd cannot stream the flac encoder: it writes one file at stop"},
        {"wav", "opus", "Output codec opus differs from the running encoder wav"},
        {"mp3", "wav", "Output codec wav differs from the running encoder mp3"},
    };
    for (const auto &c : cases) {
        records::BroadcastCfg cfg = profile(c.encoder);
        auto odd = icecast_out("odd", "Odd");
        odd.codec = c.codec;
        cfg.outputs = {odd};
        auto built = validate_broadcast_cfg(cfg, {});
        ASSERT_TRUE(built) << c.want;
        EXPECT_EQ((*built)->statuses()[0].last_error, c.want);
    }

    // Added on air: answered with the same text, and nothing is started.
    records::BroadcastCfg running = profile("flac");
    // The base pipeline holds just a file output, a kind that can take the flac encoder, so it
    // builds without a refusal of its own.
    running.outputs = {icecast_out("file-id", "Recording")};
    running.outputs[0].output_type = "file";
    running.outputs[0].output_dir = dir.path().string();
    auto pipeline = validate_broadcast_cfg(running, {});
    ASSERT_TRUE(pipeline) << pipeline.error().text();
    auto added = icecast_out("late", "icecast-1");
    // The stored profile passed here says mp3, which icecast could stream. The refusal therefore
    // has to come from `running_encoder`.
    auto result = build_output(**pipeline, added, profile("mp3"), {.running_encoder = "flac"});
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->refusal,
              "Output icecast-1 cannot stream the flac encoder: it writes one file at stop");
    EXPECT_FALSE((*pipeline)->is_output_active("late"));
}

// An announced content type is held to the encoder like a codec: one naming another codec is
// refused with both names, one that agrees or names none is sent as given.
TEST(OutputFactory, AnIcecastContentTypeMustNameTheRunningEncoder) {
    struct Case {
        std::string encoder;
        std::string content_type;
        std::optional<std::string> refusal;
    };
    // Case and parameters are ignored, so "Audio/MPEG; charset=x" still agrees with mp3. Opus
    // accepts audio/ogg, audio/opus and application/ogg. A type tied to no known codec, such as
    // audio/x-custom, or a blank one, refuses nothing. With flac, a mismatched type is reported
    // first; only a matching one gets as far as the one-file refusal.
    const Case cases[] = {
        {"opus", "audio/mpeg",
         "Output content type audio/mpeg differs from the running encoder opus"},
        {"mp3", "audio/ogg", "Output content type audio/ogg differs from the running encoder mp3"},
        {"mp3", "audio/opus",
         "Output content type audio/opus differs from the running encoder mp3"},
        {"mp3", "Audio/MPEG; charset=x", std::nullopt},
        {"opus", "audio/ogg", std::nullopt},
        {"opus", "audio/opus", std::nullopt},
        {"opus", "application/ogg", std::nullopt},
        {"mp3", "audio/x-custom", std::nullopt},
        {"mp3", " ", std::nullopt},
        {"flac", "audio/mpeg",
         "Output content type audio/mpeg differs from the running encoder flac"},
        {"flac", "audio/flac",
         "Output Odd cannot stream the flac encoder: it writes one file at stop"},
    };
    for (const auto &c : cases) {
        records::BroadcastCfg cfg = profile(c.encoder);
        auto odd = icecast_out("odd", "Odd");
        odd.content_type = c.content_type;
        cfg.outputs = {odd};
        auto built = validate_broadcast_cfg(cfg, {});
        ASSERT_TRUE(built) << c.content_type;
        // Copies the one entry out, because the list returned by `statuses()` is a temporary that
        // ends with this statement.
        const auto status = (*built)->statuses()[0];
        EXPECT_EQ(status.state == OutputState::Failed, c.refusal.has_value()) << c.content_type;
        EXPECT_EQ(status.last_error, c.refusal) << c.encoder << " " << c.content_type;
    }
}

TEST(EncoderOverride, FirstEnabledEncodedOutputOnly) {
    struct Case {
        std::string name;
        std::function<void(records::BroadcastCfg &)> edit;
        std::string want_type;
        uint32_t want_kbps;
    };
    // A recorder with a codec and a rate that must never be used: if "flac" or 999 shows up in a
    // result, the override has read a PCM output.
    auto wav = [] {
        records::BroadcastOutputCfg o;
        o.id = "w";
        o.output_type = "wav_recorder";
        o.enabled = true;
        o.codec = "flac";
        o.codec_bitrate_kbps = 999;
        return o;
    };
    const Case cases[] = {
        {"codec and rate lent",
         [](auto &c) {
             c.outputs[0].codec = "opus";
             c.outputs[0].codec_bitrate_kbps = 96;
         },
         "opus", 96},
        {"empty codec and 0 change nothing",
         [](auto &c) {
             // An empty codec and a rate of 0 both mean "not set", so the profile's mp3 at 128
             // stays.
             c.outputs[0].codec = "";
             c.outputs[0].codec_bitrate_kbps = 0;
         },
         "mp3", 128},
        {"a PCM output before it is passed over",
         [&](auto &c) {
             // The insert moves "a" to index 1, so the rate on the next line belongs to the
             // icecast output. "a" lends 192 but no codec, and the encoder type stays mp3.
             c.outputs.insert(c.outputs.begin(), wav());
             c.outputs[1].codec_bitrate_kbps = 192;
         },
         "mp3", 192},
        {"a disabled output is passed over, only the first enabled one counts",
         [](auto &c) {
             // "a" is off, so its opus is skipped; "b" is the first enabled output and lends 64.
             // "c" is enabled too but comes later, so its passthrough is not used. The result is
             // mp3 at 64.
             c.outputs[0].enabled = false;
             c.outputs[0].codec = "opus";
             c.outputs[1].enabled = true;
             c.outputs[1].codec_bitrate_kbps = 64;
             c.outputs.push_back(icecast_out("c", "C"));
             c.outputs[2].codec = "passthrough";
         },
         "mp3", 64},
    };
    for (const auto &c : cases) {
        records::BroadcastCfg cfg = profile();
        cfg.outputs = {icecast_out("a", "A"), icecast_out("b", "B", false)};
        c.edit(cfg);
        const auto out = apply_encoder_override(cfg);
        EXPECT_EQ(out.encoder.encoder_type, c.want_type) << c.name;
        EXPECT_EQ(out.encoder.bitrate_kbps, c.want_kbps) << c.name;
        // The override changes the encoder part of the result only; the outputs, with their own
        // codec and rate fields, come back as they were.
        EXPECT_EQ(out.outputs, cfg.outputs) << c.name;
    }
}

TEST(FileNameTemplate, PlaceholdersDefaultsAndFreeNames) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    // The blanks around the template are trimmed, which the exact length check below would
    // otherwise catch.
    auto path = expand_file_name_template(folder, " show_{date}_{time}.wav ", "recording", "wav");
    const std::string name = path.filename().string();
    // show_YYYY-MM-DD_HH-MM-SS.wav
    ASSERT_EQ(name.size(), std::string("show_2024-03-05_07-04-09.wav").size()) << name;
    // "show_" fills positions 0 to 4 and the date 5 to 14. So 9 is the dash after the year, 15 the
    // underscore before the time, and 18 the dash after the hour.
    EXPECT_EQ(name.substr(0, 5), "show_");
    EXPECT_EQ(name[9], '-');
    EXPECT_EQ(name[15], '_');
    EXPECT_EQ(name[18], '-');
    EXPECT_EQ(path.parent_path(), dir.path());

    const auto ts = expand_file_name_template(folder, "{timestamp}", "r", "wav").filename();
    const auto dt = expand_file_name_template(folder, "{datetime}", "r", "wav").filename();
    // 19 characters are just the date and time, as in 2024-03-05_07-04-09. No extension is
    // appended to a template that has none, although "wav" was passed in.
    EXPECT_EQ(ts.string().size(), 19u);
    // Only the date part is compared, because the seconds can move on between the two calls.
    EXPECT_EQ(ts.string().substr(0, 10), dt.string().substr(0, 10));

    // A blank template falls back to the default name plus the extension, and without a folder the
    // result is a bare relative name.
    EXPECT_EQ(expand_file_name_template(std::nullopt, "  ", "recording", "wav"),
              std::filesystem::path("recording.wav"));
    // A folder made of blanks counts as no folder.
    EXPECT_EQ(expand_file_name_template("   ", "x.mp3", "broadcast", "mp3"),
              std::filesystem::path("x.mp3"));

    // The temporary stream is closed at the end of the statement, so the file exists before the
    // next call looks for it.
    std::ofstream(dir.path() / "recording.wav") << "x";
    auto second = expand_file_name_template(folder, "recording.wav", "recording", "wav");
    const std::string s = second.filename().string();
    // The plain name is taken, so a stamp goes between the stem and the extension, which has to
    // stay at the end.
    EXPECT_EQ(s.substr(0, 10), "recording_");
    EXPECT_EQ(s.substr(s.size() - 4), ".wav");
    // Takes the stamped name as well, to force a third choice.
    std::ofstream(second) << "x";
    auto third = expand_file_name_template(folder, "recording.wav", "recording", "wav");
    const std::string t = third.filename().string();
    // Within the same second the stamped name is taken, so "_1" follows it.
    if (t.size() == s.size() + 2) {
        // Reached only when the third name is two characters longer, the length of "_1". If the
        // clock has moved to a new second, the new stamp is already free, the lengths are equal
        // and there is no suffix to check.
        EXPECT_EQ(t, s.substr(0, s.size() - 4) + "_1.wav");
    }
    // Holds in either case: the returned name is not in use yet, and the call itself does not
    // create the file.
    EXPECT_FALSE(std::filesystem::exists(third));
}

} // namespace
} // namespace zorvi::audio
