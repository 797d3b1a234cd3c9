// The RTP and HLS outputs on a 10-minute 128 kbps MP3 against ffmpeg doing the same job on the
// same file: RTP by CPU time into a loopback UDP socket, HLS by wall time into a folder.
#include "audio/outputs/hls/hls_output.hpp"
#include "audio/outputs/rtp/rtp_output.hpp"
#include "platform/log.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zorvi;

constexpr size_t kPacket = 418; // one 128 kbps frame at 44.1 kHz

const fs::path &bench_dir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / fmt::format("zorvi-bench-outputs-{}", ::getpid());
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 128 kbps MP3 of `seconds` made once per run.
fs::path mp3_file(int seconds) {
    const fs::path file = bench_dir() / fmt::format("in{}.mp3", seconds);
    if (fs::exists(file))
        return file;
    const std::string cmd =
        fmt::format("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=f=440:r=44100:d={}' -ac 2 "
                    "-c:a libmp3lame -b:a 128k '{}'",
                    seconds, file.string());
    if (std::system(cmd.c_str()) != 0)
        return {};
    return file;
}

// The 10-minute file's bytes.
const std::vector<uint8_t> &input_mp3() {
    static const std::vector<uint8_t> bytes = [] {
        const fs::path file = mp3_file(600);
        if (file.empty())
            return std::vector<uint8_t>();
        std::ifstream in(file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

// A bound loopback UDP socket nobody reads: the kernel drops what overflows it.
struct Sink {
    int fd = -1;
    uint16_t port = 0;
    Sink() {
        // An even port with the next one free for ffmpeg's RTCP.
        for (int tries = 0; tries < 100 && port == 0; ++tries) {
            int a = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(20000 + 2 * (std::rand() % 20000)));
            if (::bind(a, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
                fd = a;
                port = ntohs(addr.sin_port);
            } else {
                ::close(a);
            }
        }
    }
    ~Sink() { ::close(fd); }
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double children_cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// The file through RtpOutput in 418-byte packets; manual time is this thread's CPU time.
void BM_RtpOutputMp3File(benchmark::State &state) {
    log::configure("error");
    const auto &mp3 = input_mp3();
    if (mp3.empty())
        return state.SkipWithError("ffmpeg failed to make in.mp3");
    Sink sink;
    for (auto _ : state) {
        audio::RtpSettings s;
        s.port = sink.port;
        audio::RtpOutput out(s);
        if (!out.start())
            return state.SkipWithError("start failed");
        const double t0 = thread_cpu_seconds();
        for (size_t at = 0; at < mp3.size(); at += kPacket) {
            const size_t n = std::min(kPacket, mp3.size() - at);
            if (!out.write_encoded(std::span(mp3.data() + at, n)))
                return state.SkipWithError("send failed");
        }
        state.SetIterationTime(thread_cpu_seconds() - t0);
        out.stop();
    }
    state.counters["bytes"] = static_cast<double>(mp3.size());
    log::configure("info");
}
BENCHMARK(BM_RtpOutputMp3File)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime();

// The reference: ffmpeg copying the file into RTP; manual time is its CPU time. The argument is
// the input's length in seconds: the 1-second run is ffmpeg's fixed cost (start, probe).
void BM_FfmpegRtpMp3File(benchmark::State &state) {
    const fs::path file = mp3_file(static_cast<int>(state.range(0)));
    if (file.empty())
        return state.SkipWithError("ffmpeg failed to make the input");
    Sink sink;
    const std::string cmd = fmt::format(
        "ffmpeg -nostdin -v error -f mp3 -i '{}' -c copy -f rtp rtp://127.0.0.1:{} >/dev/null",
        file.string(), sink.port);
    for (auto _ : state) {
        const double c0 = children_cpu_seconds();
        if (std::system(cmd.c_str()) != 0)
            return state.SkipWithError("ffmpeg failed");
        state.SetIterationTime(children_cpu_seconds() - c0);
    }
}
BENCHMARK(BM_FfmpegRtpMp3File)
    ->Arg(600)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime();

// The file through HlsOutput in 418-byte packets: 6-s segments, 5 kept; wall time.
void BM_HlsOutputMp3File(benchmark::State &state) {
    log::configure("error");
    const auto &mp3 = input_mp3();
    if (mp3.empty())
        return state.SkipWithError("ffmpeg failed to make in.mp3");
    const fs::path dir = bench_dir() / "hls";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
        audio::HlsSettings s;
        s.folder = dir;
        audio::HlsOutput out(s);
        if (!out.start())
            return state.SkipWithError("start failed");
        for (size_t at = 0; at < mp3.size(); at += kPacket) {
            const size_t n = std::min(kPacket, mp3.size() - at);
            if (!out.write_encoded(std::span(mp3.data() + at, n)))
                return state.SkipWithError("segment write failed");
        }
        out.stop();
    }
    state.counters["bytes"] = static_cast<double>(mp3.size());
    log::configure("info");
}
BENCHMARK(BM_HlsOutputMp3File)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

// The reference: ffmpeg's HLS muxer on the same file with the same segment length and list.
// The argument as for RTP.
void BM_FfmpegHlsMp3File(benchmark::State &state) {
    const fs::path file = mp3_file(static_cast<int>(state.range(0)));
    if (file.empty())
        return state.SkipWithError("ffmpeg failed to make the input");
    const fs::path dir = bench_dir() / "ffhls";
    const std::string cmd = fmt::format(
        "ffmpeg -nostdin -v error -f mp3 -i '{}' -c copy -f hls -hls_time 6 -hls_list_size 5 "
        "-hls_flags delete_segments '{}'",
        file.string(), (dir / "playlist.m3u8").string());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(dir);
        fs::create_directories(dir);
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0)
            return state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_FfmpegHlsMp3File)
    ->Arg(600)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime();

} // namespace
