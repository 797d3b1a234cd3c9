/*
 * Builds the Shoutcast configuration from a profile entry, filling absent keys with defaults. The
 * password comes from the entry, else from the station's settings, else from the shipped constant.
 * used_secrets lists the forms in which that password can appear.
 */
#include "audio/outputs/shoutcast/shoutcast_kind.hpp"

#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"

namespace zorvi::audio {
namespace {

std::string trimmed(std::string_view s) {
    const auto ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    // Text made only of whitespace becomes empty, which also keeps npos out of the length
    // calculation below.
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// A missing or closed store, a failed read and an absent setting all end in the shipped password;
// only the failed read is logged.
std::string default_password(const db::StationStore *store) {
    if (!store || !store->is_open())
        return std::string(kShoutcastShippedPassword);
    auto value = store->read_setting(db::keys::kShoutcastDefaultPassword);
    if (!value) {
        log::error("app_lib::db", "[shoutcast] failed to read the default password: {}",
                   value.error().text());
        return std::string(kShoutcastShippedPassword);
    }
    return value->value_or(std::string(kShoutcastShippedPassword));
}

} // namespace

ShoutcastConfig ShoutcastKind::read(const ShoutcastFields &f, const OutputContext &ctx) {
    ShoutcastConfig c;
    c.host = f.host.value_or("localhost");
    c.port = f.port.value_or(8000);
    c.stream_id = f.mount.value_or("1");
    c.username = f.username;
    // Only an absent password asks the store; one given as empty stays empty.
    c.password = f.password ? *f.password : default_password(ctx.store);
    // The name has no substitute here: ShoutcastOutput::start refuses an empty one.
    c.stream_name = trimmed(f.stream_name.value_or(""));
    std::string genre = trimmed(f.stream_genre.value_or(""));
    c.genre = genre.empty() ? "misc" : std::move(genre);
    c.bitrate_kbps = f.stream_bitrate_kbps.value_or(ctx.encoder.bitrate_kbps);
    c.is_public = f.stream_public.value_or(false);
    return c;
}

std::vector<std::string> ShoutcastKind::used_secrets(const ShoutcastConfig &c) {
    std::vector<std::string> out;
    if (!c.password.empty())
        out.push_back(c.password);
    // " pw " yields both " pw " and "pw"; a password without outer whitespace is listed once.
    std::string trim = trimmed(c.password);
    if (!trim.empty() && trim != c.password)
        out.push_back(std::move(trim));
    return out;
}

std::unique_ptr<BroadcastOutput> ShoutcastKind::make(ShoutcastConfig c) {
    return std::make_unique<ShoutcastOutput>(std::move(c));
}

} // namespace zorvi::audio
