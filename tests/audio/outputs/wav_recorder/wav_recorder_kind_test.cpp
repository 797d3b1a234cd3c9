// The WAV and FLAC recorders as built from a profile through the registry: their paths from the
// template, the engine's rate and the depth each takes, and two of one template getting a file
// each.
#include "audio/outputs/flac_recorder/flac_recorder_kind.hpp"
#include "audio/outputs/wav_recorder/wav_recorder_kind.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;

// Sends a profile entry through registry lookup, JSON conversion and the kind's make function,
// then casts the result to its concrete recorder to read the path it chose. A PathReservation
// shared between calls is what keeps outputs of one pipeline apart; a null one leaves that out.
// Apart from one WAV recorder no output is started, so the path checks need no files.
records::BroadcastOutputCfg recorder(std::string type, std::optional<std::string> dir,
                                     std::optional<std::string> file_path) {
    records::BroadcastOutputCfg o;
    o.id = "r";
    o.output_type = std::move(type);
    o.label = "Rec";
    o.enabled = true;
    o.output_dir = std::move(dir);
    o.file_path = std::move(file_path);
    return o;
}

std::unique_ptr<BroadcastOutput> made(const records::BroadcastOutputCfg &out,
                                      const records::BroadcastEncoderCfg &encoder,
                                      PathReservation *reserved, uint32_t rate = 44100) {
    const OutputKind *kind = output_registry().find(out.output_type);
    EXPECT_TRUE(kind && kind->make && !kind->encoded) << out.output_type;
    // The entry goes in as JSON, so the kind reads its own fields from it just as it would from a
    // stored profile.
    auto m = kind->make(out.to_json_value(),
                        OutputContext{encoder, std::nullopt, rate, nullptr, reserved});
    EXPECT_TRUE(m) << m.error().text();
    // The output is moved out because the result that holds it ends with this function.
    return std::move(m->output);
}

TEST(RecorderKinds, PathsRatesAndDepths) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    records::BroadcastEncoderCfg encoder = default_broadcast_cfg().encoder;
    encoder.bits_per_sample = 20; // passed to the FLAC recorder as stored

    // With a folder but no file path, the name falls back to recording.wav inside that folder.
    auto wav = made(recorder("wav_recorder", folder, std::nullopt), encoder, nullptr);
    auto *w = dynamic_cast<WavRecorderOutput *>(wav.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->current_path(), dir.path() / "recording.wav");
    ASSERT_TRUE(w->start());
    w->stop();
    const auto wav_bytes = fs::file_size(dir.path() / "recording.wav");
    // No samples were written, so the file is the bare header. A 24-bit or 32-bit file would have
    // the longer one of 68 bytes.
    EXPECT_EQ(wav_bytes, 44u); // 16-bit by default

    // Blank strings count as unset: the path becomes a plain relative recording.flac. This output
    // is not started, so nothing lands in the working directory.
    auto flac = made(recorder("flac_recorder", "  ", "  "), encoder, nullptr);
    EXPECT_EQ(dynamic_cast<FlacRecorderOutput *>(flac.get())->current_path(),
              fs::path("recording.flac"));

    // What the kinds read, with the context's rate.
    auto fields = records::json::read_json_value<WavRecorderFields>(
        recorder("wav_recorder", folder, "x.wav").to_json_value());
    ASSERT_TRUE(fields);
    fields->wav_bit_depth = 32;
    // The WAV depth comes from its own field, here 32, and not from the encoder's 20.
    const auto ws = WavRecorderKind::read(*fields, OutputContext{encoder, std::nullopt, 44100});
    EXPECT_EQ(ws.sample_rate, 44100u);
    EXPECT_EQ(ws.bit_depth, 32u);
    // FLAC has no depth in its fields here and takes the encoder's 20. The rate of 32000 differs
    // from the one above, so a fixed rate would show.
    const auto fs_ =
        FlacRecorderKind::read(FlacRecorderFields{}, OutputContext{encoder, std::nullopt, 32000});
    EXPECT_EQ(fs_.bits_per_sample, 20u);
    EXPECT_EQ(fs_.sample_rate, 32000u);
    EXPECT_EQ(fs_.path, fs::path("recording.flac"));
}

TEST(RecorderKinds, OnePipelineHandsOutEachPathOnce) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    const auto encoder = default_broadcast_cfg().encoder;
    // Declared before the outputs, so it outlives them; all three are given its address.
    PathReservation reserved;
    auto a = made(recorder("wav_recorder", folder, "show.wav"), encoder, &reserved);
    auto b = made(recorder("wav_recorder", folder, "show.wav"), encoder, &reserved);
    // A different kind asking for the same name: the reservation goes by path, not by output type.
    auto c = made(recorder("flac_recorder", folder, "show.wav"), encoder, &reserved);
    const fs::path pa = dynamic_cast<WavRecorderOutput *>(a.get())->current_path();
    const fs::path pb = dynamic_cast<WavRecorderOutput *>(b.get())->current_path();
    const fs::path pc = dynamic_cast<FlacRecorderOutput *>(c.get())->current_path();
    EXPECT_EQ(pa, dir.path() / "show.wav");
    EXPECT_NE(pb, pa);
    EXPECT_NE(pc, pa);
    EXPECT_NE(pc, pb);
    EXPECT_EQ(pb.parent_path(), dir.path());
    // No file exists yet, so a check of the disk alone would have handed out show.wav again. Only
    // the start of the new name is fixed here.
    EXPECT_TRUE(pb.filename().string().starts_with("show_"));
}

} // namespace
} // namespace zorvi::audio
