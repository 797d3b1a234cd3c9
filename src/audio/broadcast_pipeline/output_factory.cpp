#include "audio/broadcast_pipeline/output_factory.hpp"

#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/encoders/passthrough/passthrough_encoder.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>

namespace zorvi::audio {

namespace {

std::string_view trim(std::string_view s) {
    const auto ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void replace_all(std::string &s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool path_taken(const std::filesystem::path &p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

} // namespace

Result<std::unique_ptr<BroadcastEncoder>> make_encoder(const records::BroadcastEncoderCfg &cfg) {
    const std::string &kind = cfg.encoder_type;
    if (kind == "passthrough")
        return std::make_unique<PassthroughEncoder>();
    if (kind == "mp3") {
        const uint32_t kbps = std::clamp<uint32_t>(cfg.bitrate_kbps, 32, 320);
        const uint8_t quality = std::min<uint8_t>(cfg.quality, 9);
        return std::make_unique<Mp3Encoder>(kbps, quality);
    }
    if (kind == "aac")
        return fail(std::string(kAacRefusal));
    return fail(fmt::format("unknown encoder type: {}", kind));
}

IcecastSettings icecast_settings_for(const records::BroadcastOutputCfg &out,
                                     const records::BroadcastCfg &cfg,
                                     std::optional<std::string_view> running_encoder) {
    IcecastSettings s;
    s.host = out.host.value_or("localhost");
    s.port = out.port.value_or(8000);
    s.mount = out.mount.value_or("/stream.mp3");
    s.username = out.username;
    s.password = out.password.value_or("");
    if (out.content_type) {
        s.content_type = *out.content_type;
    } else {
        const std::string_view format = running_encoder ? *running_encoder
                                        : out.codec     ? std::string_view(*out.codec)
                                                    : std::string_view(cfg.encoder.encoder_type);
        s.content_type = format == "opus" ? "audio/ogg" : "audio/mpeg";
    }
    s.stream_name = out.stream_name.value_or("zorvi");
    s.stream_description = out.stream_description.value_or("");
    s.stream_genre = out.stream_genre.value_or("misc");
    s.bitrate_kbps = out.stream_bitrate_kbps.value_or(cfg.encoder.bitrate_kbps);
    s.is_public = out.stream_public.value_or(false);
    return s;
}

Result<void> build_output(BroadcastPipeline &pipeline, const records::BroadcastOutputCfg &out,
                          const records::BroadcastCfg &cfg, uint32_t /*sample_rate*/,
                          std::optional<std::string_view> running_encoder) {
    if (out.port && *out.port == 0)
        return fail(fmt::format("Invalid port 0 for output '{}'", out.label));
    if (out.output_type == "icecast") {
        IcecastSettings s = icecast_settings_for(out, cfg, running_encoder);
        std::vector<std::optional<std::string>> secrets;
        if (!s.password.empty())
            secrets.emplace_back(s.password);
        spawn_output_worker(pipeline, out.id, out.label, out.output_type, std::move(secrets),
                            std::make_unique<IcecastOutput>(std::move(s)));
        return {};
    }
    return fail(fmt::format("unknown output type: {}", out.output_type));
}

Result<std::unique_ptr<BroadcastPipeline>> validate_broadcast_cfg(const records::BroadcastCfg &cfg,
                                                                  uint32_t sample_rate) {
    auto encoder = make_encoder(cfg.encoder);
    if (!encoder)
        return std::unexpected(encoder.error());
    auto pipeline = std::make_unique<BroadcastPipeline>(std::move(*encoder), sample_rate);
    size_t built = 0;
    for (const auto &out : cfg.outputs) {
        if (!out.enabled)
            continue;
        auto res = build_output(*pipeline, out, cfg, sample_rate);
        if (!res)
            return std::unexpected(res.error());
        ++built;
    }
    if (built == 0)
        return fail(std::string(kNoOutputsEnabled));
    return pipeline;
}

std::filesystem::path expand_file_name_template(std::optional<std::string_view> folder,
                                                std::string_view file_name,
                                                std::string_view default_stem,
                                                std::string_view default_ext) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char datetime[32], date[16], time_text[16];
    std::strftime(datetime, sizeof datetime, "%Y-%m-%d_%H-%M-%S", &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time_text, sizeof time_text, "%H-%M-%S", &local);

    std::string name(trim(file_name));
    if (name.empty())
        name = fmt::format("{}.{}", default_stem, default_ext);
    replace_all(name, "{timestamp}", datetime);
    replace_all(name, "{datetime}", datetime);
    replace_all(name, "{date}", date);
    replace_all(name, "{time}", time_text);

    std::filesystem::path path = (folder && !trim(*folder).empty())
                                     ? std::filesystem::path(std::string(*folder)) / name
                                     : std::filesystem::path(name);
    if (!path_taken(path))
        return path;

    std::string stem = path.stem().string();
    std::string ext = path.extension().string();
    if (!ext.empty())
        ext.erase(0, 1);
    if (stem.empty())
        stem = default_stem;
    if (ext.empty())
        ext = default_ext;
    const auto parent = path.parent_path();
    auto candidate = parent / fmt::format("{}_{}.{}", stem, datetime, ext);
    for (unsigned n = 1; path_taken(candidate); ++n)
        candidate = parent / fmt::format("{}_{}_{}.{}", stem, datetime, n, ext);
    return candidate;
}

} // namespace zorvi::audio
