#pragma once
// A live input slot's stored configuration and one cart-wall pad, as the page sends them.
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::records {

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
                            j::field("gain", &S::gain), j::field("sortOrder", &S::sort_order));
    }
};

// Read only: pad commands answer with the cart wall's own pad state.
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

} // namespace zorvi::records
