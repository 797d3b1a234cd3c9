// SRT listener fan-out: the cost of one write_encoded with 1 and with 8 connected callers, in
// the same run. Each packet is copied once and shared, and one send wakes one session, so the
// two should cost about the same. Packets go every 2 ms (faster than on air; the callers never
// lag) and only the write itself is timed, in the writing thread's CPU time (a loaded machine
// preempts it at random; its wall time is the counter wall_ns).
#include "audio/outputs/srt/srt_output.hpp"
#include "platform/log.hpp"

#include <benchmark/benchmark.h>
#include <srt/srt.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using namespace zorvi;
using Clock = std::chrono::steady_clock;

double srt_fanout_thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

uint16_t free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A caller that reads and discards until its connection ends.
struct DrainingCaller {
    SRTSOCKET sock = SRT_INVALID_SOCK;
    std::thread reader;

    explicit DrainingCaller(uint16_t port) {
        sock = srt_create_socket();
        int timeout = 2000;
        srt_setsockflag(sock, SRTO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (srt_connect(sock, reinterpret_cast<sockaddr *>(&a), sizeof a) == SRT_ERROR)
            return;
        reader = std::thread([s = sock] {
            char buf[1500];
            while (srt_recvmsg(s, buf, sizeof buf) >= 0 || srt_getsockstate(s) == SRTS_CONNECTED) {
            }
        });
    }
    ~DrainingCaller() {
        srt_close(sock);
        if (reader.joinable())
            reader.join();
    }
};

void BM_SrtFanoutWrite(benchmark::State &state) {
    log::configure("error");
    const uint16_t port = free_udp_port();
    audio::SrtOutput out(audio::SrtSettings{"127.0.0.1", "", 120, port, audio::SrtMode::Listener});
    if (!out.start())
        return state.SkipWithError("listener did not start");
    std::vector<std::unique_ptr<DrainingCaller>> callers;
    for (int i = 0; i < state.range(0); ++i)
        callers.push_back(std::make_unique<DrainingCaller>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // every session subscribed
    const std::vector<uint8_t> packet(418, 0x5a);                // one 128 kbit/s MP3 frame
    double wall = 0;
    for (auto _ : state) {
        const auto began = Clock::now();
        const double cpu_began = srt_fanout_thread_cpu_seconds();
        auto written = out.write_encoded(packet);
        const double cpu = srt_fanout_thread_cpu_seconds() - cpu_began;
        wall += std::chrono::duration<double>(Clock::now() - began).count();
        benchmark::DoNotOptimize(written);
        state.SetIterationTime(cpu);
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the sessions send it
    }
    out.stop();
    callers.clear();
    state.counters["callers"] = static_cast<double>(state.range(0));
    state.counters["wall_ns"] = wall * 1e9 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SrtFanoutWrite)->Arg(1)->Arg(8)->UseManualTime()->Iterations(1500);

} // namespace
