#pragma once
// A cart-wall manifest file: banks of sounds, or one flat list, with files relative to the
// manifest's folder.
#include "platform/error.hpp"
#include "records/json/record.hpp"
#include "records/slot_pad_records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

struct SoundPadSpec {
    std::string id;
    std::string title;
    std::string file;
    double duration = 0.0;
    std::string keyboard_shortcut;
    std::string bank_id;
    std::string color_hex;
    std::string category;
    uint32_t fade_in_ms = 0;
    uint32_t fade_out_ms = 0;

    static constexpr auto json_record() {
        namespace j = records::json;
        using S = SoundPadSpec;
        return j::record<S>("struct SoundPadSpec", j::field("id", &S::id),
                            j::field("title", &S::title), j::field("file", &S::file),
                            j::field("duration", &S::duration),
                            j::field("keyboardShortcut", &S::keyboard_shortcut),
                            j::field("bankId", &S::bank_id).defaulted(),
                            j::field("colorHex", &S::color_hex).defaulted(),
                            j::field("category", &S::category).defaulted(),
                            j::field("fadeInMs", &S::fade_in_ms).defaulted(),
                            j::field("fadeOutMs", &S::fade_out_ms).defaulted());
    }
};

struct BankSpec {
    std::string id;
    std::string name;
    std::vector<SoundPadSpec> pads;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<BankSpec>("struct BankSpec", j::field("id", &BankSpec::id),
                                   j::field("name", &BankSpec::name),
                                   j::field("pads", &BankSpec::pads).defaulted());
    }
};

struct Manifest {
    std::vector<records::CartBankSummary> banks; // padCount counts every sound of the file
    std::vector<SoundPadSpec> sounds;            // in file order, bankId settled
};

// A manifest is a regular file of at most 16 MiB; anything else fails with "read manifest: "
// and one of these texts before a byte of it is read.
inline constexpr uint64_t kManifestMaxBytes = 16ull << 20;
inline constexpr std::string_view kManifestNotRegularText = "not a regular file";
inline constexpr std::string_view kManifestTooLargeText = "file is larger than 16 MiB";

// The banks form first, then the flat form; errors are "parse manifest: {}".
Result<Manifest> parse_manifest(std::string_view text);

} // namespace zorvi::audio
