#pragma once
// The one WAV (RIFF WAVE) file writer: into memory, a named file or an unnamed spill file. The
// header goes out first with zero sizes; finalize() writes the exact sizes. The 44-byte header
// serves integer samples of at most 16 bits on at most 2 channels, the 68-byte extensible one
// every other case.
#include "audio/encoders/spill_file.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <variant>
#include <vector>

namespace zorvi::audio {

enum class WavSampleKind { Int, Float };

struct WavFormat {
    uint16_t channels = 2;
    uint32_t sample_rate = 48000;
    uint16_t bits_per_sample = 16; // 8, 16, 24 or 32; floats only at 32
    WavSampleKind kind = WavSampleKind::Int;

    uint16_t bytes_per_sample() const { return static_cast<uint16_t>((bits_per_sample + 7) / 8); }
    uint16_t block_align() const { return static_cast<uint16_t>(channels * bytes_per_sample()); }
    bool extensible() const {
        return kind == WavSampleKind::Float || bits_per_sample > 16 || channels > 2;
    }
    std::size_t header_bytes() const { return extensible() ? 68 : 44; }
};

// The largest value the format's 32-bit size fields hold.
inline constexpr uint64_t kWavSizeFieldMax = 0xFFFFFFFF;

// The header as first written, both sizes 0.
std::vector<uint8_t> wav_header(const WavFormat &format);
// The header of a finished file of `data_bytes` sample bytes.
std::vector<uint8_t> wav_header(const WavFormat &format, uint32_t data_bytes);

// Refuses depths, channel counts and rates the format cannot carry.
Result<void> wav_format_check(const WavFormat &format);
// The most sample bytes, in whole frames, whose sizes fit fields of at most `size_field_max`.
uint64_t wav_data_limit(const WavFormat &format, uint64_t size_field_max = kWavSizeFieldMax);
// Integer samples of the format's depth (any of 8..32 bits) as the file stores them, appended.
void wav_pack_ints(const WavFormat &format, std::span<const int32_t> samples,
                   std::vector<uint8_t> &out);

class WavWriter {
public:
    static Result<WavWriter> in_memory(const WavFormat &format);
    // Creates the file, or truncates one that exists.
    static Result<WavWriter> in_file(const std::filesystem::path &path, const WavFormat &format);
    static Result<WavWriter> in_spill_file(const WavFormat &format);

    WavWriter(WavWriter &&) noexcept;
    WavWriter &operator=(WavWriter &&) noexcept;
    ~WavWriter();

    const WavFormat &format() const { return format_; }
    // Lowers the size-field maximum (tests reach the limit with a few samples).
    void set_size_field_max(uint64_t max) { size_field_max_ = max; }
    // Sample bytes the RIFF size can still count, in whole frames.
    uint64_t data_bytes_left() const;
    uint64_t data_bytes() const { return data_bytes_; }

    // Samples in order, interleaved. A run that would pass the size limit is refused whole.
    // 16-bit integer files only.
    Result<void> write_pcm16(std::span<const int16_t> samples);
    // Integer samples of the format's depth (any of 8..32 bits).
    Result<void> write_ints(std::span<const int32_t> samples);
    // 32-bit float files only; written unchanged.
    Result<void> write_floats(std::span<const float> samples);
    // Writes both sizes; fails after writing them when the last frame is incomplete.
    Result<void> finalize();

    // The file's bytes so far (memory and spill file writers).
    uint64_t file_bytes() const { return format_.header_bytes() + data_bytes_; }
    Result<std::size_t> read_at(uint64_t offset, std::span<uint8_t> out);
    // The memory writer's buffer.
    std::vector<uint8_t> take_memory();

private:
    struct FileCloser {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    struct NamedFile {
        std::unique_ptr<std::FILE, FileCloser> file;
    };
    using Store = std::variant<std::vector<uint8_t>, SpillFile, NamedFile>;

    WavWriter(const WavFormat &format, Store store);
    static Result<void> check(const WavFormat &format);
    Result<void> append(std::span<const uint8_t> bytes, uint64_t samples);
    Result<void> write_header(uint32_t riff_size, uint32_t data_size);

    WavFormat format_;
    Store store_;
    uint64_t data_bytes_ = 0;
    uint64_t samples_ = 0;
    uint64_t size_field_max_ = kWavSizeFieldMax;
    std::vector<uint8_t> scratch_;
};

} // namespace zorvi::audio
