// Test-only tool: runs a real broadcast pipeline in real time on a generated sine and prints
// the output statuses as JSON lines, stopping the way the engine does.
//
// broadcast_harness --encoder mp3 --bitrate 128 --icecast HOST:PORT/MOUNT --password PW
//                   --label L [--icecast ... ] --seconds N --tone HZ --metadata-at S
//                   --title T --artist A --status-every-ms MS
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/core/tap_block.hpp"
#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/encoders/passthrough/passthrough_encoder.hpp"
#include "audio/outputs/icecast/icecast_output.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "records/output_status_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace zorvi;
using Clock = std::chrono::steady_clock;

namespace {

// The mount keeps its leading slash.
struct IcecastArg {
    std::string host;
    uint16_t port = 8000;
    std::string mount;
    std::string password;
    std::string label;
};

// With metadata_at unset, no title or artist is ever sent.
struct Args {
    std::string encoder = "mp3";
    uint32_t bitrate = 128;
    std::vector<IcecastArg> outputs;
    double seconds = 10;
    double tone = 1000;
    std::optional<double> metadata_at;
    std::string title;
    std::string artist;
    int status_every_ms = 500;
};

// Exit code 2 marks a bad command line, as against 1 for a pipeline that did not start. Being
// noreturn, it can also end make_encoder without a return value.
[[noreturn]] void usage(const std::string &why) {
    fmt::print(stderr, "broadcast_harness: {}\n", why);
    std::exit(2);
}

// The colon is searched backwards from the first slash, so one inside the mount is not mistaken
// for the port separator. Without any slash the text is rejected.
IcecastArg parse_target(const std::string &text) {
    // HOST:PORT/MOUNT
    auto colon = text.rfind(':', text.find('/'));
    auto slash = text.find('/', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos || slash == std::string::npos)
        usage("bad --icecast " + text);
    IcecastArg a;
    a.host = text.substr(0, colon);
    // The length leaves out both separators. In localhost:8000/live the colon is at 9 and the
    // slash at 14, so 14 - 9 - 1 = 4 characters, "8000", are converted.
    a.port = static_cast<uint16_t>(std::stoul(text.substr(colon + 1, slash - colon - 1)));
    a.mount = text.substr(slash);
    return a;
}

Args parse(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        // Taking a value moves i onto it, so the loop's own increment then goes on to the next
        // option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage("missing value for " + k);
            return argv[++i];
        };
        // Options for an output apply to the latest --icecast, so their order on the command line
        // matters; one given before any output ends the run.
        auto last = [&]() -> IcecastArg & {
            if (a.outputs.empty())
                usage(k + " needs an --icecast before it");
            return a.outputs.back();
        };
        if (k == "--encoder")
            a.encoder = value();
        else if (k == "--bitrate")
            a.bitrate = static_cast<uint32_t>(std::stoul(value()));
        else if (k == "--icecast") {
            a.outputs.push_back(parse_target(value()));
            // The size after the push numbers the default label, so the first output is Output1
            // until a later --label replaces it.
            a.outputs.back().label = fmt::format("Output{}", a.outputs.size());
        } else if (k == "--password")
            last().password = value();
        else if (k == "--label")
            last().label = value();
        else if (k == "--seconds")
            a.seconds = std::stod(value());
        else if (k == "--tone")
            a.tone = std::stod(value());
        else if (k == "--metadata-at")
            a.metadata_at = std::stod(value());
        else if (k == "--title")
            a.title = value();
        else if (k == "--artist")
            a.artist = value();
        else if (k == "--status-every-ms")
            a.status_every_ms = std::stoi(value());
        else
            usage("unknown argument " + k);
    }
    return a;
}

// The MP3 bitrate is held between 32 and 320, so 16 becomes 32 and 500 becomes 320. The
// passthrough encoder takes no bitrate.
std::unique_ptr<audio::BroadcastEncoder> make_encoder(const Args &a) {
    if (a.encoder == "mp3")
        return std::make_unique<audio::Mp3Encoder>(std::clamp<uint32_t>(a.bitrate, 32, 320), 3);
    if (a.encoder == "passthrough")
        return std::make_unique<audio::PassthroughEncoder>();
    usage("unknown encoder " + a.encoder);
}

// The line is put together first and written in one go, then flushed, so a reader on a pipe gets
// each report promptly. Two statuses at 500 ms have the form {"t_ms":500,"statuses":[A,B]}.
void print_statuses(int64_t t_ms, const std::vector<records::OutputStatus> &statuses) {
    std::string line = fmt::format("{{\"t_ms\":{},\"statuses\":[", t_ms);
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (i)
            line += ',';
        line += records::to_json_text(statuses[i]);
    }
    line += "]}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace

// The outputs are attached before the pipeline starts. From then on this thread generates audio
// and sends it into the tap, while a second thread encodes what comes out at the other end.
int main(int argc, char **argv) {
    log::configure_from_env();
    Args args = parse(argc, argv);
    constexpr uint32_t kRate = 48000;
    constexpr size_t kFrames = 480;

    auto pipeline = std::make_shared<audio::BroadcastPipeline>(make_encoder(args), kRate);
    for (size_t i = 0; i < args.outputs.size(); ++i) {
        const auto &o = args.outputs[i];
        audio::IcecastSettings s;
        s.host = o.host;
        s.port = o.port;
        s.mount = o.mount;
        s.password = o.password;
        s.content_type = "audio/mpeg";
        s.stream_name = "zorvi";
        s.stream_description = "";
        s.stream_genre = "misc";
        s.bitrate_kbps = args.bitrate;
        s.is_public = false;
        std::vector<std::optional<std::string>> secrets;
        if (!o.password.empty())
            secrets.push_back(o.password);
        audio::spawn_output_worker(*pipeline, fmt::format("icecast-{}", i + 1), o.label, "icecast",
                                   std::move(secrets), std::make_unique<audio::IcecastOutput>(s));
    }
    if (auto started = pipeline->start(); !started) {
        fmt::print(stderr, "broadcast_harness: {}\n", started.error().text());
        return 1;
    }

    auto pool = audio::TapPool::create(20, kFrames);
    auto [tap_tx, tap_rx] = audio::tap_channel(16);
    // Holding the receiver in a shared_ptr keeps the lambda copyable even if the receiver can only
    // be moved. It is moved out when the lambda runs, so the lambda is good for one run. The
    // captured pipeline pointer keeps the pipeline alive for the thread.
    std::thread encoder = platform::spawn_named(
        "zorvi-broadcast-encoder",
        [rx = std::make_shared<audio::TapReceiver>(std::move(tap_rx)), pipeline]() mutable {
            audio::broadcast_encoder_loop(std::move(*rx), pipeline);
        },
        "failed to start broadcast worker");

    // The render side: one 10 ms block at a time, on a real-time schedule.
    const auto begin = Clock::now();
    const auto period = std::chrono::microseconds(1'000'000 * kFrames / kRate);
    // The default 10 seconds give 10 * 48000 / 480 = 1000 blocks; a fraction of a block is
    // dropped.
    const int64_t total_blocks = static_cast<int64_t>(args.seconds * kRate / kFrames);
    int64_t next_status_ms = 0;
    // Starting as true when no time was given keeps the loop from reading the empty optional.
    bool metadata_sent = !args.metadata_at;
    uint64_t frame = 0;
    for (int64_t b = 0; b < total_blocks; ++b) {
        // Each due time is counted from begin, not from the previous block, so delays do not add
        // up: block 100 is due at 1000 ms even if block 99 was late.
        std::this_thread::sleep_until(begin + period * b);
        if (auto block = pool->acquire(kFrames)) {
            block->sample_rate = kRate;
            for (size_t f = 0; f < kFrames; ++f, ++frame) {
                // The phase comes from a frame count that runs on across blocks, so the wave has
                // no jump at their edges. At 1000 Hz one cycle takes 48 frames, ten to a block.
                float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * args.tone *
                                                             double(frame) / kRate));
                // Left and right are interleaved and equal: frame 3 fills samples 6 and 7.
                block->samples[2 * f] = v;
                block->samples[2 * f + 1] = v;
            }
            tap_tx.send(std::move(block));
        } else {
            // With no block to be had, this stretch of audio is lost, but the count still advances
            // so the sine stays in step with time.
            frame += kFrames;
        }
        auto t_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
        if (!metadata_sent && t_ms >= static_cast<int64_t>(*args.metadata_at * 1000)) {
            pipeline->update_metadata(args.title, args.artist);
            metadata_sent = true;
        }
        if (t_ms >= next_status_ms) {
            print_statuses(t_ms, pipeline->statuses());
            // Stepping from the planned time rather than from t_ms keeps reports on a fixed grid
            // of 0, 500, 1000 ms. After a long delay, successive blocks each print one until the
            // grid has caught up.
            next_status_ms += args.status_every_ms;
        }
    }

    // Stop as the engine does: close the tap, join the encoder, then stop the pipeline.
    auto final_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    tap_tx.reset();
    encoder.join();
    // Taken after the encoder thread has ended but before the pipeline is stopped, so the report
    // shows the outputs before they are shut down. Its time was read before the join and leaves
    // out the wait for the encoder.
    print_statuses(final_ms, pipeline->statuses());
    pipeline->stop();
    return 0;
}
