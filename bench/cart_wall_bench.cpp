// The cart wall: one render period with 32 looping pads against the same multiply-adds in a
// bare loop, and the start-up restore of the 16 default pads against decoding their files.
#include "audio/decoder/track_decoding.hpp"
#include "audio/soundboard/cart_storage.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "db/station_db.hpp"
#include "platform/paths.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPeriod = 480;

std::vector<std::shared_ptr<const std::vector<float>>> pad_buffers() {
    std::vector<std::shared_ptr<const std::vector<float>>> out;
    for (size_t i = 0; i < zorvi::audio::MAX_PADS; ++i) {
        const size_t frames = 24000 + 977 * i; // lengths that wrap at different places
        auto s = std::make_shared<std::vector<float>>(2 * frames);
        for (size_t k = 0; k < s->size(); ++k)
            (*s)[k] = float((k * 7 + i) % 200) / 1000.0f - 0.1f;
        out.push_back(std::move(s));
    }
    return out;
}

void BM_CartMixPeriod32Looping(benchmark::State &state) {
    const auto buffers = pad_buffers();
    zorvi::audio::Soundboard wall;
    for (size_t i = 0; i < buffers.size(); ++i) {
        auto &slot = wall.slot(i);
        slot.set_samples(buffers[i], buffers[i]->size() / 2);
        slot.looping = true;
        slot.playing = true;
    }
    std::vector<float> cart;
    cart.reserve(2 * kPeriod);
    zorvi::audio::RenderReader reader;
    for (auto _ : state) {
        zorvi::audio::RenderReader::Period period(reader);
        wall.mix_period(cart, kPeriod);
        benchmark::DoNotOptimize(cart.data());
    }
}
BENCHMARK(BM_CartMixPeriod32Looping);

// The reference: the same sums over the same buffers, positions kept in a plain array.
void BM_CartBareLoop32Looping(benchmark::State &state) {
    const auto buffers = pad_buffers();
    std::vector<uint64_t> pos(buffers.size(), 0);
    std::vector<float> cart(2 * kPeriod);
    const float g = 1.0f * 0.9f;
    for (auto _ : state) {
        std::fill(cart.begin(), cart.end(), 0.0f);
        for (size_t i = 0; i < buffers.size(); ++i) {
            const float *s = buffers[i]->data();
            const uint64_t frames = buffers[i]->size() / 2;
            uint64_t p = pos[i];
            for (size_t k = 0; k < kPeriod; ++k) {
                if (p >= frames)
                    p = 0;
                cart[2 * k] += s[2 * p] * g;
                cart[2 * k + 1] += s[2 * p + 1] * g;
                ++p;
            }
            pos[i] = p;
        }
        benchmark::DoNotOptimize(cart.data());
    }
}
BENCHMARK(BM_CartBareLoop32Looping);

// A station seeded once with the default bank of this build's sounds.
struct SeededStation {
    std::filesystem::path dir;
    std::optional<zorvi::db::StationDb> db;
    std::filesystem::path sounds = zorvi::platform::build_sounds_dir();
    SeededStation() {
        dir = std::filesystem::temp_directory_path() /
              ("zorvi-cart-bench-" + std::to_string(::getpid()));
        auto opened = zorvi::db::StationDb::open(dir);
        if (opened) {
            db = *opened;
            (void)zorvi::audio::seed_default_bank(*db, sounds);
        }
    }
    ~SeededStation() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// The restore decodes its pads side by side: CPU is the whole process's, so its workers count
// against the single-threaded references below.
void BM_CartRestoreDefaultBank(benchmark::State &state) {
    SeededStation station;
    if (!station.db) {
        state.SkipWithError("no station database");
        return;
    }
    for (auto _ : state) {
        zorvi::audio::Soundboard wall;
        wall.restore_from_db(*station.db, station.sounds);
        if (wall.pad_list().size() != 16 || !wall.pad_list().back().is_loaded) {
            state.SkipWithError("the default bank did not load");
            return;
        }
    }
}
BENCHMARK(BM_CartRestoreDefaultBank)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The restore's reference: the 16 decodes in a bare loop. Run it and the restore with
// `--studio-allocator`, as the studio runs: under glibc's defaults each decode here reuses the
// previous one's warm buffer, which no process with the studio's setting does.
void BM_CartDecodeDefaultFiles(benchmark::State &state) {
    const auto sounds = zorvi::platform::build_sounds_dir();
    for (auto _ : state) {
        for (const auto &pad : zorvi::audio::DEFAULT_CART_PADS) {
            auto decoded = zorvi::audio::decode_track_file(
                (sounds / pad.file).string(), {.widen_mono = true, .budget_bytes = {}});
            if (!decoded) {
                state.SkipWithError(decoded.error().text().c_str());
                return;
            }
            benchmark::DoNotOptimize(decoded->samples.data());
        }
    }
}
BENCHMARK(BM_CartDecodeDefaultFiles)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same decodes keeping all 16 results until the end, as a wall holds its pads. Its distance
// to the restore is the wall's own cost.
void BM_CartDecodeDefaultFilesKept(benchmark::State &state) {
    const auto sounds = zorvi::platform::build_sounds_dir();
    for (auto _ : state) {
        std::vector<std::vector<float>> kept;
        kept.reserve(zorvi::audio::DEFAULT_CART_PADS.size());
        for (const auto &pad : zorvi::audio::DEFAULT_CART_PADS) {
            auto decoded = zorvi::audio::decode_track_file(
                (sounds / pad.file).string(), {.widen_mono = true, .budget_bytes = {}});
            if (!decoded) {
                state.SkipWithError(decoded.error().text().c_str());
                return;
            }
            kept.push_back(std::move(decoded->samples));
        }
        benchmark::DoNotOptimize(kept.data());
    }
}
BENCHMARK(BM_CartDecodeDefaultFilesKept)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace
