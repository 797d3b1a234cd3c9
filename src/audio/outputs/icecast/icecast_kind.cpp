/*
 * Resolves a profile entry into the settings of an Icecast connection, then builds the output from
 * them. read takes the bitrate and the default content type from the output context, and other
 * missing keys from constants. own_codec and own_content_type report a value only when the entry
 * really carries one, so an empty string counts as absent.
 */
#include "audio/outputs/icecast/icecast_kind.hpp"

#include "platform/text/trim.hpp"

namespace zorvi::audio {

IcecastSettings IcecastKind::read(const IcecastFields &f, const OutputContext &ctx) {
    IcecastSettings s;
    s.host = f.host.value_or("localhost");
    s.port = f.port.value_or(8000);
    // Blanks and tabs alone count as empty too; username then stays unset and
    // IcecastOutput::credentials supplies the default.
    s.mount = f.mount.value_or("/stream.mp3");
    // A new output from the page carries an empty username, which means the default user.
    if (f.username && f.username->find_first_not_of(" \t") != std::string::npos)
        s.username = f.username;
    s.password = f.password.value_or("");
    if (auto given = own_content_type(f))
        s.content_type = std::move(*given);
    else
        s.content_type = running_encoder_of(ctx) == "opus" ? "audio/ogg" : "audio/mpeg";
    s.stream_name = f.stream_name.value_or("zorvi");
    s.stream_description = f.stream_description.value_or("");
    s.stream_genre = f.stream_genre.value_or("misc");
    s.bitrate_kbps = f.stream_bitrate_kbps.value_or(ctx.encoder.bitrate_kbps);
    s.is_public = f.stream_public.value_or(false);
    return s;
}

std::optional<std::string> IcecastKind::own_codec(const IcecastFields &f) {
    if (f.codec && !f.codec->empty())
        return f.codec;
    return std::nullopt;
}

std::optional<std::string> IcecastKind::own_content_type(const IcecastFields &f) {
    // Trimming serves only the blank test; the value is returned with its blanks.
    if (f.content_type && !platform::text::trim_ascii(*f.content_type).empty())
        return f.content_type;
    return std::nullopt;
}

std::unique_ptr<BroadcastOutput> IcecastKind::make(IcecastSettings s) {
    return std::make_unique<IcecastOutput>(std::move(s));
}

} // namespace zorvi::audio
