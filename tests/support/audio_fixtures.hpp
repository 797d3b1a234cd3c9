#pragma once
// Small audio files made at test time by ffmpeg and cached in the build tree, so nothing large
// is committed and parallel tests share one copy (each file appears whole, by rename).
#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::test {

enum class Container { Wav, Aiff, Flac, Mp3, M4aAac, M4aAlac, OggVorbis, Opus, Mka, Webm, Caf };
enum class Signal { Tone, Silence };

struct AudioFixture {
    Container container = Container::Wav;
    Signal signal = Signal::Tone;
    double seconds = 1.0;
    int sample_rate = 44100; // Opus and WebM are always 48000
    int channels = 2;        // a tone is the same sine on every channel
    double frequency = 440.0;
    // Written with ffmpeg -metadata, e.g. {"title", "Morning"}, {"artist", "Band"}.
    std::vector<std::pair<std::string, std::string>> tags;
    // A 32x32 PNG attached as cover picture (Mp3, M4aAac, M4aAlac and Flac only).
    bool cover = false;
};

// The file for this description, made on first use. Errors carry ffmpeg's message.
Result<std::filesystem::path> make_audio_fixture(const AudioFixture &fixture);

// Every container, for tables over all formats.
std::vector<Container> all_containers();
std::string_view container_name(Container c);      // "m4a-alac", …
std::string_view container_extension(Container c); // "m4a", …
// ZORVI_BUILD_DIR/test-fixtures (the variable, else the build folder this was compiled for).
std::filesystem::path fixture_cache_dir();

} // namespace zorvi::test
