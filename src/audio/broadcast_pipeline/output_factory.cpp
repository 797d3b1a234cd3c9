/*
 * Looks up encoders and outputs by type name in their registries and joins what their rows make
 * into a pipeline. validate_broadcast_cfg makes the encoder first, because the pipeline takes
 * ownership of it, then passes each enabled output to build_output. There an output ends in one of
 * three ways: registered as refused, started directly on PCM, or handed to a worker with the texts
 * to redact. Errors travel back as Result values. expand_file_name_template stands apart: it turns
 * a name template into a free path and records it in the caller's reservation.
 */
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "platform/text/trim.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>

namespace zorvi::audio {

namespace {

constexpr auto trim = platform::text::trim_ascii;

void replace_all(std::string &s, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the pattern is
    // not expanded again. The pattern must not be empty, since an empty one matches at every
    // position and the loop would not end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

} // namespace

std::vector<std::optional<std::string>> secrets_of(const OutputKind &kind,
                                                   const records::json::JsonValue &flat) {
    std::vector<std::optional<std::string>> secrets;
    for (std::string_view key : kind.secrets) {
        const records::json::JsonValue *v = flat.find(key);
        if (v && v->is_string() && !v->as_string().empty())
            secrets.emplace_back(v->as_string());
    }
    return secrets;
}

std::vector<std::optional<std::string>> output_secrets(const OutputKind &kind,
                                                       const records::json::JsonValue &flat,
                                                       std::vector<std::string> used) {
    auto secrets = secrets_of(kind, flat);
    // The search covers texts added by earlier rounds too, so a text listed twice in used is added
    // once.
    for (auto &text : used)
        if (!text.empty() && std::find(secrets.begin(), secrets.end(), text) == secrets.end())
            secrets.emplace_back(std::move(text));
    return secrets;
}

Result<std::unique_ptr<BroadcastEncoder>> make_encoder(const records::BroadcastEncoderCfg &cfg) {
    const EncoderKind *kind = encoder_registry().find(cfg.encoder_type);
    if (!kind || !kind->make)
        return fail(fmt::format("unknown encoder type: {}", cfg.encoder_type));
    return kind->make(cfg.to_json_value());
}

Result<BuiltOutput> build_output(BroadcastPipeline &pipeline,
                                 const records::BroadcastOutputCfg &out,
                                 const records::BroadcastCfg &cfg, const FactoryContext &ctx) {
    // An output without a port passes; only an explicit 0 is rejected.
    if (out.port && *out.port == 0)
        return fail(fmt::format("Invalid port 0 for output '{}'", out.label));
    const OutputKind *kind = output_registry().find(out.output_type);
    if (!kind || !kind->make)
        return fail(fmt::format("unknown output type: {}", out.output_type));
    const records::json::JsonValue flat = out.to_json_value();
    // The profile's encoder is the one that runs unless the caller names another.
    const std::string_view running = ctx.running_encoder.value_or(cfg.encoder.encoder_type);
    const std::string_view label = out.label.empty() ? std::string_view(out.id) : out.label;
    auto made = kind->make(flat, OutputContext{cfg.encoder, running, ctx.sample_rate, ctx.store,
                                               &pipeline.reserved_paths(), ctx.host, label});
    if (!made)
        return std::unexpected(made.error());
    // A refusal is a successful result, not an error, so the caller goes on with the remaining
    // outputs. The pipeline gets the text before the move below takes it away.
    if (made->refusal) {
        add_refused_output(pipeline, out.id, out.label, out.output_type, *made->refusal);
        return BuiltOutput{std::move(made->refusal)};
    }
    // A PCM output gets no worker, and a failure to start it is returned to the caller here.
    if (!kind->encoded) {
        if (auto started = start_pcm_output(pipeline, out.id, out.label, out.output_type,
                                            std::move(made->output));
            !started)
            return std::unexpected(started.error());
        return BuiltOutput{};
    }
    spawn_output_worker(pipeline, out.id, out.label, out.output_type,
                        output_secrets(*kind, flat, std::move(made->secrets)),
                        std::move(made->output));
    return BuiltOutput{};
}

Result<std::unique_ptr<BroadcastPipeline>> validate_broadcast_cfg(const records::BroadcastCfg &cfg,
                                                                  const FactoryContext &ctx) {
    auto encoder = make_encoder(cfg.encoder);
    if (!encoder)
        return std::unexpected(encoder.error());
    auto pipeline = std::make_unique<BroadcastPipeline>(std::move(*encoder), ctx.sample_rate);
    size_t built = 0;
    for (const auto &out : cfg.outputs) {
        if (!out.enabled)
            continue;
        auto res = build_output(*pipeline, out, cfg, ctx);
        // The first error ends the whole build, and the pipeline is destroyed along with the
        // outputs already added to it.
        if (!res)
            return std::unexpected(res.error());
        // Refused outputs count too: a profile whose only enabled output is refused still yields a
        // pipeline.
        ++built;
    }
    if (built == 0)
        return fail(std::string(kNoOutputsEnabled));
    return pipeline;
}

std::filesystem::path expand_file_name_template(std::optional<std::string_view> folder,
                                                std::string_view file_name,
                                                std::string_view default_stem,
                                                std::string_view default_ext,
                                                PathReservation *reserved) {
    // Stands in when the caller gives no reservation. It is gone on return, so such calls do not
    // remember each other's paths.
    PathReservation none;
    PathReservation &paths = reserved ? *reserved : none;
    // The clock is read once, so the placeholders and the collision suffix below agree even when a
    // second passes meanwhile.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char datetime[32], date[16], time_text[16];
    std::strftime(datetime, sizeof datetime, "%Y-%m-%d_%H-%M-%S", &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time_text, sizeof time_text, "%H-%M-%S", &local);

    std::string name(trim(file_name));
    // Filled in before the placeholders are replaced, so a default stem may contain them as well.
    if (name.empty())
        name = fmt::format("{}.{}", default_stem, default_ext);
    replace_all(name, "{timestamp}", datetime);
    replace_all(name, "{datetime}", datetime);
    replace_all(name, "{date}", date);
    replace_all(name, "{time}", time_text);

    // Trimming only decides whether the folder is blank; a folder that is not blank is used
    // untrimmed.
    std::filesystem::path path = (folder && !trim(*folder).empty())
                                     ? std::filesystem::path(std::string(*folder)) / name
                                     : std::filesystem::path(name);
    // A free first choice is returned as it stands, so a name without an extension stays without
    // one. The defaults below apply only after a collision.
    if (!paths.taken(path)) {
        paths.reserve(path);
        return path;
    }

    std::string stem = path.stem().string();
    std::string ext = path.extension().string();
    // extension() includes the dot and the formats below add their own. A taken show.mp3 splits
    // into show and mp3, then becomes show_{datetime}.mp3.
    if (!ext.empty())
        ext.erase(0, 1);
    if (stem.empty())
        stem = default_stem;
    if (ext.empty())
        ext = default_ext;
    const auto parent = path.parent_path();
    auto candidate = parent / fmt::format("{}_{}.{}", stem, datetime, ext);
    // If the name with the time is taken as well, a counter follows it: _1, then _2, until a free
    // one is found.
    for (unsigned n = 1; paths.taken(candidate); ++n)
        candidate = parent / fmt::format("{}_{}_{}.{}", stem, datetime, n, ext);
    // Reserved before it is returned, so the next call with the same reservation avoids this path
    // even if no file exists there yet.
    paths.reserve(candidate);
    return candidate;
}

} // namespace zorvi::audio
