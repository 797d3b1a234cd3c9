/*
 * Builds WAV headers and writes samples behind them into one of three stores: a memory vector, a
 * spill file or a named file. A factory checks the format and puts down a header with zero sizes.
 * The write methods turn samples into little-endian bytes and go through append(), which enforces
 * the size limit and keeps data_bytes_ and samples_ in step. finalize() patches the two size
 * fields in place, so it must run before read_at() or take_memory() can give a complete file.
 */
#include "audio/encoders/wav/wav_writer.hpp"

#include "platform/net/tcp_stream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace zorvi::audio {
namespace {

// Samples are laid out as the format stores them: little-endian.
static_assert(std::endian::native == std::endian::little);

// header_with() copies one of these two tables into the extensible header, chosen by sample kind.
constexpr uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                    0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The array reference accepts only four-letter literals; the fifth char is the terminator and is
// not written.
void put_tag(std::vector<uint8_t> &out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}
// Low byte first: 0x1234 goes out as 0x34, 0x12.
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::unexpected<Error> wav_writer_os_fail(int err) {
    return fail(platform::net::os_error_text(err));
}

} // namespace

namespace {

// Writes the fields in file order. The length must equal header_bytes(), with the RIFF size at
// offset 4 and the data size in the last 4 bytes, because write_header() patches them there.
std::vector<uint8_t> header_with(const WavFormat &f, uint32_t riff_size, uint32_t data_bytes) {
    std::vector<uint8_t> out;
    out.reserve(f.header_bytes());
    put_tag(out, "RIFF");
    put32(out, riff_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    // Length of the fmt chunk body. The whole header is then 12 + 8 + 16 + 8 = 44 bytes, or 12 + 8
    // + 40 + 8 = 68 in the extensible form.
    put32(out, f.extensible() ? 40 : 16);
    put16(out, f.extensible() ? 0xFFFE : 1);
    put16(out, f.channels);
    put32(out, f.sample_rate);
    // Bytes per second: 48000 * 4 = 192000 for 16-bit stereo. wav_format_check() compares the same
    // product with the field's maximum.
    put32(out, f.sample_rate * f.block_align());
    put16(out, f.block_align());
    put16(out, static_cast<uint16_t>(f.bytes_per_sample() * 8));
    if (f.extensible()) {
        put16(out, 22);
        put16(out, f.bits_per_sample);
        // One mask bit per channel from the lowest up, at most 18: 6 channels give (1 << 6) - 1 =
        // 63.
        const uint32_t bits = std::min<uint32_t>(f.channels, 18);
        put32(out, bits >= 32 ? 0xFFFFFFFF : (uint32_t{1} << bits) - 1);
        const uint8_t *guid = f.kind == WavSampleKind::Float ? kFloatGuid : kPcmGuid;
        out.insert(out.end(), guid, guid + 16);
    }
    put_tag(out, "data");
    put32(out, data_bytes);
    return out;
}

} // namespace

std::vector<uint8_t> wav_header(const WavFormat &format) {
    return header_with(format, 0, 0);
}

std::vector<uint8_t> wav_header(const WavFormat &format, uint32_t data_bytes) {
    // The RIFF size leaves out its own tag and size field, 8 bytes: 1000 sample bytes behind a
    // 44-byte header give 1036.
    return header_with(format, static_cast<uint32_t>(data_bytes + format.header_bytes() - 8),
                       data_bytes);
}

Result<void> WavWriter::check(const WavFormat &f) {
    return wav_format_check(f);
}

Result<void> wav_format_check(const WavFormat &f) {
    const bool depth_ok = f.kind == WavSampleKind::Float
                              ? f.bits_per_sample == 32
                              : (f.bits_per_sample == 8 || f.bits_per_sample == 16 ||
                                 f.bits_per_sample == 24 || f.bits_per_sample == 32);
    if (!depth_ok)
        return fail(fmt::format("unsupported WAV format: {}-bit {} samples", f.bits_per_sample,
                                f.kind == WavSampleKind::Float ? "float" : "integer"));
    if (f.channels == 0)
        return fail("unsupported WAV format: 0 channels");
    // Multiplied in 64 bits, because a product wrapped to the header's 32 bits would pass the
    // comparison.
    if (uint64_t{f.sample_rate} * f.block_align() > kWavSizeFieldMax || f.sample_rate == 0)
        return fail(fmt::format("unsupported WAV format: sample rate {}", f.sample_rate));
    return {};
}

WavWriter::WavWriter(const WavFormat &format, Store store)
    : format_(format), store_(std::move(store)) {}
WavWriter::WavWriter(WavWriter &&) noexcept = default;
WavWriter &WavWriter::operator=(WavWriter &&) noexcept = default;
WavWriter::~WavWriter() = default;

Result<WavWriter> WavWriter::in_memory(const WavFormat &format) {
    if (auto ok = check(format); !ok)
        return std::unexpected(ok.error());
    WavWriter w(format, std::vector<uint8_t>(wav_header(format)));
    return w;
}

Result<WavWriter> WavWriter::in_file(const std::filesystem::path &path, const WavFormat &format) {
    // Checked before fopen(), since "wb" would empty an existing file even for a format that is
    // then refused.
    if (auto ok = check(format); !ok)
        return std::unexpected(ok.error());
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return wav_writer_os_fail(errno);
    // The writer owns the handle from here on, so the early return below closes it too.
    WavWriter w(format, NamedFile{std::unique_ptr<std::FILE, FileCloser>(f)});
    const auto header = wav_header(format);
    if (std::fwrite(header.data(), 1, header.size(), f) != header.size())
        return wav_writer_os_fail(errno);
    return w;
}

Result<WavWriter> WavWriter::in_spill_file(const WavFormat &format) {
    if (auto ok = check(format); !ok)
        return std::unexpected(ok.error());
    auto spill = SpillFile::create();
    if (!spill)
        return std::unexpected(spill.error());
    if (auto r = spill->append(wav_header(format)); !r)
        return std::unexpected(r.error());
    return WavWriter(format, std::move(*spill));
}

uint64_t wav_data_limit(const WavFormat &format, uint64_t size_field_max) {
    // What the RIFF size counts besides the samples: 36 or 60 bytes.
    const uint64_t overhead = format.header_bytes() - 8;
    // Keeps the unsigned subtraction below from wrapping to a huge limit.
    if (size_field_max <= overhead)
        return 0;
    const uint64_t align = format.block_align();
    // Rounds down to whole frames: for 16-bit stereo, 4294967295 - 36 = 4294967259 becomes
    // 4294967256.
    return (size_field_max - overhead) / align * align;
}

void wav_pack_ints(const WavFormat &format, std::span<const int32_t> samples,
                   std::vector<uint8_t> &out) {
    const std::size_t width = format.bytes_per_sample();
    const std::size_t at = out.size();
    // Sized once and filled through a pointer; what `out` already held stays in front.
    out.resize(at + samples.size() * width);
    uint8_t *p = out.data() + at;
    for (int32_t v : samples) {
        // So -128, 0 and 127 become 0, 128 and 255.
        if (width == 1) {
            *p++ = static_cast<uint8_t>(v + 128); // 8-bit WAV samples are unsigned
            continue;
        }
        const uint32_t u = static_cast<uint32_t>(v);
        // Takes the low `width` bytes without clamping: at 24 bits, -2 goes out as FE FF FF, and
        // anything above bit 23 is lost.
        for (std::size_t i = 0; i < width; ++i)
            *p++ = static_cast<uint8_t>(u >> (8 * i));
    }
}

uint64_t WavWriter::data_bytes_left() const {
    const uint64_t max = wav_data_limit(format_, size_field_max_);
    // A maximum lowered below what is already written gives 0 instead of a wrapped number.
    return max > data_bytes_ ? max - data_bytes_ : 0;
}

Result<void> WavWriter::append(std::span<const uint8_t> bytes, uint64_t samples) {
    // Refused before the store is touched, so the counts stay right and a shorter run can still be
    // written.
    if (bytes.size() > data_bytes_left())
        return fail("WAV size limit reached");
    Result<void> r;
    if (auto *mem = std::get_if<std::vector<uint8_t>>(&store_)) {
        mem->insert(mem->end(), bytes.begin(), bytes.end());
    } else if (auto *spill = std::get_if<SpillFile>(&store_)) {
        r = spill->append(bytes);
        // The failure can also lose samples that earlier calls accepted, as they were still in the
        // spill's buffer. Both counts are therefore rebuilt from the spill's size, not just left
        // as they were.
        if (!r) {
            // Only what reached the disk counts, in whole samples.
            const uint64_t header = format_.header_bytes();
            const uint64_t width = format_.bytes_per_sample();
            // The header itself may not have reached the disk whole; kept is then 0, not a wrapped
            // difference.
            const uint64_t kept = spill->size() > header ? spill->size() - header : 0;
            samples_ = kept / width;
            // With a 44-byte header, 16-bit samples and 1047 bytes on disk, 1003 kept bytes make
            // 501 samples, so this is 1002 and the file is cut to 1046. The cut can fall inside a
            // frame, which finalize() reports.
            data_bytes_ = samples_ * width;
            (void)spill->truncate(header + data_bytes_);
            return r;
        }
    } else {
        auto &file = std::get<NamedFile>(store_);
        if (std::fwrite(bytes.data(), 1, bytes.size(), file.file.get()) != bytes.size())
            return wav_writer_os_fail(errno);
    }
    data_bytes_ += bytes.size();
    samples_ += samples;
    return r;
}

Result<void> WavWriter::write_pcm16(std::span<const int16_t> samples) {
    if (format_.kind != WavSampleKind::Int || format_.bits_per_sample != 16)
        return fail("16-bit samples written to a WAV file of another depth");
    // The samples go out as their raw memory, which matches the file's layout only because of the
    // little-endian assertion above.
    return append(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(samples.data()),
                                           samples.size_bytes()),
                  samples.size());
}

Result<void> WavWriter::write_ints(std::span<const int32_t> samples) {
    if (format_.kind != WavSampleKind::Int)
        return fail("integer samples written to a float WAV file");
    // Cleared, not replaced, so the memory is used again by the next call.
    scratch_.clear();
    wav_pack_ints(format_, samples, scratch_);
    return append(scratch_, samples.size());
}

Result<void> WavWriter::write_floats(std::span<const float> samples) {
    if (format_.kind != WavSampleKind::Float)
        return fail("float samples written to an integer WAV file");
    return append(std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(samples.data()),
                                           samples.size_bytes()),
                  samples.size());
}

Result<void> WavWriter::write_header(uint32_t riff_size, uint32_t data_size) {
    std::vector<uint8_t> riff, data;
    put32(riff, riff_size);
    put32(data, data_size);
    // The data size is the last header field: offset 40 or 64.
    const std::size_t data_at = format_.header_bytes() - 4;
    if (auto *mem = std::get_if<std::vector<uint8_t>>(&store_)) {
        std::copy(riff.begin(), riff.end(), mem->begin() + 4);
        std::copy(data.begin(), data.end(), mem->begin() + static_cast<std::ptrdiff_t>(data_at));
        return {};
    }
    if (auto *spill = std::get_if<SpillFile>(&store_)) {
        // write_at() drains the spill first, so this works even while the header is still in its
        // buffer.
        if (auto r = spill->write_at(4, riff); !r)
            return r;
        return spill->write_at(data_at, data);
    }
    std::FILE *f = std::get<NamedFile>(store_).file.get();
    // Finishes at the end of the file, so samples written later are appended, and flushes, so a
    // delayed write error shows up here.
    const bool ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(riff.data(), 1, 4, f) == 4 &&
                    std::fseek(f, static_cast<long>(data_at), SEEK_SET) == 0 &&
                    std::fwrite(data.data(), 1, 4, f) == 4 && std::fseek(f, 0, SEEK_END) == 0 &&
                    std::fflush(f) == 0;
    return ok ? Result<void>() : wav_writer_os_fail(errno);
}

Result<void> WavWriter::finalize() {
    // The size limit keeps both fields in range.
    const auto data = static_cast<uint32_t>(data_bytes_);
    const auto riff = static_cast<uint32_t>(data_bytes_ + format_.header_bytes() - 8);
    if (auto r = write_header(riff, data); !r)
        return r;
    // For example, 5 samples on 2 channels leave a remainder of 1; the sizes just written still
    // count that odd sample.
    if (samples_ % format_.channels != 0)
        return fail(fmt::format("unfinished sample: {} samples for {} channels", samples_,
                                format_.channels));
    return {};
}

Result<std::size_t> WavWriter::read_at(uint64_t offset, std::span<uint8_t> out) {
    if (auto *mem = std::get_if<std::vector<uint8_t>>(&store_)) {
        // Also keeps the subtraction below from wrapping.
        if (offset >= mem->size())
            return std::size_t{0};
        const std::size_t n = std::min<std::size_t>(out.size(), mem->size() - offset);
        std::memcpy(out.data(), mem->data() + offset, n);
        return n;
    }
    if (auto *spill = std::get_if<SpillFile>(&store_))
        return spill->read_at(offset, out);
    return fail("a named WAV file is not read back");
}

std::vector<uint8_t> WavWriter::take_memory() {
    // Leaves an empty vector behind, so finalize() has to come first: write_header() patches the
    // header inside this buffer.
    if (auto *mem = std::get_if<std::vector<uint8_t>>(&store_))
        return std::exchange(*mem, {});
    return {};
}

} // namespace zorvi::audio
