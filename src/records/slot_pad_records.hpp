#pragma once
// A live input slot's stored configuration and one cart-wall pad, as the page sends them.
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::records {

// `gain` is stored: a value that is not finite is refused when read.
struct DbMicSlotConfig {
    std::string slot_key;
    std::string label;
    std::string slot_type; // kept as given; the page uses "microphone" and "stream"
    std::optional<std::string> device_name;
    std::optional<std::string> url;
    float gain = 1.0f;
    std::int32_t sort_order = 0;

    bool operator==(const DbMicSlotConfig &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using S = DbMicSlotConfig;
        return j::record<S>("struct DbMicSlotConfig", j::field("slotKey", &S::slot_key),
                            j::field("label", &S::label), j::field("slotType", &S::slot_type),
                            j::field("deviceName", &S::device_name), j::field("url", &S::url),
                            j::field("gain", &S::gain).finite(),
                            j::field("sortOrder", &S::sort_order));
    }
};

// One stored cart pad: the row of cart_pads and the `pad` argument of the pad commands.
struct DbCartPad {
    std::string id;
    std::string bank_id;
    std::string title;
    std::string file_path;
    double duration_secs = 0.0;
    std::string color_hex;
    std::string category;
    std::string keyboard_shortcut;
    std::int64_t fade_in_ms = 0;
    std::int64_t fade_out_ms = 0;
    bool is_loop = false;
    double gain = 1.0;
    std::int64_t sort_order = 0;

    bool operator==(const DbCartPad &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using P = DbCartPad;
        return j::record<P>(
            "struct DbCartPad", j::field("id", &P::id), j::field("bankId", &P::bank_id),
            j::field("title", &P::title), j::field("filePath", &P::file_path),
            j::field("durationSecs", &P::duration_secs), j::field("colorHex", &P::color_hex),
            j::field("category", &P::category), j::field("keyboardShortcut", &P::keyboard_shortcut),
            j::field("fadeInMs", &P::fade_in_ms), j::field("fadeOutMs", &P::fade_out_ms),
            j::field("isLoop", &P::is_loop), j::field("gain", &P::gain),
            j::field("sortOrder", &P::sort_order));
    }
};

// An independent copy of a stored pad (the wall keeps its own).
inline DbCartPad clone_cart_pad_row(const DbCartPad &row) {
    return row;
}

// One bank of the cart wall as the page sees it.
struct CartBankSummary {
    std::string id;
    std::string name;
    std::uint64_t pad_count = 0;

    bool operator==(const CartBankSummary &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using B = CartBankSummary;
        return j::record<B>("struct CartBankSummary", j::field("id", &B::id),
                            j::field("name", &B::name), j::field("padCount", &B::pad_count));
    }
};

// One pad of the cart wall as the wall keeps it; it carries no file path.
struct CartPadState {
    std::string id;
    std::string title;
    double duration = 0.0;
    std::string keyboard_shortcut;
    bool is_looping = false;
    bool is_loaded = false;
    std::string bank_id;
    std::string color_hex;
    std::string category;
    std::uint32_t fade_in_ms = 0;
    std::uint32_t fade_out_ms = 0;

    bool operator==(const CartPadState &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using P = CartPadState;
        return j::record<P>(
            "struct CartPadState", j::field("id", &P::id), j::field("title", &P::title),
            j::field("duration", &P::duration), j::field("keyboardShortcut", &P::keyboard_shortcut),
            j::field("isLooping", &P::is_looping), j::field("isLoaded", &P::is_loaded),
            j::field("bankId", &P::bank_id), j::field("colorHex", &P::color_hex),
            j::field("category", &P::category), j::field("fadeInMs", &P::fade_in_ms),
            j::field("fadeOutMs", &P::fade_out_ms));
    }
};

} // namespace zorvi::records
