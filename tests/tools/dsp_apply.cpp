// Test-only: runs a WAV file through a processing chain in 480-frame periods, as the audio
// thread runs the master chain, and writes the result as a 32-bit float WAV.
//   dsp_apply CHAIN_JSON IN.wav OUT.wav
// CHAIN_JSON is the stored chain form, e.g. {"chain":[{"type":"highpass","freq":80}]}, read
// and applied as the engine loads a stored chain; the chain is prepared at the file's rate and
// channel count.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/core/denormals.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "records/dsp_chain_config.hpp"

namespace {

using namespace zorvi;

struct Format {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t tag = 0; // 1 PCM, 3 float
    uint16_t bits = 0;
    uint64_t data_bytes = 0;
};

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Reads up to the start of the samples: PCM 16/24/32-bit or 32-bit float, plain or extensible.
Result<Format> read_wav_header(std::FILE *in) {
    unsigned char h[12];
    if (std::fread(h, 1, 12, in) != 12 || std::memcmp(h, "RIFF", 4) ||
        std::memcmp(h + 8, "WAVE", 4))
        return fail("not a WAV file");
    Format f;
    for (;;) {
        unsigned char c[8];
        if (std::fread(c, 1, 8, in) != 8)
            return fail("no data chunk");
        const uint32_t size = le32(c + 4);
        if (!std::memcmp(c, "data", 4)) {
            f.data_bytes = size;
            break;
        }
        std::vector<unsigned char> body(size + (size & 1));
        if (std::fread(body.data(), 1, body.size(), in) != body.size())
            return fail("truncated chunk");
        if (!std::memcmp(c, "fmt ", 4) && size >= 16) {
            f.tag = le16(&body[0]);
            f.channels = le16(&body[2]);
            f.rate = le32(&body[4]);
            f.bits = le16(&body[14]);
            if (f.tag == 0xFFFE && size >= 26)
                f.tag = le16(&body[24]);
        }
    }
    const bool known = (f.tag == 3 && f.bits == 32) ||
                       (f.tag == 1 && (f.bits == 16 || f.bits == 24 || f.bits == 32));
    if (f.channels == 0 || f.channels > 255 || !known)
        return fail("unsupported sample format");
    return f;
}

// Converts `count` samples of the file's format to floats.
void to_floats(const Format &f, const unsigned char *in, size_t count, float *out) {
    if (f.tag == 3) {
        std::memcpy(out, in, count * 4);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        if (f.bits == 16) {
            out[i] = float(int16_t(le16(in + 2 * i))) / 32768.0f;
        } else if (f.bits == 24) {
            const unsigned char *s = in + 3 * i;
            const int32_t v =
                int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
            out[i] = float(v) / 8388608.0f;
        } else {
            out[i] = float(double(int32_t(le32(in + 4 * i))) / 2147483648.0);
        }
    }
}

void write_float_wav_header(std::FILE *out, const Format &f, uint64_t samples) {
    const uint32_t bytes = uint32_t(samples * 4);
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, out); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, out); };
    std::fwrite("RIFF", 1, 4, out);
    u32(4 + 26 + 12 + 8 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, out);
    u32(18);
    u16(3);
    u16(f.channels);
    u32(f.rate);
    u32(f.rate * f.channels * 4);
    u16(uint16_t(f.channels * 4));
    u16(32);
    u16(0);
    std::fwrite("fact", 1, 4, out);
    u32(4);
    u32(uint32_t(samples / f.channels));
    std::fwrite("data", 1, 4, out);
    u32(bytes);
}

// Reads the chain with the engine's own reader and loads it as the engine loads a stored chain.
// Anything the loader would skip or refuse is an error here, with the processor's own text.
Result<void> build_chain(std::string_view text, audio::SharedDspChain &shared, uint32_t rate,
                         uint8_t channels) {
    auto config = records::parse_json_dsp_chain_config(text);
    if (!config)
        return fail("chain: " + config.error().message);
    const audio::DspRegistry registry = audio::make_default_dsp_registry();
    for (const records::DspProcessorConfig &entry : config->chain) {
        auto processor = registry.create(entry.type);
        if (!processor)
            return fail("chain: unknown type " + entry.type);
        for (const auto &[name, value] : entry.params)
            if (value.is_number())
                if (auto r = processor->set_param(name, float(value.as_f64())); !r)
                    return fail(r.error().message);
    }
    std::lock_guard lock(shared.mutex);
    shared.chain.prepare(rate, channels);
    return shared.chain.apply_config(*config, registry);
}

int failed(const std::string &text) {
    std::fprintf(stderr, "error: %s\n", text.c_str());
    return 1;
}

int run(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: dsp_apply CHAIN_JSON IN.wav OUT.wav\n", stderr);
        return 2;
    }
    std::FILE *in = std::fopen(argv[2], "rb");
    if (!in)
        return failed(std::string("cannot open ") + argv[2]);
    auto format = read_wav_header(in);
    if (!format)
        return failed(std::string(argv[2]) + ": " + format.error().message);
    const Format f = *format;
    audio::SharedDspChain shared;
    if (auto r = build_chain(argv[1], shared, f.rate, uint8_t(f.channels)); !r)
        return failed(r.error().message);
    std::FILE *out = std::fopen(argv[3], "wb");
    if (!out)
        return failed(std::string("cannot write ") + argv[3]);

    // Streamed in batches of whole periods; each period goes through the chain on its own.
    const size_t width = f.bits / 8;
    const size_t period = size_t(480) * f.channels;
    const size_t batch = 64 * period;
    const uint64_t total = f.data_bytes / width;
    write_float_wav_header(out, f, total);
    std::vector<unsigned char> raw(batch * width);
    std::vector<float> samples(batch);
    const audio::ChainSnapshot &chain = *shared.published.read();
    audio::ScopedFlushDenormals flush_denormals;
    for (uint64_t done = 0; done < total;) {
        const size_t want = size_t(std::min<uint64_t>(batch, total - done));
        const size_t got = std::fread(raw.data(), width, want, in);
        to_floats(f, raw.data(), got, samples.data());
        std::span<float> all(samples.data(), got);
        for (size_t at = 0; at < got; at += period)
            (void)audio::run_chain(chain, all.subspan(at, std::min(period, got - at)));
        std::fwrite(samples.data(), 4, got, out);
        done += got;
        if (got < want)
            break;
    }
    std::fclose(in);
    if (std::fclose(out) != 0)
        return failed(std::string("cannot write ") + argv[3]);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return run(argc, argv);
}
