#include "audio/soundboard/manifest.hpp"

#include "audio/soundboard/soundboard.hpp"
#include "platform/log.hpp"
#include "platform/net/tcp_stream.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace zorvi::audio {
namespace {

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

Result<std::string> read_text(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(platform::net::os_error_text(errno));
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(platform::net::os_error_text(err));
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    if (!platform::text::is_valid_utf8(text))
        return fail("stream did not contain valid UTF-8");
    return text;
}

} // namespace

Result<Manifest> parse_manifest(std::string_view text) {
    auto doc = records::json::parse_json_buffered(text);
    if (!doc)
        return fail("parse manifest: " + doc.error().text());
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
        return fail("parse manifest: data did not match any variant of untagged enum ManifestFile");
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
    if (!path.has_parent_path())
        return fail("manifest has no parent directory");
    const std::filesystem::path folder = path.parent_path();
    auto text = read_text(manifest_path);
    if (!text)
        return fail("read manifest: " + text.error().text());
    auto manifest = parse_manifest(*text);
    if (!manifest)
        return std::unexpected(manifest.error());

    const uint32_t rate = sample_rate.load();
    std::vector<records::CartPadState> pads;
    {
        // Held through the decoding; the render thread sees the slots emptied, then filled.
        std::lock_guard lock(index_);
        reset_slots_locked();
        uint64_t bytes = 0;
        size_t i = 0;
        for (const auto &sound : manifest->sounds) {
            if (i >= MAX_PADS) {
                log::warn(kSoundboardLog,
                          "[soundboard] Manifest has >MAX_PADS ({}) entries; truncating.", MAX_PADS);
                break;
            }
            const std::filesystem::path file = folder / sound.file;
            auto audio = decode_pad(file.string(), rate);
            bool loaded = false;
            if (!audio) {
                log::error(kSoundboardLog, "[soundboard] Failed to load '{}': {}", sound.file,
                           audio.error().text());
            } else {
                // The one bound on a manifest: long files could otherwise take all memory.
                const uint64_t adding = uint64_t(audio->samples->size()) * sizeof(float);
                if (bytes + adding > kManifestBudgetBytes) {
                    log::error(kSoundboardLog, "[soundboard] Failed to load '{}': {}", sound.file,
                               memory_limit_text(adding, bytes, kManifestBudgetBytes));
                } else {
                    bytes += adding;
                    fill_slot(*slots_[i], *audio, false, 1.0f);
                    loaded = true;
                    log::info(kSoundboardLog, "[soundboard] pad[{}] {} \u2014 {} frames @ {} Hz", i,
                              sound.id, audio->frames, rate);
                }
            }
            pad_index_.insert_or_assign(sound.id, i);
            pads.push_back(records::CartPadState{sound.id, sound.title, sound.duration,
                                                 sound.keyboard_shortcut, false, loaded,
                                                 sound.bank_id, sound.color_hex, sound.category,
                                                 sound.fade_in_ms, sound.fade_out_ms});
            ++i;
        }
        replace_lists(pads, std::move(manifest->banks));
    }
    return pads;
}

} // namespace zorvi::audio
