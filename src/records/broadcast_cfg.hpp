#pragma once
// The broadcast profile: one encoder setting, the outputs and an optional webhook address.
// Stored under "broadcast_config" and in named profiles, and answered to the page, in this flat
// form: every key of every kind in one record. The readers check JSON kinds and integer ranges
// only and fill in nothing. Past this edge each encoder and output kind reads its own settings
// record from the flat form (to_json_value) and fills in its defaults. Profiles carry
// passwords: never log their texts.
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::records {

struct BroadcastEncoderCfg {
    std::string encoder_type;
    std::uint32_t bitrate_kbps = 0;
    std::uint8_t quality = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint16_t bit_depth = 0;

    bool operator==(const BroadcastEncoderCfg &) const = default;

    // The flat form as a parsed value, for the encoder kind's own settings reader.
    json::JsonValue to_json_value() const;

    // Position 0..4 of an exact key, or -1.
    static int match_field_name(std::string_view key);
    static Result<BroadcastEncoderCfg> from_json_value(const json::JsonValue &value);
    static Result<BroadcastEncoderCfg> visit_value_map(const json::JsonValue &object);
    static Result<BroadcastEncoderCfg> read_json(json::TextReader &r);

    static constexpr auto json_record() {
        namespace j = json;
        using E = BroadcastEncoderCfg;
        return j::record<E>(
            "struct BroadcastEncoderCfg", j::field("encoder_type", &E::encoder_type),
            j::field("bitrate_kbps", &E::bitrate_kbps), j::field("quality", &E::quality),
            j::field("bits_per_sample", &E::bits_per_sample), j::field("bit_depth", &E::bit_depth));
    }
};

struct BroadcastOutputCfg {
    std::string id;
    std::string output_type;
    std::string label;
    bool enabled = false;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> mount;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> content_type;
    std::optional<std::string> stream_name;
    std::optional<std::string> stream_description;
    std::optional<std::string> stream_genre;
    std::optional<std::uint32_t> stream_bitrate_kbps;
    std::optional<bool> stream_public;
    std::optional<std::string> codec;
    std::optional<std::uint32_t> codec_bitrate_kbps;
    std::optional<std::string> file_path;
    std::optional<std::uint16_t> wav_bit_depth;
    std::optional<std::string> output_dir;
    std::optional<std::string> base_url;
    std::optional<std::uint32_t> segment_secs;
    std::optional<std::uint64_t> max_segments;
    std::optional<std::string> file_extension;
    std::optional<std::string> rtp_host;
    std::optional<std::uint16_t> rtp_port;
    std::optional<std::uint8_t> rtp_payload_type;
    std::optional<std::string> device_name;
    std::optional<std::string> srt_mode;
    std::optional<std::string> srt_host;
    std::optional<std::uint16_t> srt_port;
    std::optional<std::string> srt_passphrase;
    std::optional<std::uint32_t> srt_latency_ms;

    bool operator==(const BroadcastOutputCfg &) const = default;

    // The flat form as a parsed value, for the output kind's own settings reader.
    json::JsonValue to_json_value() const;

    // Position 0..32 of an exact key, or -1.
    static int match_field_name(std::string_view key);
    static Result<BroadcastOutputCfg> from_json_value(const json::JsonValue &value);
    static Result<BroadcastOutputCfg> visit_value_map(const json::JsonValue &object);
    // The `outputs` value of a parsed profile: an array of outputs.
    static Result<std::vector<BroadcastOutputCfg>> list_from_json_value(const json::JsonValue &v);
    // One output, object or array form, at the reader's cursor.
    static Result<BroadcastOutputCfg> from_json_text(json::TextReader &r);
    static Result<BroadcastOutputCfg> visit_json_seq(json::TextReader &r) {
        return from_json_text(r);
    }
    // The members of an object whose "{" the caller has consumed with TextReader::enter().
    static Result<BroadcastOutputCfg> visit_json_map(json::TextReader &r);

    static constexpr auto json_record() {
        namespace j = json;
        using O = BroadcastOutputCfg;
        return j::record<O>(
            "struct BroadcastOutputCfg", j::field("id", &O::id),
            j::field("output_type", &O::output_type), j::field("label", &O::label),
            j::field("enabled", &O::enabled), j::field("host", &O::host),
            j::field("port", &O::port), j::field("mount", &O::mount),
            j::field("username", &O::username), j::field("password", &O::password),
            j::field("content_type", &O::content_type), j::field("stream_name", &O::stream_name),
            j::field("stream_description", &O::stream_description),
            j::field("stream_genre", &O::stream_genre),
            j::field("stream_bitrate_kbps", &O::stream_bitrate_kbps),
            j::field("stream_public", &O::stream_public),
            // The only two elements an array form may leave out.
            j::field("codec", &O::codec).may_run_out(),
            j::field("codec_bitrate_kbps", &O::codec_bitrate_kbps).may_run_out(),
            j::field("file_path", &O::file_path), j::field("wav_bit_depth", &O::wav_bit_depth),
            j::field("output_dir", &O::output_dir), j::field("base_url", &O::base_url),
            j::field("segment_secs", &O::segment_secs),
            j::field("max_segments", &O::max_segments).usize(),
            j::field("file_extension", &O::file_extension), j::field("rtp_host", &O::rtp_host),
            j::field("rtp_port", &O::rtp_port), j::field("rtp_payload_type", &O::rtp_payload_type),
            j::field("device_name", &O::device_name), j::field("srt_mode", &O::srt_mode),
            j::field("srt_host", &O::srt_host), j::field("srt_port", &O::srt_port),
            j::field("srt_passphrase", &O::srt_passphrase),
            j::field("srt_latency_ms", &O::srt_latency_ms));
    }
};

struct BroadcastCfg {
    BroadcastEncoderCfg encoder;
    std::vector<BroadcastOutputCfg> outputs;
    std::optional<std::string> webhook_url;

    bool operator==(const BroadcastCfg &) const = default;

    void serialize_json(json::JsonWriter &w) const;
    std::string to_json_text() const;

    static Result<BroadcastCfg> from_json_value(const json::JsonValue &value);
    static Result<BroadcastCfg> visit_value_map(const json::JsonValue &object);
    // One profile, object or array form, at the reader's cursor.
    static Result<BroadcastCfg> read_json(json::TextReader &r);
    static Result<BroadcastCfg> from_json_text(json::TextReader &r) { return read_json(r); }

    static constexpr auto json_record() {
        namespace j = json;
        using C = BroadcastCfg;
        return j::record<C>("struct BroadcastCfg", j::field("encoder", &C::encoder),
                            j::field("outputs", &C::outputs),
                            j::field("webhook_url", &C::webhook_url).may_run_out());
    }
};

// A whole stored profile text.
Result<BroadcastCfg> parse_json_broadcast_cfg(std::string_view text);
// The `outputs` value of a profile text: "[" (after white space), then the elements.
Result<std::vector<BroadcastOutputCfg>> json_read_broadcast_output_list(json::TextReader &r);
// The elements of an outputs array whose "[" the caller has consumed with TextReader::enter().
Result<std::vector<BroadcastOutputCfg>>
json_read_broadcast_output_list_elements(json::TextReader &r);

} // namespace zorvi::records
