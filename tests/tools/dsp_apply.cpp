// Test-only: runs a WAV file through a processing chain in 480-frame periods, as the audio
// thread runs the master chain, and writes the result as a 32-bit float WAV.
//   dsp_apply CHAIN_JSON IN.wav OUT.wav
// CHAIN_JSON is the stored chain form, e.g. {"chain":[{"type":"highpass","freq":80}]}; each
// entry's type comes from the registry and its numbers are set as parameters. The processors
// are prepared at the file's rate and channel count.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "audio/core/denormals.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "records/json/reader.hpp"
#include "records/json/value.hpp"

namespace {

using namespace zorvi;
namespace json = zorvi::records::json;

struct Audio {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<float> samples;
};

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}

// PCM 16/24/32-bit and 32-bit float, plain or extensible format.
Result<Audio> read_wav(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail("cannot open " + path);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4))
        return fail(path + " is not a WAV file");
    Audio a;
    uint16_t format = 0, bits = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(&b[at + 4]);
        const size_t body = at + 8;
        const size_t end = std::min(b.size(), body + size);
        if (!std::memcmp(&b[at], "fmt ", 4) && size >= 16) {
            format = le16(&b[body]);
            a.channels = le16(&b[body + 2]);
            a.rate = le32(&b[body + 4]);
            bits = le16(&b[body + 14]);
            if (format == 0xFFFE && size >= 26)
                format = le16(&b[body + 24]);
        } else if (!std::memcmp(&b[at], "data", 4)) {
            const size_t width = bits / 8;
            if (a.channels == 0 || width == 0)
                return fail(path + ": data before a usable format");
            for (size_t p = body; p + width <= end; p += width) {
                const unsigned char *s = &b[p];
                if (format == 3 && bits == 32) {
                    float f;
                    std::memcpy(&f, s, 4);
                    a.samples.push_back(f);
                } else if (format == 1 && bits == 16) {
                    a.samples.push_back(float(int16_t(le16(s))) / 32768.0f);
                } else if (format == 1 && bits == 24) {
                    const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 |
                                              uint32_t(s[2]) << 24) >>
                                      8;
                    a.samples.push_back(float(v) / 8388608.0f);
                } else if (format == 1 && bits == 32) {
                    a.samples.push_back(float(double(int32_t(le32(s))) / 2147483648.0));
                } else {
                    return fail(path + ": unsupported sample format");
                }
            }
            return a;
        }
        at = body + size + (size & 1);
    }
    return fail(path + ": no data chunk");
}

Result<void> write_wav(const std::string &path, const Audio &a) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    const uint32_t bytes = uint32_t(a.samples.size() * 4);
    out.write("RIFF", 4);
    u32(4 + 26 + 12 + 8 + bytes);
    out.write("WAVEfmt ", 8);
    u32(18);
    u16(3);
    u16(a.channels);
    u32(a.rate);
    u32(a.rate * a.channels * 4);
    u16(uint16_t(a.channels * 4));
    u16(32);
    u16(0);
    out.write("fact", 4);
    u32(4);
    u32(uint32_t(a.samples.size() / a.channels));
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char *>(a.samples.data()), bytes);
    if (!out)
        return fail("cannot write " + path);
    return {};
}

// Builds the chain; any entry or parameter that does not apply is an error here.
Result<void> build_chain(std::string_view text, audio::SharedDspChain &shared, uint32_t rate,
                         uint8_t channels) {
    auto doc = json::parse_json_value(text);
    if (!doc)
        return fail("chain: " + doc.error().message);
    const json::JsonValue *list = doc->find("chain");
    if (!list || !list->is_array())
        return fail("chain: no \"chain\" list");
    const audio::DspRegistry registry = audio::make_default_dsp_registry();
    std::lock_guard lock(shared.mutex);
    shared.chain.prepare(rate, channels);
    for (const json::JsonValue &entry : list->as_array()) {
        const json::JsonValue *type = entry.find("type");
        if (!type)
            type = entry.find("type_id");
        if (!type || !type->is_string())
            return fail("chain: an entry without a type");
        auto processor = registry.create(type->as_string());
        if (!processor)
            return fail("chain: unknown type " + type->as_string());
        processor->prepare(rate, channels);
        for (const json::JsonMember &m : entry.members()) {
            if (!m.value.is_number())
                continue;
            if (auto r = processor->set_param(m.key, float(m.value.as_f64())); !r)
                return fail(r.error().message);
        }
        shared.chain.add_processor(std::move(processor));
    }
    return {};
}

int run(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: dsp_apply CHAIN_JSON IN.wav OUT.wav\n", stderr);
        return 2;
    }
    auto audio_in = read_wav(argv[2]);
    if (!audio_in) {
        std::fprintf(stderr, "error: %s\n", audio_in.error().message.c_str());
        return 1;
    }
    Audio a = std::move(*audio_in);
    if (a.channels > 255) {
        std::fputs("error: too many channels\n", stderr);
        return 1;
    }
    audio::SharedDspChain shared;
    if (auto r = build_chain(argv[1], shared, a.rate, uint8_t(a.channels)); !r) {
        std::fprintf(stderr, "error: %s\n", r.error().message.c_str());
        return 1;
    }
    const audio::ChainSnapshot &chain = *shared.published.read();
    const size_t period = size_t(480) * a.channels;
    std::span<float> all(a.samples);
    audio::ScopedFlushDenormals flush_denormals;
    for (size_t at = 0; at < all.size(); at += period)
        (void)audio::run_chain(chain, all.subspan(at, std::min(period, all.size() - at)));
    if (auto r = write_wav(argv[3], a); !r) {
        std::fprintf(stderr, "error: %s\n", r.error().message.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    return run(argc, argv);
}
