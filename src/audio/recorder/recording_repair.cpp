/*
 * Makes part files left in a recording folder usable under their final names. The folder is listed
 * first; then each regular file is handled on its own, so one that fails is logged and left while
 * the rest go on. A WAV has its length and size fields put right before the rename, whereas an MP3
 * is just renamed. The rename comes last, so a file whose repair failed keeps its ".part" name and
 * is found again by the next run.
 */
#include "audio/recorder/recording_repair.hpp"

#include "audio/encoders/wav/wav_writer.hpp"
#include "audio/recorder/recording_writer.hpp"
#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zorvi::audio {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kRecordingRepairLog = "app_lib::audio::recorder";
constexpr size_t kHeader = 44;

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void recording_repair_put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Owns the descriptor, so every early return closes it; copying is deleted because two owners
// would close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::unexpected<Error> recording_repair_os_fail(int err) {
    return fail(platform::net::os_error_text(err));
}

// The header our writer puts in front of 16-bit stereo PCM.
bool is_our_header(const std::array<uint8_t, kHeader> &h) {
    const uint8_t *p = h.data();
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0 ||
        std::memcmp(p + 12, "fmt ", 4) != 0 || std::memcmp(p + 36, "data", 4) != 0)
        return false;
    // At 48000 the byte rate must be 192000, with 4 bytes a frame. The product is taken in 64
    // bits, so a huge rate cannot wrap round to a match.
    const uint32_t rate = le32(p + 24);
    return le32(p + 16) == 16 && le16(p + 20) == 1 && le16(p + 22) == 2 && rate > 0 &&
           le32(p + 28) == uint64_t{rate} * 4 && le16(p + 32) == 4 && le16(p + 34) == 16;
}

} // namespace

Result<void> repair_wav_part(const fs::path &part) {
    // O_NOFOLLOW makes the open fail on a link, even one put there after the caller looked at the
    // entry.
    Fd fd(::open(part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return recording_repair_os_fail(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return recording_repair_os_fail(errno);
    std::array<uint8_t, kHeader> header{};
    if (st.st_size < static_cast<off_t>(kHeader) ||
        ::pread(fd.get(), header.data(), kHeader, 0) != static_cast<ssize_t>(kHeader) ||
        !is_our_header(header))
        return fail("not a WAV file of this recorder");
    // Whole frames only, and no more than the size fields can describe.
    const uint64_t max_data = (kWavSizeFieldMax - (kHeader - 8)) / 4 * 4;
    // A file of 1003 bytes has 959 after the header, which gives 956 bytes of whole 4-byte frames
    // and a cut to 1000.
    const uint64_t data =
        std::min<uint64_t>((static_cast<uint64_t>(st.st_size) - kHeader) / 4 * 4, max_data);
    if (::ftruncate(fd.get(), static_cast<off_t>(kHeader + data)) != 0)
        return recording_repair_os_fail(errno);
    uint8_t riff[4], size[4];
    // The RIFF size leaves out its own first 8 bytes: 956 bytes of data give 992 here and 956 in
    // the data field.
    recording_repair_put32(riff, static_cast<uint32_t>(data + kHeader - 8));
    recording_repair_put32(size, static_cast<uint32_t>(data));
    if (::pwrite(fd.get(), riff, 4, 4) != 4 || ::pwrite(fd.get(), size, 4, 40) != 4)
        return recording_repair_os_fail(errno);
    // The caller renames next; syncing first keeps a final name from standing for sizes that never
    // reached the disk.
    if (::fsync(fd.get()) != 0)
        return recording_repair_os_fail(errno);
    return {};
}

std::vector<fs::path> repair_unfinished_recordings(const fs::path &folder) {
    std::vector<fs::path> repaired;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return repaired;
    // Collected before anything is renamed, since renaming during the walk could change what the
    // iterator returns.
    std::vector<fs::directory_entry> parts;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (name.ends_with(".mp3.part") || name.ends_with(".wav.part"))
            parts.push_back(*it);
    }
    for (const auto &entry : parts) {
        const fs::path &part = entry.path();
        std::error_code st_ec;
        // symlink_status() does not follow links, and an entry that can no longer be examined does
        // not count as regular either.
        if (!fs::is_regular_file(entry.symlink_status(st_ec))) {
            log::warn(kRecordingRepairLog,
                      "[recorder] Left unfinished recording {}: not a regular file", part.string());
            continue;
        }
        const std::string name = part.filename().string();
        if (name.ends_with(".wav.part")) {
            if (auto fixed = repair_wav_part(part); !fixed) {
                log::warn(kRecordingRepairLog, "[recorder] Left unfinished recording {}: {}",
                          part.string(), fixed.error().text());
                continue;
            }
        }
        // ".part" is 5 characters: "show.wav.part" becomes "show.wav".
        const fs::path final_path = part.parent_path() / name.substr(0, name.size() - 5);
        auto renamed = rename_without_replacing(part, final_path);
        if (!renamed) {
            log::warn(kRecordingRepairLog, "[recorder] Left unfinished recording {}: {}",
                      part.string(), renamed.error().text());
            continue;
        }
        log::info(kRecordingRepairLog, "[recorder] Repaired unfinished recording {}",
                  renamed->string());
        // The path really used, which may be "show_1.wav" when "show.wav" was taken.
        repaired.push_back(*renamed);
    }
    return repaired;
}

} // namespace zorvi::audio
