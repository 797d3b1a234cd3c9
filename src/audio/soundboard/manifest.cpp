#include "audio/soundboard/manifest.hpp"

#include "audio/soundboard/soundboard.hpp"
#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

namespace zorvi::audio {
namespace {

constexpr std::string_view kUntaggedText =
    "parse manifest: data did not match any variant of untagged enum ManifestFile";

struct MultiBankForm {
    std::vector<BankSpec> banks;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MultiBankForm>("struct MultiBank",
                                        j::field("banks", &MultiBankForm::banks));
    }
};

struct FlatForm {
    std::vector<SoundPadSpec> sounds;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FlatForm>("struct Flat", j::field("sounds", &FlatForm::sounds));
    }
};

// Opened without blocking (a FIFO never stalls the open) and checked before any byte is read:
// only a regular file of at most kManifestMaxBytes, so a device, a FIFO or a huge file fails
// at once instead of holding the caller or its memory.
Result<std::string> read_text(const std::string &path) {
    if (path.find('\0') != std::string::npos)
        return fail(platform::net::os_error_text(EINVAL));
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(platform::net::os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(platform::net::os_error_text(errno));
    if (S_ISDIR(st.st_mode))
        return fail(platform::net::os_error_text(EISDIR));
    if (!S_ISREG(st.st_mode))
        return fail(std::string(kManifestNotRegularText));
    if (uint64_t(st.st_size) > kManifestMaxBytes)
        return fail(std::string(kManifestTooLargeText));
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::string text;
    text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(platform::net::os_error_text(errno));
        if (n == 0)
            break;
        // A file that grew after the check is held to the same bound.
        if (text.size() + size_t(n) > kManifestMaxBytes)
            return fail(std::string(kManifestTooLargeText));
        text.append(buf, size_t(n));
    }
    if (!platform::text::is_valid_utf8(text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

// A path made only of its root ("/", "//", "/.") names no folder that could hold the file.
bool has_parent_folder(const std::filesystem::path &path) {
    for (const auto &part : path.relative_path())
        if (!part.empty() && part != ".")
            return true;
    return false;
}

} // namespace

Result<Manifest> parse_manifest(std::string_view text) {
    auto doc = records::json::parse_json_buffered(text);
    if (!doc)
        return fail("parse manifest: " + doc.error().text());
    // Only an object is either form: a top-level array would otherwise read as a record's
    // array form.
    if (!doc->root().is_object())
        return fail(std::string(kUntaggedText));
    Manifest m;
    if (auto multi = records::json::read_json_value<MultiBankForm>(doc->root())) {
        for (auto &bank : multi->banks) {
            m.banks.push_back(records::CartBankSummary{bank.id, bank.name, bank.pads.size()});
            for (auto &pad : bank.pads) {
                if (pad.bank_id.empty())
                    pad.bank_id = bank.id;
                m.sounds.push_back(std::move(pad));
            }
        }
        return m;
    }
    auto flat = records::json::read_json_value<FlatForm>(doc->root());
    if (!flat)
        return fail(std::string(kUntaggedText));
    m.banks.push_back(records::CartBankSummary{"default", "Default", flat->sounds.size()});
    for (auto &pad : flat->sounds) {
        if (pad.bank_id.empty())
            pad.bank_id = "default";
        m.sounds.push_back(std::move(pad));
    }
    return m;
}

Result<std::vector<records::CartPadState>>
Soundboard::load_manifest(const std::string &manifest_path) {
    const std::filesystem::path path(manifest_path);
    if (!path.has_parent_path() || !has_parent_folder(path))
        return fail("manifest has no parent directory");
    const std::filesystem::path folder = path.parent_path();
    auto text = read_text(manifest_path);
    if (!text)
        return fail("read manifest: " + text.error().text());
    auto manifest = parse_manifest(*text);
    if (!manifest)
        return std::unexpected(manifest.error());

    const uint32_t rate = sample_rate.load();
    // Decoded before the swap, so pad commands never wait behind a long decode; the wall keeps
    // its old pads until the new ones replace them all at once.
    const size_t count = std::min<size_t>(manifest->sounds.size(), MAX_PADS);
    if (manifest->sounds.size() > MAX_PADS)
        log::warn(kSoundboardLog, "[soundboard] Manifest has >MAX_PADS ({}) entries; truncating.",
                  MAX_PADS);
    std::vector<std::optional<Decoded>> decoded(count);
    uint64_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const SoundPadSpec &sound = manifest->sounds[i];
        const std::filesystem::path file = folder / sound.file;
        auto audio = decode_pad(file.string(), rate);
        if (!audio) {
            log::error(kSoundboardLog, "[soundboard] Failed to load '{}': {}", sound.file,
                       audio.error().text());
            continue;
        }
        // The one bound on a manifest: long files could otherwise take all memory.
        const uint64_t adding = uint64_t(audio->samples->size()) * sizeof(float);
        if (bytes + adding > kManifestBudgetBytes) {
            log::error(kSoundboardLog, "[soundboard] Failed to load '{}': {}", sound.file,
                       memory_limit_text(adding, bytes, kManifestBudgetBytes));
            continue;
        }
        bytes += adding;
        decoded[i] = std::move(*audio);
    }

    std::vector<records::CartPadState> pads;
    {
        std::lock_guard lock(index_);
        reset_slots_locked();
        for (size_t i = 0; i < count; ++i) {
            const SoundPadSpec &sound = manifest->sounds[i];
            const bool loaded = decoded[i].has_value();
            if (loaded) {
                fill_slot(*slots_[i], *decoded[i], false, 1.0f);
                log::info(kSoundboardLog, "[soundboard] pad[{}] {} \u2014 {} frames @ {} Hz", i,
                          sound.id, decoded[i]->frames, rate);
            }
            pad_index_.insert_or_assign(sound.id, i);
            pads.push_back(records::CartPadState{sound.id, sound.title, sound.duration,
                                                 sound.keyboard_shortcut, false, loaded,
                                                 sound.bank_id, sound.color_hex, sound.category,
                                                 sound.fade_in_ms, sound.fade_out_ms});
        }
        replace_lists(pads, std::move(manifest->banks));
    }
    return pads;
}

} // namespace zorvi::audio
