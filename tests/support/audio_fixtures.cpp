/*
 * Turns an AudioFixture description into a real audio file by running ffmpeg, and keeps the result
 * in a cache folder under a name built from the description. A table holds what differs between
 * containers, and the lookups and the encoder all read from it. A finished file is returned as it
 * is, so a change to the ffmpeg arguments shows only once the old files are deleted.
 */
#include "support/audio_fixtures.hpp"

#include "support/process.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace zorvi::test {
namespace fs = std::filesystem;
namespace {

// The muxer is kept apart from the extension because they can differ: m4a files use ipod and mka
// files use matroska. fixed_48k overrides the requested rate, and cover tells whether a picture is
// accepted.
struct Format {
    Container container;
    const char *name;
    const char *extension;
    const char *muxer;
    std::vector<std::string> codec;
    bool fixed_48k;
    bool cover;
};

const std::vector<Format> &formats() {
    static const std::vector<Format> all = {
        {Container::Wav, "wav", "wav", "wav", {"-c:a", "pcm_s16le"}, false, false},
        {Container::Aiff, "aiff", "aiff", "aiff", {"-c:a", "pcm_s16be"}, false, false},
        {Container::Flac, "flac", "flac", "flac", {"-c:a", "flac"}, false, true},
        {Container::Mp3, "mp3", "mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, false, true},
        {Container::M4aAac, "m4a-aac", "m4a", "ipod", {"-c:a", "aac", "-b:a", "128k"}, false, true},
        {Container::M4aAlac, "m4a-alac", "m4a", "ipod", {"-c:a", "alac"}, false, true},
        {Container::OggVorbis, "ogg-vorbis", "ogg", "ogg", {"-c:a", "libvorbis"}, false, false},
        {Container::Opus, "opus", "opus", "opus", {"-c:a", "libopus", "-b:a", "96k"}, true, false},
        {Container::Mka, "mka", "mka", "matroska", {"-c:a", "libvorbis"}, false, false},
        {Container::Webm, "webm", "webm", "webm", {"-c:a", "libopus", "-b:a", "96k"}, true, false},
        {Container::Caf, "caf", "caf", "caf", {"-c:a", "pcm_s16be"}, false, false},
    };
    return all;
}

// A container without a row gets the first one, Wav. The reference stays valid because the table
// is static.
const Format &format_of(Container c) {
    for (const auto &f : formats())
        if (f.container == c)
            return f;
    return formats().front();
}

// FNV-1a: a stable short name for the tag list, so equal descriptions share a file.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

} // namespace

std::vector<Container> all_containers() {
    std::vector<Container> out;
    for (const auto &f : formats())
        out.push_back(f.container);
    return out;
}

std::string_view container_name(Container c) {
    return format_of(c).name;
}
std::string_view container_extension(Container c) {
    return format_of(c).extension;
}

fs::path fixture_cache_dir() {
    const char *env = std::getenv("ZORVI_BUILD_DIR");
    // Only an absolute path from the environment counts; an unset, empty or relative value falls
    // back to the compiled-in folder.
    fs::path build = env && env[0] == '/' ? fs::path(env) : fs::path(ZORVI_BUILD_DIR);
    return build / "test-fixtures";
}

Result<fs::path> make_audio_fixture(const AudioFixture &fx) {
    const Format &f = format_of(fx.container);
    if (fx.cover && !f.cover)
        return fail(fmt::format("no cover picture in {} fixtures", f.name));
    if (fx.seconds <= 0 || fx.channels < 1 || fx.sample_rate <= 0)
        return fail("bad fixture description");
    // Settled before the name is built, so Opus requests for 44100 and 48000 share one file.
    int rate = f.fixed_48k ? 48000 : fx.sample_rate;

    std::string tags;
    for (const auto &[k, v] : fx.tags)
        tags += k + "=" + v + "\n";
    // Whatever changes the audio has to appear in this name, or two descriptions would share a
    // file. Half a second of stereo Opus at 440.5 Hz gives opus-tone-440.5hz-0.5s-48000-2ch.
    std::string stem = fmt::format(
        "{}-{}-{}hz-{}s-{}-{}ch{}{}", f.name, fx.signal == Signal::Tone ? "tone" : "silence",
        fx.frequency, fx.seconds, rate, fx.channels, fx.cover ? "-cover" : "",
        tags.empty() ? std::string() : fmt::format("-{:016x}", fnv1a(tags)));
    fs::path dir = fixture_cache_dir();
    fs::path target = dir / (stem + "." + f.extension);
    std::error_code ec;
    if (fs::exists(target, ec))
        return target;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));

    static std::atomic<int> counter{0};
    // The process id separates parallel test programs and the counter separates calls within one.
    // Staying in the target folder keeps the final rename on one file system.
    fs::path temp = dir / fmt::format(".{}.tmp-{}-{}.{}", stem, getpid(), counter++, f.extension);

    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-y",     "-f",       "lavfi",        "-i"};
    if (fx.signal == Signal::Tone)
        argv.push_back(fmt::format("sine=frequency={}:sample_rate={}", fx.frequency, rate));
    else
        argv.push_back(fmt::format("anullsrc=r={}:cl=mono", rate));
    // The picture is a second input, so it has to be added before the output options. The maps
    // then pick audio from input 0 and video from input 1, cut to a single frame.
    if (fx.cover) {
        for (const char *a : {"-f", "lavfi", "-i", "color=c=red:s=32x32"})
            argv.push_back(a);
        for (const char *a : {"-map", "0:a", "-map", "1:v", "-frames:v", "1", "-c:v", "png",
                              "-disposition:v:0", "attached_pic"})
            argv.push_back(a);
    }
    // Both generated sources are endless, so -t is what ends the file; -ac spreads the mono signal
    // over the requested channels.
    for (const auto &a : {std::string("-t"), fmt::format("{}", fx.seconds), std::string("-ac"),
                          std::to_string(fx.channels), std::string("-ar"), std::to_string(rate)})
        argv.push_back(a);
    argv.insert(argv.end(), f.codec.begin(), f.codec.end());
    if (fx.container == Container::Mp3) {
        argv.push_back("-id3v2_version");
        argv.push_back("3");
    }
    for (const auto &[k, v] : fx.tags) {
        argv.push_back("-metadata");
        argv.push_back(k + "=" + v);
    }
    argv.push_back("-f");
    argv.push_back(f.muxer);
    argv.push_back(temp.string());

    ProcessResult run = run_process(argv);
    if (!run.ok()) {
        fs::remove(temp, ec);
        return fail(fmt::format("ffmpeg failed for {} ({}): {}", target.filename().string(),
                                run.exit_code, run.err));
    }
    // If another process finished the same fixture first, the rename replaces its file with an
    // equivalent one.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail(
            fmt::format("cannot rename fixture into {}: {}", target.string(), ec.message()));
    }
    return target;
}

} // namespace zorvi::test
