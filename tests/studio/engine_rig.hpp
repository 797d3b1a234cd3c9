#pragma once
// An engine on the virtual host for tests: clock stopped unless asked, output captured to WAV
// files in a temp folder, plus readers for those files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/deck_state.hpp"
#include "audio/engine/mixer.hpp"
#include "db/station_db.hpp"
#include "platform/audio_host/virtual_host.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/restore.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace zorvi::test {

struct FloatWav {
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    std::vector<float> samples;
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Reads a 32-bit float WAV as written by the virtual host (values above 1.0 kept).
inline std::optional<FloatWav> read_float_wav(const std::filesystem::path &path) {
    std::string bytes = read_file(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    FloatWav wav;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = u32(at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0) {
            wav.format = u16(at + 8);
            wav.channels = u16(at + 10);
            wav.sample_rate = u32(at + 12);
        } else if (bytes.compare(at, 4, "data") == 0) {
            size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 4;
            wav.samples.resize(n);
            std::memcpy(wav.samples.data(), bytes.data() + at + 8, n * 4);
            return wav;
        }
        at += 8 + size;
    }
    return std::nullopt;
}

// One "sox FILE -n [effects] stats" figure from the Overall column ("RMS lev dB", "Pk lev dB").
inline std::optional<std::string> sox_stat(const std::filesystem::path &wav, const std::string &row,
                                           std::vector<std::string> effects = {}) {
    std::vector<std::string> argv = {"sox", wav.string(), "-n"};
    argv.insert(argv.end(), effects.begin(), effects.end());
    argv.push_back("stats");
    auto result = run_process(argv);
    if (!result.ok())
        return std::nullopt;
    size_t pos = result.err.find(row);
    if (pos == std::string::npos)
        return std::nullopt;
    size_t start = result.err.find_first_not_of(' ', pos + row.size());
    size_t end = result.err.find_first_of(" \n", start);
    return result.err.substr(start, end - start);
}

// Interleaved stereo track of `frames` frames made by `fill(frame, &left, &right)`.
template <typename F> std::shared_ptr<const std::vector<float>> make_track(size_t frames, F fill) {
    auto samples = std::make_shared<std::vector<float>>(frames * 2);
    for (size_t f = 0; f < frames; ++f)
        fill(f, (*samples)[2 * f], (*samples)[2 * f + 1]);
    return samples;
}

inline void install_track(audio::DeckState &deck, std::shared_ptr<const std::vector<float>> s) {
    audio::LoadedTrack track;
    track.frames = s->size() / 2;
    track.samples = std::move(s);
    deck.install_track(std::move(track));
    deck.playing = true;
}

inline void set_gains(studio::AudioEngine &engine, float master, float a, float b, float x,
                      uint8_t curve) {
    engine.mixer->edit([&](audio::GainSettings &g) {
        g.master_gain = master;
        g.deck_a_gain = a;
        g.deck_b_gain = b;
        g.crossfader = x;
        g.crossfader_curve = curve;
    });
}

struct EngineRig {
    TempDir dir{"zorvi-engine"};
    std::shared_ptr<platform::audio_host::VirtualHost> host;
    std::shared_ptr<studio::AudioEngine> engine;
    std::string error; // set when the engine could not be built

    // `devices_json` empty: the default virtual devices. `render_clock` null: the steady clock.
    explicit EngineRig(const std::string &devices_json = "", bool clock_stopped = true,
                       audio::RenderClock render_clock = nullptr) {
        platform::audio_host::VirtualHostOptions options;
        if (!devices_json.empty()) {
            auto devices = platform::audio_host::parse_virtual_devices(devices_json);
            EXPECT_TRUE(devices.has_value()) << (devices ? "" : devices.error().message);
            if (devices)
                options.devices = *devices;
        }
        options.capture_dir = dir.path().string();
        options.clock_stopped = clock_stopped;
        host = platform::audio_host::VirtualHost::create(std::move(options));
        auto made = studio::AudioEngine::create({host, render_clock});
        if (made)
            engine = *made;
        else
            error = made.error().message;
    }

    std::filesystem::path capture(const std::string &device, int n = 1) const {
        return dir.path() /
               (platform::audio_host::capture_file_stem(device) + "-" + std::to_string(n) + ".wav");
    }
    FloatWav read_capture(const std::string &device, int n = 1) const {
        auto wav = read_float_wav(capture(device, n));
        EXPECT_TRUE(wav.has_value()) << capture(device, n);
        return wav.value_or(FloatWav{});
    }
    void advance(uint64_t periods) { host->advance_periods(periods); }

    // The station database in `<dir>/zorvi`, in the engine's slot with the playlist store
    // loaded from it, as the start-up restore leaves them; nullopt when it cannot be opened.
    std::optional<db::StationDb> attach_station_db() {
        std::filesystem::path zorvi = dir.path() / "zorvi";
        std::filesystem::create_directories(zorvi);
        auto db = db::StationDb::open(zorvi);
        EXPECT_TRUE(db);
        if (!db)
            return std::nullopt;
        studio::adopt_station_db(*engine, *db);
        engine->playlists->attach(studio::PlaylistStore::load_from_db(*db));
        return *db;
    }
};

// Whether a thread of this process has this OS name (15 bytes at most).
inline bool thread_named(const std::string &wanted) {
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == wanted)
            found = true;
    }
    closedir(dir);
    return found;
}

// Polls `pred` until it holds or `bound` passes (a hang guard, not a timing check).
template <typename P> bool wait_until(P pred, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

} // namespace zorvi::test
