/*
 * Names and parses sample formats and host choices, and picks the audio host the program runs on.
 * One table serves both directions of the format conversion, so a name that sample_format_name
 * gives for a listed format parses back to the same value. make_host takes the parsed choice and
 * either returns the PortAudio host or builds the virtual one from environment options, passing a
 * failure on as an error.
 */
#include "platform/audio_host/audio_host.hpp"

#include "platform/audio_host/portaudio_host.hpp"
#include "platform/audio_host/virtual_host.hpp"
#include "platform/log.hpp"

namespace zorvi::platform::audio_host {

namespace {
constexpr std::pair<SampleFormat, std::string_view> kFormats[] = {
    {SampleFormat::I8, "i8"},   {SampleFormat::I16, "i16"}, {SampleFormat::I32, "i32"},
    {SampleFormat::I64, "i64"}, {SampleFormat::U8, "u8"},   {SampleFormat::U16, "u16"},
    {SampleFormat::U32, "u32"}, {SampleFormat::U64, "u64"}, {SampleFormat::F32, "f32"},
    {SampleFormat::F64, "f64"},
};
} // namespace

std::string_view sample_format_name(SampleFormat format) {
    for (auto [f, name] : kFormats)
        if (f == format)
            return name;
    return "unknown";
}

std::optional<SampleFormat> parse_sample_format(std::string_view name) {
    for (auto [f, n] : kFormats)
        if (n == name)
            return f;
    return std::nullopt;
}

std::optional<HostChoice> parse_host_choice(std::string_view text) {
    if (text == "auto")
        return HostChoice::Auto;
    if (text == "system")
        return HostChoice::System;
    if (text == "virtual")
        return HostChoice::Virtual;
    return std::nullopt;
}

Result<std::shared_ptr<Host>> make_host(HostChoice choice) {
    auto make_virtual = []() -> Result<std::shared_ptr<Host>> {
        auto options = VirtualHost::options_from_env();
        if (!options)
            return std::unexpected(options.error());
        return std::shared_ptr<Host>(VirtualHost::create(std::move(*options)));
    };
    if (choice == HostChoice::Virtual)
        return make_virtual();
    // Tried for both System and Auto; Virtual has already returned, so choosing it does not
    // initialize PortAudio.
    auto system = make_portaudio_host();
    if (choice == HostChoice::System) {
        if (!system)
            return fail("Failed to initialize audio host: " + system.error().message);
        return system;
    }
    // Auto falls back both when PortAudio fails to start and when it starts without a default
    // output device.
    if (system && (*system)->default_output_device())
        return system;
    log::warn("app_lib::platform::audio_host",
              "[audio] No system output device; using the virtual audio host");
    return make_virtual();
}

} // namespace zorvi::platform::audio_host
