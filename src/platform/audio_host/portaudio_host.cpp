/*
 * Implements the host interface on PortAudio, with direct ALSA probing for the rates and channel
 * counts of ALSA devices. make_portaudio_host initializes the library and wraps it in a shared
 * core; the host, its devices and its streams hold that core, so the library is terminated only
 * after the last of them is gone. A stream is opened, then started; from then on PortAudio's
 * thread runs the data callback and counts underflows and overflows, while a monitor thread turns
 * those counts and an unexpected stop into error callbacks.
 */
#include "platform/audio_host/portaudio_host.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <portaudio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/log.hpp"
#include "platform/log_output.hpp"
#include "platform/thread.hpp"

namespace zorvi::platform::audio_host {

namespace {

// PortAudio is not thread-safe outside its callbacks: every other Pa_* call holds this.
std::mutex &pa_mutex() {
    // Built on first use, which the language makes thread-safe. The mutex is not recursive, so
    // code that holds it must not call a method here that takes it again.
    static std::mutex m;
    return m;
}

constexpr std::string_view kPortaudioHostLog = "app_lib::platform::audio_host";

// The sound libraries report what their probing did not find (PCMs of absent cards, no JACK
// server) on standard error. Those are expected on most machines, so they become debug records
// and a newcomer sees the studio's own lines.
void alsa_message(const char *file, int line, const char *function, int err, const char *format,
                  ...) {
    // Checked first so that nothing is formatted when debug records are off; text beyond 511
    // characters is cut by vsnprintf.
    if (!log::enabled(log::Level::Debug, kPortaudioHostLog))
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (err != 0)
        log::debug(kPortaudioHostLog, "ALSA lib {}:{}:({}) {}: {}", file, line, function, text,
                   snd_strerror(err));
    else
        log::debug(kPortaudioHostLog, "ALSA lib {}:{}:({}) {}", file, line, function, text);
}

// Runs fn with the process's standard error caught in a memory file (the log's own records go
// to the real one meanwhile); what was caught is logged at debug level afterwards. Nothing is
// caught when the memory file cannot be made.
template <typename Fn> auto with_stderr_as_debug(Fn &&fn) {
    int caught = memfd_create("zorvi-probe", MFD_CLOEXEC);
    int real = caught < 0 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (real < 0) {
        if (caught >= 0)
            close(caught);
        return fn();
    }
    // The log moves to the real descriptor before standard error is redirected; in the other order
    // a record written in between would end up in the memory file.
    log::set_output_fd(real);
    dup2(caught, STDERR_FILENO);
    auto result = fn();
    // Text still buffered in stdio must reach the memory file before the descriptor is restored,
    // or it would appear on the real standard error.
    fflush(stderr);
    dup2(real, STDERR_FILENO);
    log::set_output_fd(-1);
    close(real);
    std::string text;
    char buf[4096];
    // pread takes its own offset, so reading starts at 0 although the writes moved the shared file
    // position. The loop stops once more than 1 MiB is held.
    for (off_t at = 0;;) {
        ssize_t n = pread(caught, buf, sizeof buf, at);
        if (n <= 0 || text.size() > (1u << 20))
            break;
        text.append(buf, size_t(n));
        at += n;
    }
    close(caught);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            log::debug(kPortaudioHostLog, "{}", std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    return result;
}

constexpr uint32_t kProbeRates[] = {8000,  11025, 16000, 22050,  32000, 44100,
                                    48000, 88200, 96000, 176400, 192000};

// What the engine opens or lists: its preferred rates and the list of a device's rates.
constexpr uint32_t kEngineRates[] = {44100, 48000, 88200, 96000, 192000};

// Adds the device's default rate to a fixed list, then sorts and removes duplicates, since
// RangeBuilder needs ascending rates. A default of 48000 changes nothing, 37800 lands between
// 32000 and 44100 in the probe list, and a value below 1 or above 1000000 is ignored.
template <size_t N> std::vector<uint32_t> with_rate(const uint32_t (&rates)[N], double extra) {
    std::vector<uint32_t> out(std::begin(rates), std::end(rates));
    if (extra >= 1.0 && extra <= 1e6)
        out.push_back(uint32_t(extra));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Consecutive supported rates of one channel count become one range.
class RangeBuilder {
public:
    explicit RangeBuilder(std::vector<ConfigRange> &out) : out_(out) {}
    // Rates must come in ascending order for one channel count. With 44100 and 48000 supported,
    // 88200 not and 96000 supported, the result is the ranges 44100-48000 and 96000-96000: the
    // unsupported rate closes the first run and the next supported one opens another.
    void add(uint16_t channels, uint32_t rate, bool supported) {
        if (!supported) {
            close();
            return;
        }
        if (!run_)
            run_ = ConfigRange{channels, rate, rate, SampleFormat::F32};
        run_->max_rate = rate;
    }
    // Must also be called after the last rate, since a run that reaches the end of the list is
    // otherwise not stored. With no open run it does nothing.
    void close() {
        if (run_)
            out_.push_back(*run_);
        run_.reset();
    }

private:
    std::vector<ConfigRange> &out_;
    std::optional<ConfigRange> run_;
};

// PortAudio lists a hardware PCM as "card: device (hw:0,0)" and a configured one by its name.
std::string alsa_pcm_name(std::string_view device_name) {
    if (device_name.ends_with(')')) {
        // The last " (" is used, so parentheses earlier in the name do no harm. For "USB: Audio
        // (hw:1,0)" it is at 10 of 19 characters, and the 6 characters from 12 give "hw:1,0".
        auto open = device_name.rfind(" (");
        if (open != std::string_view::npos) {
            auto inner = device_name.substr(open + 2, device_name.size() - open - 3);
            if (inner.starts_with("hw:") || inner.starts_with("plughw:"))
                return std::string(inner);
        }
    }
    return std::string(device_name);
}

// One open per device and direction: ALSA's configuration space answers every channel count
// and rate without installing a configuration. Pa_IsFormatSupported installs one per question,
// with a buffer sized by the PCM's largest period: gigabytes for a null or file PCM, which the
// close then frees page by page. Channels and rates are tested as PortAudio opens them (at
// least the device's minimum channel count; it converts the sample format itself).
// A busy PCM (held by a sound server) has nothing to offer; none when the name does not open.
std::optional<std::vector<ConfigRange>> alsa_ranges(const std::string &pcm_name, bool output,
                                                    const std::vector<int> &counts,
                                                    const std::vector<uint32_t> &rates) {
    snd_pcm_t *pcm = nullptr;
    int opened =
        snd_pcm_open(&pcm, pcm_name.c_str(),
                     output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    // For a busy PCM the empty list counts as an answer; nullopt below makes supported_configs ask
    // PortAudio instead.
    if (opened == -EBUSY)
        return std::vector<ConfigRange>{};
    if (opened < 0)
        return std::nullopt;
    std::unique_ptr<snd_pcm_t, int (*)(snd_pcm_t *)> pcm_guard(pcm, snd_pcm_close);
    using Params = std::unique_ptr<snd_pcm_hw_params_t, void (*)(snd_pcm_hw_params_t *)>;
    auto make_params = [] {
        snd_pcm_hw_params_t *p = nullptr;
        return Params(snd_pcm_hw_params_malloc(&p) == 0 ? p : nullptr, snd_pcm_hw_params_free);
    };
    Params any = make_params(), one = make_params();
    if (!any || !one || snd_pcm_hw_params_any(pcm, any.get()) < 0)
        return std::nullopt;
    unsigned min_channels = 1;
    if (snd_pcm_hw_params_get_channels_min(any.get(), &min_channels) < 0)
        min_channels = 1;
    std::vector<ConfigRange> ranges;
    for (int ch : counts) {
        // Setting the channel count narrows the parameter set, so each count starts from a fresh
        // copy. A count below the device minimum is tested at the minimum but listed as asked:
        // with a minimum of 2, a count of 1 is tested as 2 and stored as 1.
        snd_pcm_hw_params_copy(one.get(), any.get());
        if (snd_pcm_hw_params_set_channels(pcm, one.get(), std::max(unsigned(ch), min_channels)) <
            0)
            continue;
        RangeBuilder runs(ranges);
        for (uint32_t rate : rates)
            runs.add(uint16_t(ch), rate, snd_pcm_hw_params_test_rate(pcm, one.get(), rate, 0) == 0);
        runs.close();
    }
    return ranges;
}

// Other host APIs answer through PortAudio, one question per channel count and rate.
std::vector<ConfigRange> portaudio_ranges(PaDeviceIndex index, const PaDeviceInfo &info,
                                          bool output, const std::vector<int> &counts,
                                          const std::vector<uint32_t> &rates) {
    std::vector<ConfigRange> ranges;
    for (int ch : counts) {
        PaStreamParameters p{};
        p.device = index;
        p.channelCount = ch;
        p.sampleFormat = paFloat32;
        p.suggestedLatency = output ? info.defaultLowOutputLatency : info.defaultLowInputLatency;
        RangeBuilder runs(ranges);
        for (uint32_t rate : rates) {
            PaError ok = output ? Pa_IsFormatSupported(nullptr, &p, rate)
                                : Pa_IsFormatSupported(&p, nullptr, rate);
            runs.add(uint16_t(ch), rate, ok == paFormatIsSupported);
        }
        runs.close();
    }
    return ranges;
}

// Shared by the host, its devices and its streams. The destructor takes pa_mutex, so the last
// reference must not be dropped while that is held. initialized stays false when Pa_Initialize
// fails, because Pa_Terminate belongs only after a successful start.
struct PaHostCore {
    bool initialized = false;
    // Probing opens each PCM (slow for some plugins); PortAudio's device list is fixed once
    // initialized, so each device is probed once per direction.
    std::mutex cache_mutex;
    std::map<std::pair<PaDeviceIndex, int>, std::vector<ConfigRange>> ranges;
    ~PaHostCore() {
        std::lock_guard lock(pa_mutex());
        if (initialized)
            Pa_Terminate();
    }
};

class PaDevice final : public Device {
public:
    PaDevice(std::shared_ptr<PaHostCore> core, PaDeviceIndex index)
        : core_(std::move(core)), index_(index) {}

    PaDeviceIndex index() const { return index_; }

    Result<std::string> name() const override {
        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo *info = Pa_GetDeviceInfo(index_);
        if (!info || !info->name)
            return fail("device name unavailable");
        return std::string(info->name);
    }

    Result<std::vector<ConfigRange>> supported_configs(Direction direction) const override {
        // Held through the whole probe, so a second caller waits and then finds the cached result.
        // The order is cache_mutex first, pa_mutex second; taking them the other way round
        // elsewhere could deadlock.
        std::lock_guard cache_lock(core_->cache_mutex);
        const bool output = direction == Direction::Output;
        auto key = std::make_pair(index_, output ? 0 : 1);
        if (auto it = core_->ranges.find(key); it != core_->ranges.end())
            return it->second;
        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo *info = Pa_GetDeviceInfo(index_);
        if (!info)
            return fail("device information unavailable");
        int max = output ? info->maxOutputChannels : info->maxInputChannels;
        std::vector<int> counts;
        // Mono, stereo and the maximum, without repeats: a maximum of 8 gives 1, 2, 8, a maximum
        // of 2 gives 1, 2, and 0 gives none, which yields an empty list without opening the
        // device.
        for (int ch : {1, 2, max})
            if (ch > 0 && ch <= max && std::find(counts.begin(), counts.end(), ch) == counts.end())
                counts.push_back(ch);
        std::optional<std::vector<ConfigRange>> ranges;
        const PaHostApiInfo *api = Pa_GetHostApiInfo(info->hostApi);
        if (counts.empty())
            ranges.emplace();
        else if (api && api->type == paALSA && info->name)
            ranges = alsa_ranges(alsa_pcm_name(info->name), output, counts,
                                 with_rate(kProbeRates, info->defaultSampleRate));
        if (!ranges)
            ranges = portaudio_ranges(index_, *info, output, counts,
                                      with_rate(kEngineRates, info->defaultSampleRate));
        core_->ranges[key] = *ranges;
        return *ranges;
    }

    Result<StreamConfig> default_config(Direction direction) const override {
        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo *info = Pa_GetDeviceInfo(index_);
        if (!info)
            return fail("device information unavailable");
        int max = direction == Direction::Output ? info->maxOutputChannels : info->maxInputChannels;
        if (max <= 0)
            return fail("device has no channels in this direction");
        // At most stereo: an 8-channel device defaults to 2 channels and a mono one to 1. The 0
        // leaves the buffer size to the host.
        return StreamConfig{uint16_t(std::min(2, max)), uint32_t(info->defaultSampleRate), 0,
                            SampleFormat::F32};
    }

private:
    std::shared_ptr<PaHostCore> core_;
    PaDeviceIndex index_;
};

// One stream with either an output or an input callback set. PortAudio keeps a pointer to this
// object as the callback's user data, so it must stay at one address from open() until the
// destructor has closed the stream.
class PaStreamHandle final : public Stream {
public:
    PaStreamHandle(std::shared_ptr<PaHostCore> core, uint16_t channels, OutputCallback out,
                   InputCallback in, ErrorCallback error)
        : core_(std::move(core)), channels_(channels), out_(std::move(out)), in_(std::move(in)),
          error_(std::move(error)) {}

    // The monitor is joined before pa_mutex is taken, because it locks that mutex itself and would
    // otherwise block the join. It also uses stream_, so the stream is closed after it has ended.
    // The error callback runs on the monitor thread and so must not destroy the stream. The lock
    // is released at the end of the body, before core_ goes and perhaps takes it again.
    ~PaStreamHandle() override {
        {
            std::lock_guard lock(monitor_mutex_);
            stopping_ = true;
        }
        monitor_cv_.notify_all();
        if (monitor_.joinable())
            monitor_.join();
        std::lock_guard lock(pa_mutex());
        if (stream_) {
            Pa_AbortStream(stream_);
            Pa_CloseStream(stream_);
        }
    }

    Result<void> open(PaDeviceIndex device, const StreamConfig &config, bool output) {
        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo *info = Pa_GetDeviceInfo(device);
        if (!info)
            return fail("device information unavailable");
        PaStreamParameters p{};
        p.device = device;
        p.channelCount = config.channels;
        p.sampleFormat = paFloat32;
        p.suggestedLatency = output ? info->defaultLowOutputLatency : info->defaultLowInputLatency;
        // The unused direction gets a null parameter block, which makes the stream one-way. With
        // buffer_frames 0 PortAudio chooses the period, which may vary between calls.
        PaError err = Pa_OpenStream(
            &stream_, output ? nullptr : &p, output ? &p : nullptr, config.sample_rate,
            config.buffer_frames ? config.buffer_frames : paFramesPerBufferUnspecified, paNoFlag,
            &PaStreamHandle::callback, this);
        if (err != paNoError) {
            // Keeps the destructor from aborting or closing a stream that did not open.
            stream_ = nullptr;
            return fail(Pa_GetErrorText(err));
        }
        return {};
    }

    Result<void> start() override {
        {
            std::lock_guard lock(pa_mutex());
            PaError err = Pa_StartStream(stream_);
            if (err != paNoError)
                return fail(Pa_GetErrorText(err));
        }
        // Started only once the stream runs; a monitor that looked earlier could see an inactive
        // stream and report a stop.
        monitor_ = spawn_named(
            "zorvi-pa-monitor", [this] { monitor(); }, "failed to spawn audio monitor thread");
        return {};
    }

private:
    // Runs on PortAudio's audio thread, so it takes no lock itself and leaves error reports to the
    // monitor. The sample count is frames times channels: 256 stereo frames are 512 floats.
    static int callback(const void *input, void *output, unsigned long frames,
                        const PaStreamCallbackTimeInfo *, PaStreamCallbackFlags flags, void *user) {
        auto *self = static_cast<PaStreamHandle *>(user);
        if (flags & (paOutputUnderflow | paInputUnderflow))
            self->underflows_.fetch_add(1, std::memory_order_relaxed);
        if (flags & (paOutputOverflow | paInputOverflow))
            self->overflows_.fetch_add(1, std::memory_order_relaxed);
        size_t count = size_t(frames) * self->channels_;
        if (self->out_ && output)
            self->out_(static_cast<float *>(output), count);
        if (self->in_ && input)
            self->in_(static_cast<const float *>(input), count);
        return paContinue;
    }

    // Hands the callback's status flags and unexpected stops to the error callback, off the
    // audio thread.
    void monitor() {
        uint64_t seen_under = 0, seen_over = 0;
        bool reported_stop = false;
        std::unique_lock lock(monitor_mutex_);
        while (!stopping_) {
            monitor_cv_.wait_for(lock, std::chrono::milliseconds(50));
            if (stopping_)
                break;
            // The mutex is dropped while error callbacks run, so the destructor can set stopping_
            // meanwhile. The counts only grow, and each difference is replayed: three underflows
            // since the last pass give three calls.
            lock.unlock();
            uint64_t under = underflows_.load(std::memory_order_relaxed);
            uint64_t over = overflows_.load(std::memory_order_relaxed);
            for (; seen_under < under; ++seen_under)
                if (error_)
                    error_("buffer underflow");
            for (; seen_over < over; ++seen_over)
                if (error_)
                    error_("buffer overflow");
            bool active;
            {
                std::lock_guard pa(pa_mutex());
                // An error code is negative, so it counts as inactive too. reported_stop limits
                // the report to one per monitor run.
                active = Pa_IsStreamActive(stream_) == 1;
            }
            if (!active && !reported_stop) {
                reported_stop = true;
                if (error_)
                    error_("stream stopped unexpectedly");
            }
            lock.lock();
        }
    }

    std::shared_ptr<PaHostCore> core_;
    uint16_t channels_;
    OutputCallback out_;
    InputCallback in_;
    ErrorCallback error_;
    PaStream *stream_ = nullptr;
    std::atomic<uint64_t> underflows_{0}, overflows_{0};
    std::mutex monitor_mutex_;
    std::condition_variable monitor_cv_;
    bool stopping_ = false;
    std::thread monitor_;
};

class PaHost final : public Host {
public:
    explicit PaHost(std::shared_ptr<PaHostCore> core) : core_(std::move(core)) {}

    std::string_view host_name() const override { return "PortAudio"; }

    std::vector<std::shared_ptr<Device>> devices() override {
        PaDeviceIndex count;
        {
            std::lock_guard lock(pa_mutex());
            // A negative count signals a PortAudio error; the loop below then does not run and the
            // list is empty.
            count = Pa_GetDeviceCount();
        }
        std::vector<std::shared_ptr<Device>> out;
        for (PaDeviceIndex i = 0; i < count; ++i)
            out.push_back(std::make_shared<PaDevice>(core_, i));
        return out;
    }
    std::shared_ptr<Device> default_output_device() override {
        PaDeviceIndex i;
        {
            std::lock_guard lock(pa_mutex());
            i = Pa_GetDefaultOutputDevice();
        }
        if (i == paNoDevice)
            return nullptr;
        return std::make_shared<PaDevice>(core_, i);
    }
    std::shared_ptr<Device> default_input_device() override {
        PaDeviceIndex i;
        {
            std::lock_guard lock(pa_mutex());
            i = Pa_GetDefaultInputDevice();
        }
        if (i == paNoDevice)
            return nullptr;
        return std::make_shared<PaDevice>(core_, i);
    }

    Result<std::unique_ptr<Stream>> build_output_stream(Device &device, const StreamConfig &config,
                                                        OutputCallback data,
                                                        ErrorCallback error) override {
        return build(device, config, std::move(data), nullptr, std::move(error), true);
    }
    Result<std::unique_ptr<Stream>> build_input_stream(Device &device, const StreamConfig &config,
                                                       InputCallback data,
                                                       ErrorCallback error) override {
        return build(device, config, nullptr, std::move(data), std::move(error), false);
    }

private:
    Result<std::unique_ptr<Stream>> build(Device &device, const StreamConfig &config,
                                          OutputCallback out, InputCallback in, ErrorCallback error,
                                          bool output) {
        auto *pd = dynamic_cast<PaDevice *>(&device);
        if (!pd)
            return fail("not a device of this host");
        if (config.format != SampleFormat::F32)
            return fail(
                fmt::format("unsupported sample format {}", sample_format_name(config.format)));
        auto stream = std::make_unique<PaStreamHandle>(core_, config.channels, std::move(out),
                                                       std::move(in), std::move(error));
        // On failure the half-built stream is destroyed here; it has no PortAudio stream and no
        // monitor thread, so its destructor has nothing to stop.
        if (auto ok = stream->open(pd->index(), config, output); !ok)
            return std::unexpected(ok.error());
        return std::unique_ptr<Stream>(std::move(stream));
    }

    std::shared_ptr<PaHostCore> core_;
};

} // namespace

Result<std::shared_ptr<Host>> make_portaudio_host() {
    auto core = std::make_shared<PaHostCore>();
    {
        std::lock_guard lock(pa_mutex());
        // Installed before Pa_Initialize, whose device scan can trigger ALSA messages. Output that
        // bypasses the handler goes to standard error and is caught there.
        snd_lib_error_set_handler(&alsa_message);
        PaError err = with_stderr_as_debug([] { return Pa_Initialize(); });
        // The lock's scope ends before core is destroyed, so the destructor can take pa_mutex on
        // this failure path.
        if (err != paNoError)
            return fail(Pa_GetErrorText(err));
        core->initialized = true;
    }
    return std::shared_ptr<Host>(std::make_shared<PaHost>(core));
}

} // namespace zorvi::platform::audio_host
