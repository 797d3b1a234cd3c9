// The local device output as built by the factory: the engine's host reaches it through the
// factory's context, and a running pipeline starts it at once with the start's own text.
#include "audio/outputs/local_device/local_device_kind.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "platform/audio_host/virtual_host.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

namespace ah = platform::audio_host;

records::BroadcastOutputCfg device_out(std::string id, std::optional<std::string> name) {
    records::BroadcastOutputCfg o;
    o.id = id;
    o.output_type = "local_device";
    o.label = "Card " + id;
    o.enabled = true;
    o.device_name = std::move(name);
    return o;
}

TEST(LocalDeviceKind, TheEnginesHostThroughTheFactory) {
    ah::VirtualHostOptions options;
    options.clock_stopped = true;
    std::shared_ptr<ah::VirtualHost> host = ah::VirtualHost::create(options);
    records::BroadcastCfg cfg = default_broadcast_cfg();
    cfg.encoder.encoder_type = "passthrough";
    cfg.outputs = {device_out("mon", "zorvi-virtual-mon")};
    auto built = validate_broadcast_cfg(cfg, {.sample_rate = 48000, .host = host});
    ASSERT_TRUE(built) << built.error().text();
    ASSERT_TRUE((*built)->start());
    EXPECT_EQ(host->running_streams(), 1u);
    const auto statuses = (*built)->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, OutputState::OnAir);

    // Added on air: started at once; a device that is not there fails with its own text.
    auto added =
        build_output(**built, device_out("x", "nope"), cfg, {.sample_rate = 48000, .host = host});
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(),
              "Failed to start output 'Card x': output device not found: nope");
    ASSERT_TRUE(build_output(**built, device_out("d", std::nullopt), cfg,
                             {.sample_rate = 48000, .host = host}));
    EXPECT_EQ(host->running_streams(), 2u);
    (*built)->stop();
    EXPECT_EQ(host->running_streams(), 0u);

    const auto s =
        LocalDeviceKind::read(LocalDeviceFields{}, OutputContext{cfg.encoder, std::nullopt, 44100,
                                                                 nullptr, nullptr, host});
    EXPECT_EQ(s.host, host);
    EXPECT_FALSE(s.device_name);
    EXPECT_EQ(s.sample_rate, 44100u);
}

} // namespace
} // namespace zorvi::audio
