/*
 * Turns the cells the recorder thread writes into one status record. The atomics are loaded one by
 * one, so a snapshot may mix slightly different moments, while the texts and the segment count are
 * copied together under their locks. The folder to measure is read before those locks are taken.
 */
#include "audio/recorder/recorder_status.hpp"

#include <sys/statvfs.h>

namespace zorvi::audio {

std::optional<std::uint64_t> measure_disk_free(const std::filesystem::path &folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::uint64_t stereo_elapsed_secs(std::uint64_t samples, std::uint32_t rate) {
    // Two samples make one frame: 960000 samples at 48000 give 10 seconds, and a part second is
    // dropped.
    return samples / (2 * static_cast<std::uint64_t>(rate ? rate : 48000));
}

MasterRecorderStatus RecorderCells::status(const std::filesystem::path &default_folder) const {
    MasterRecorderStatus s;
    s.program_recording_active = program_active.load();
    s.program_elapsed_secs = stereo_elapsed_secs(program_samples.load(), program_rate.load());
    s.program_bytes_written = program_bytes.load();
    s.compliance_logger_active = compliance_active.load();
    s.compliance_segment_elapsed_secs =
        stereo_elapsed_secs(segment_samples.load(), segment_rate.load());
    s.compliance_total_elapsed_secs = total_elapsed_ns.load() / 1'000'000'000;
    s.compliance_bytes_written = compliance_bytes.load();
    const std::optional<std::string> configured = compliance_folder.get();
    {
        // value_locked() takes no lock itself, so these must stay held until the copies are made.
        std::scoped_lock lock(program_title.mutex(), program_file_path.mutex(),
                              program_error.mutex(), compliance_file_path.mutex(),
                              segment_count.mutex());
        s.program_title = program_title.value_locked();
        s.program_file_path = program_file_path.value_locked();
        s.program_recording_error = program_error.value_locked();
        s.compliance_file_path = compliance_file_path.value_locked();
        s.compliance_segments_count = segment_count.value_locked();
    }
    // Measured with the locks released, so a slow file system does not hold up a set(). A failed
    // measurement shows as 0.
    s.disk_free_bytes =
        measure_disk_free(configured ? std::filesystem::path(*configured) : default_folder)
            .value_or(0);
    return s;
}

} // namespace zorvi::audio
