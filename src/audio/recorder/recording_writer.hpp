#pragma once
// One recording file of the master recorder (a programme or a compliance segment): written as
// "<name>.part" beside its final name until it is finished, MP3 through LAME or 16-bit WAV.
#include "audio/encoders/wav/wav_writer.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::audio {

// "wav" in any ASCII case, at exactly three characters; every other text records MP3.
bool is_wav_format(std::string_view format);
// "wav" or "mp3", by the same rule.
std::string_view recording_extension(std::string_view format);

// The final path's file name with ".part" appended, in the same folder.
std::filesystem::path part_path_of(const std::filesystem::path &final_path);

// `wanted`, or the first of "<stem>_1<ext>", "<stem>_2<ext>", … whose final and ".part" paths
// are both free (nothing there, not even a dangling link).
std::filesystem::path free_recording_path(const std::filesystem::path &wanted);

// Renames `from` to `to`, or to the first free name after it (as above) when something is
// there: an existing file is never replaced. Returns the path used.
Result<std::filesystem::path> rename_without_replacing(const std::filesystem::path &from,
                                                       const std::filesystem::path &to);

// The programme title as a file-name stem: letters, digits and "-" kept, anything else "_",
// then leading and trailing "_" removed.
std::string sanitize_program_title(std::string_view title);
// "{title}_{%Y%m%d_%H%M%S}.{ext}" for the local time `local`.
std::string program_file_name(std::string_view title, std::string_view format,
                              const std::tm &local);
// "compliance_{%Y-%m-%d_%H-%M-%S}.{ext}" in `folder`.
std::filesystem::path compliance_file_name(const std::filesystem::path &folder,
                                           std::string_view format, const std::tm &local);

class RecordingWriter {
public:
    // Creates the folder and the ".part" file of `final_path` (emptied when it exists) for
    // 2-channel audio at `sample_rate`; fails, leaving no file, when the disk cannot take a
    // first buffer. `wav_size_field_max` lowers the WAV size limit (tests).
    static Result<RecordingWriter> open(const std::filesystem::path &final_path,
                                        std::string_view format, uint32_t sample_rate,
                                        uint32_t bitrate_kbps,
                                        uint64_t wav_size_field_max = kWavSizeFieldMax);

    RecordingWriter(RecordingWriter &&) noexcept;
    RecordingWriter &operator=(RecordingWriter &&) noexcept;
    ~RecordingWriter();

    // Interleaved stereo samples; a WAV file refuses a run beyond samples_left() whole. A
    // failed write (a full disk) loses this block and those still buffered; the file stays
    // whole and the next block is tried again.
    Result<void> write_block(std::span<const float> samples);
    // Samples the file can still take: for WAV what the 32-bit size fields can describe, in
    // whole frames; unbounded for MP3.
    uint64_t samples_left() const;
    // Flushes the encoder and the buffer, completes a WAV header and renames the part file to
    // the final path (or the next free name: nothing is replaced). Fails with "recording file
    // missing: {}" when the part file is gone. The writer is spent afterwards either way.
    Result<std::filesystem::path> finish();

    // Closes and deletes the part file: a recording that holds nothing is not kept.
    void discard();

    const std::filesystem::path &final_path() const;
    const std::filesystem::path &part_path() const;
    uint32_t sample_rate() const;
    bool is_wav() const;
    // The file's bytes so far (the WAV header not counted): what reached the file and what
    // waits in the 8192-byte buffer. A write that fails drops the buffer's bytes, so this
    // never runs ahead of the file by more than one buffer.
    uint64_t bytes_written() const;
    // Samples taken and not lost to a failed write (MP3: some may still be in the encoder).
    uint64_t samples_written() const;
    // The last write to the file failed (a block that only filled the buffer changes nothing).
    bool failing() const;

private:
    struct Impl;
    explicit RecordingWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zorvi::audio
