#include "platform/float_ring.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <span>
#include <thread>
#include <vector>

namespace zorvi::platform {
namespace {

// Queues `n` samples from `next` on, by push or written in place through room and commit;
// returns how many did not fit.
size_t write_run(FloatRing &ring, std::vector<float> &chunk, size_t next, size_t n, bool in_place) {
    // Values stay below 2^24, so every one is exact as a float.
    if (!in_place) {
        for (size_t i = 0; i < n; ++i)
            chunk[i] = static_cast<float>(next + i);
        return ring.push(chunk.data(), n);
    }
    FloatRing::Room room = ring.room(n);
    size_t i = 0;
    for (std::span<float> run : {room.first, room.second})
        for (float &x : run)
            x = static_cast<float>(next + i++);
    ring.commit(room.size());
    return n - room.size();
}

// The producer writes an increasing sequence in uneven chunks; whatever the consumer reads
// (through pop and skip) must be a strictly increasing run of it, and every sample is either
// read, skipped or reported dropped.
TEST(FloatRingConcurrency, ProducerConsumerKeepOrderAndAccountForEverySample) {
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place ? "written in place" : "pushed");
        constexpr size_t kTotal = 400'000;
        FloatRing ring(1024);
        std::atomic<bool> done{false};
        size_t dropped = 0;

        std::thread producer([&] {
            std::vector<float> chunk(97);
            size_t next = 0;
            while (next < kTotal) {
                size_t n = std::min(chunk.size() - next % 13, kTotal - next);
                size_t lost = write_run(ring, chunk, next, n, in_place);
                dropped += lost;
                next += n;
                if (lost != 0)
                    std::this_thread::yield();
            }
            done.store(true, std::memory_order_release);
        });

        size_t received = 0, skipped = 0;
        float last = -1.0f;
        bool ordered = true, drained = false;
        std::vector<float> buf(61);
        // hang bound: the producer never waits, so the run ends well under a second; a ring
        // that never reads empty once the producer is done stops the reading here, and the
        // checks below fail.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (size_t iter = 0; std::chrono::steady_clock::now() < until; ++iter) {
            bool finished = done.load(std::memory_order_acquire);
            if (iter % 17 == 0)
                skipped += ring.skip(5);
            size_t got = ring.pop(buf.data(), buf.size());
            for (size_t i = 0; i < got; ++i) {
                if (buf[i] <= last || buf[i] >= static_cast<float>(kTotal))
                    ordered = false;
                last = buf[i];
            }
            received += got;
            if (finished && ring.empty()) {
                drained = true;
                break;
            }
        }
        producer.join();
        EXPECT_TRUE(drained);
        EXPECT_TRUE(ordered);
        EXPECT_EQ(received + skipped + dropped, kTotal);
        EXPECT_GT(received, 0u);
    }
}

} // namespace
} // namespace zorvi::platform
